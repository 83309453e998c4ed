#include "engine/http/http_wait.hpp"

#include <algorithm>

#include "engine/app/app.hpp"

namespace tv {

Routine sendAndWait(HttpRequest req, std::shared_ptr<HttpExchange> out,
                    std::vector<HttpRequestId>& inFlight) {
  const HttpRequestId id = App::current().http().send(std::move(req), [out](const HttpResponse& r) {
    out->reply = r;
    out->done = true;
  });
  if (id != 0) inFlight.push_back(id);
  // A plain pointer: the frame keeps `out` alive, and the lambda stays trivial
  // (GCC 12 mishandles owning captures inside a co_await expression).
  HttpExchange* x = out.get();
  if (!x->done) co_await WaitUntil{[x] { return x->done; }};
  std::erase(inFlight, id);
}

}  // namespace tv
