#pragma once
// A request a routine waits on: sent through the App's HTTP client, ended
// when its reply (or failure) has arrived. Its id sits in the owner's
// in-flight list while it runs, so the owner can cancel what is left when it
// goes.
#include <memory>
#include <vector>

#include "engine/http/http_client.hpp"
#include "engine/routine/routine.hpp"

namespace tv {

struct HttpExchange {
  bool done = false;
  HttpResponse reply;
};

// Sends `req` and waits for its end; `out` holds the reply.
Routine sendAndWait(HttpRequest req, std::shared_ptr<HttpExchange> out,
                    std::vector<HttpRequestId>& inFlight);

}  // namespace tv
