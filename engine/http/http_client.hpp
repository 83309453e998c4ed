#pragma once
// HTTP client of the engine: form posts and gets with a time-out, extra
// request headers, and replies with status, body, response headers and an
// error text. Transfers never block: poll() runs once a frame on the main
// thread (the App calls it with the events) and completion callbacks run
// inside it, so game code needs no locks.
//
// Two implementations behind one interface: libcurl's multi interface for
// real runs (curl_http_client.cpp: HTTPS with peer and host verification
// always on; a CA file may be named for a self-signed server), and the
// scripted test double that tests answer by hand (scripted_http_client.hpp).
// Only curl_http_client.cpp sees curl.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Post;
  std::string url;
  // Form fields in order: the body of a post, the query of a get.
  HttpFields form;
  HttpFields headers;
  double timeoutSeconds = 60;
};

struct HttpResponse {
  // A complete reply with a 2xx status.
  bool ok = false;
  // 0 when no reply arrived.
  long status = 0;
  // Why the transfer failed ("" when ok).
  std::string error;
  std::string body;
  // Names as sent; look them up with header().
  HttpFields headers;

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;

  static HttpResponse Ok(std::string body, long status = 200, HttpFields headers = {});
  static HttpResponse Failed(std::string error, long status = 0);
};

using HttpRequestId = std::uint64_t;

class HttpClient {
 public:
  using Callback = std::function<void(const HttpResponse&)>;
  virtual ~HttpClient() = default;

  // Starts a transfer; `done` runs once, inside a later poll(). 0 when the
  // request cannot even start (then `done` has already run with the error).
  virtual HttpRequestId send(HttpRequest request, Callback done) = 0;
  // The callback of a cancelled transfer never runs.
  virtual void cancel(HttpRequestId id) = 0;
  // Advances transfers and runs the callbacks of those that ended.
  virtual void poll() = 0;
  virtual std::size_t pending() const = 0;
};

// application/x-www-form-urlencoded (UTF-8 bytes; space as '+').
std::string formEncode(const HttpFields& fields);

struct CurlHttpOptions {
  // PEM file of certificates to trust in place of the system's ("" : system).
  std::string caFile;
  // Replies larger than this fail rather than fill memory.
  std::size_t maxBodyBytes = 16u << 20;
};
std::unique_ptr<HttpClient> createCurlHttpClient(const CurlHttpOptions& options = {});

// The value of a form field (first of that name); nullopt when absent.
std::optional<std::string> formField(const HttpFields& form, std::string_view name);

}  // namespace tv
