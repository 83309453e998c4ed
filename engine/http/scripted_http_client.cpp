// The scripted HTTP client: a test double that records requests and delivers
// the replies a test gives at the next poll, as a real transfer would.
#include "engine/http/scripted_http_client.hpp"

namespace tv {

HttpRequestId ScriptedHttpClient::send(HttpRequest request, Callback done) {
  const HttpRequestId id = nextId_++;
  Open o{id, std::move(done), std::nullopt};
  if (handler_) o.reply = handler_(request);
  sent_.push_back({id, std::move(request), false});
  open_.push_back(std::move(o));
  return id;
}

void ScriptedHttpClient::cancel(HttpRequestId id) {
  std::erase_if(open_, [id](const Open& o) { return o.id == id; });
  if (Sent* s = find(id)) s->answered = true;
}

void ScriptedHttpClient::poll() {
  // Only replies queued before this poll are delivered in it.
  std::vector<Open> due;
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->reply) {
      due.push_back(std::move(*it));
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  for (Open& o : due) {
    if (Sent* s = find(o.id)) s->answered = true;
    if (o.done) o.done(*o.reply);
  }
}

std::size_t ScriptedHttpClient::pending() const {
  return open_.size();
}

const ScriptedHttpClient::Sent* ScriptedHttpClient::nextWaiting() const {
  for (const Open& o : open_)
    if (!o.reply)
      for (const Sent& s : sent_)
        if (s.id == o.id) return &s;
  return nullptr;
}

bool ScriptedHttpClient::reply(HttpRequestId id, HttpResponse response) {
  for (Open& o : open_)
    if (o.id == id && !o.reply) {
      o.reply = std::move(response);
      return true;
    }
  return false;
}

ScriptedHttpClient::Sent* ScriptedHttpClient::find(HttpRequestId id) {
  for (Sent& s : sent_)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace tv
