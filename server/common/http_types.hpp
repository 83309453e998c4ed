#pragma once
// The request and reply that the HTTP sessions hand to a service, free of
// Beast types so that services and their tests do not depend on the stack,
// and the three ways a service answers: on the network thread at once, later
// from another thread, or blocking on a worker thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvs {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path with query, as sent
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string peer;                                          // remote address, no port

  // Value of the first header with this lower-case name, or "".
  std::string_view header(std::string_view lowerName) const {
    for (const auto& [name, value] : headers)
      if (name == lowerName) return value;
    return {};
  }
  // Target without its query string.
  std::string_view path() const {
    std::string_view t = target;
    return t.substr(0, t.find('?'));
  }
};

struct HttpResponse {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Labels under which the metrics count this reply.
  std::string metricEndpoint = "other";
  std::string metricResult = "none";
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// Answers on the network thread what needs no blocking work; nullopt passes the
// request on to the HttpHandler, which runs where it may block.
using QuickHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
// Takes the reply to one request; called exactly once, from any thread.
using Responder = std::function<void(HttpResponse)>;
// Answers without blocking the network thread: true when it took the request
// (then `done` gets the reply, at once or later from a store thread); false
// passes the request on to the HttpHandler, which runs where it may block.
using AsyncHandler = std::function<bool(const HttpRequest& req, Responder done)>;

}  // namespace tvs
