#pragma once
// The scripted HTTP client, the test double of tv::HttpClient: it records
// what is sent and delivers the replies a test gives, at the next poll() as a
// real transfer would. No network, no threads.
#include <functional>
#include <optional>
#include <vector>

#include "engine/http/http_client.hpp"

namespace tv {

class ScriptedHttpClient final : public HttpClient {
 public:
  struct Sent {
    HttpRequestId id = 0;
    HttpRequest request;
    bool answered = false;
  };
  // Answers each new request at the next poll; nullopt leaves it waiting.
  using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  HttpRequestId send(HttpRequest request, Callback done) override;
  void cancel(HttpRequestId id) override;
  void poll() override;
  std::size_t pending() const override;

  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Every request sent so far, in order.
  const std::vector<Sent>& sent() const { return sent_; }
  // The oldest request still waiting for a reply; null when none.
  const Sent* nextWaiting() const;
  // Queues a reply for a waiting request (false when it is not waiting).
  bool reply(HttpRequestId id, HttpResponse response);

 private:
  struct Open {
    HttpRequestId id;
    Callback done;
    std::optional<HttpResponse> reply;
  };
  Sent* find(HttpRequestId id);
  std::vector<Sent> sent_;
  std::vector<Open> open_;
  Handler handler_;
  HttpRequestId nextId_ = 1;
};

}  // namespace tv
