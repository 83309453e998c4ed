// The libcurl HTTP client: one multi handle polled from the frame loop, one
// easy handle a transfer. Peer and host verification stay on; a CA file may
// replace the system's trust store. Only this file sees curl.
#include <curl/curl.h>

#include <map>
#include <mutex>

#include "engine/core/log.hpp"
#include "engine/http/http_client.hpp"

namespace tv {
namespace {

// The result is a view into the caller's bytes, so it must be copied before they go. Header lines
// arrive with their CRLF, hence the extra characters at the back; an all-blank text gives an empty
// view.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpOptions options) : options_(std::move(options)) {
    // curl's global set-up belongs to the process, not to one client: the flag lets several
    // clients be built, and the set-up comes before the first multi handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
  }
  ~CurlHttpClient() override {
    // Easy handles must leave the multi handle before it is cleaned up. discard() changes byEasy_
    // but not transfers_, so this loop stays valid. Callbacks of unfinished transfers do not run.
    for (auto& [id, t] : transfers_) discard(*t);
    if (multi_) curl_multi_cleanup(multi_);
  }

  HttpRequestId send(HttpRequest request, Callback done) override {
    auto t = std::make_unique<Transfer>();
    t->done = std::move(done);
    t->maxBody = options_.maxBodyBytes;
    CURL* e = curl_easy_init();
    if (!multi_ || !e) {
      if (e) curl_easy_cleanup(e);
      if (t->done) t->done(HttpResponse::Failed("the HTTP client could not start a transfer"));
      return 0;
    }
    t->easy = e;
    std::string url = request.url;
    const std::string form = formEncode(request.form);
    // A query already in the URL is extended: "/a?x=1" with the field y=2 becomes "/a?x=1&y=2".
    if (request.method == HttpRequest::Method::Get && !form.empty())
      url += (url.find('?') == std::string::npos ? "?" : "&") + form;

    // curl copies string options, so the local url may go when send() returns.
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // curl keeps raw pointers into the Transfer (this buffer and the two callback data pointers
    // below). It must stay at one address while the easy handle lives; moving the unique_ptr into
    // the table does not move it.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    // The floor matters because curl reads a time-out of 0 as no limit: 0 or a negative value
    // becomes 1 ms, 60 becomes 60000.
    const auto ms = static_cast<long>(std::max(0.001, request.timeoutSeconds) * 1000.0);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
    // Peer and host verification are libcurl's defaults and stay on.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.caFile.c_str());
    if (request.method == HttpRequest::Method::Post) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes at the call.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form.c_str());
      t->headers = curl_slist_append(t->headers, "Content-Type: application/x-www-form-urlencoded");
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    for (const auto& [name, value] : request.headers) {
      // A line break would end the header early and start another line in the request; a colon in
      // the name would move the split between name and value. Only the offending header is
      // dropped, and the request still goes out.
      if (name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        log::warn("http: header \"{}\" is not sent: it holds a line break or colon", name);
        continue;
      }
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    }
    // curl does not copy this list, so it lives in the Transfer until discard() has cleaned up the
    // easy handle.
    if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlHttpClient::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlHttpClient::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      // The callback is moved out first, so it runs after the handle has been released. It runs
      // inside send(), before the caller has the 0.
      Callback cb = std::move(t->done);
      discard(*t);
      if (cb) cb(HttpResponse::Failed("the HTTP client could not start a transfer"));
      return 0;
    }
    const HttpRequestId id = nextId_++;
    t->id = id;
    byEasy_[e] = id;
    transfers_.emplace(id, std::move(t));
    return id;
  }

  // An unknown or already finished id does nothing. Called from a callback, this may remove a
  // transfer that poll() has already noted as ended; poll() then skips it.
  void cancel(HttpRequestId id) override {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    discard(*it->second);
    transfers_.erase(it);
  }

  void poll() override {
    if (!multi_ || transfers_.empty()) return;
    int running = 0;
    // This does the work that is ready now and returns without waiting for the network.
    curl_multi_perform(multi_, &running);
    // Ids and results are copied out before any callback runs, because a CURLMsg does not survive
    // the removal of its easy handle.
    std::vector<std::pair<HttpRequestId, CURLcode>> ended;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = byEasy_.find(m->easy_handle);
      if (it != byEasy_.end()) ended.emplace_back(it->second, m->data.result);
    }
    // Callbacks may send or cancel: each transfer leaves the table first.
    for (const auto& [id, code] : ended) {
      auto it = transfers_.find(id);
      if (it == transfers_.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      transfers_.erase(it);
      // finish() reads the status from the easy handle and so must come before discard(). The
      // callback comes last, when the transfer is in neither table.
      HttpResponse r = finish(*t, code);
      Callback cb = std::move(t->done);
      discard(*t);
      if (cb) cb(r);
    }
  }

  std::size_t pending() const override { return transfers_.size(); }

 private:
  struct Transfer {
    HttpRequestId id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Callback done;
    std::string body;
    HttpFields replyHeaders;
    std::size_t maxBody = 0;
    bool tooLarge = false;
    char errorText[CURL_ERROR_SIZE] = {};
  };

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    // A body of exactly maxBody bytes still passes. Taking fewer bytes than offered makes curl end
    // with a write error; tooLarge lets finish() give the real reason instead.
    if (t->body.size() + bytes > t->maxBody) {
      t->tooLarge = true;
      return 0;  // aborts the transfer
    }
    t->body.append(data, bytes);
    return bytes;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    std::string_view line(data, bytes);
    // A new status line (after a redirect or "100 Continue") starts a new set.
    if (line.starts_with("HTTP/")) {
      t->replyHeaders.clear();
      return bytes;
    }
    const size_t colon = line.find(':');
    // Only the first colon splits: "Date: 10:20:30" gives "Date" and "10:20:30". The blank line
    // that closes the headers has no colon and is skipped, yet its full length is returned, as a
    // smaller count would abort the transfer.
    if (colon != std::string_view::npos && colon > 0)
      t->replyHeaders.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                   std::string(trimmed(line.substr(colon + 1))));
    return bytes;
  }

  // A failure can still carry a status: a reply that began with 200 and then grew too large is
  // Failed with status 200. The text is chosen from the size limit, then curl's detailed message,
  // then its general one.
  HttpResponse finish(Transfer& t, CURLcode code) const {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      std::string why = t.tooLarge ? "reply larger than " + std::to_string(t.maxBody) + " bytes"
                        : t.errorText[0] ? std::string(t.errorText)
                                         : std::string(curl_easy_strerror(code));
      return HttpResponse::Failed(std::move(why), status);
    }
    return HttpResponse::Ok(std::move(t.body), status, std::move(t.replyHeaders));
  }

  // The order counts: the handle leaves the multi before its clean-up, and the header list is
  // freed only after the handle that points to it. The byEasy_ entry goes too, since a later
  // handle may get the same address. The nulls make a second call do nothing.
  void discard(Transfer& t) {
    if (t.easy) {
      byEasy_.erase(t.easy);
      curl_multi_remove_handle(multi_, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.headers) curl_slist_free_all(t.headers);
    t.headers = nullptr;
  }

  CurlHttpOptions options_;
  CURLM* multi_ = nullptr;
  std::map<HttpRequestId, std::unique_ptr<Transfer>> transfers_;
  // Leads from the easy handle in a curl message back to the transfer's id.
  std::map<CURL*, HttpRequestId> byEasy_;
  // Starts at 1 because 0 tells the caller that nothing was started.
  HttpRequestId nextId_ = 1;
};

}  // namespace

std::unique_ptr<HttpClient> createCurlHttpClient(const CurlHttpOptions& options) {
  return std::make_unique<CurlHttpClient>(options);
}

}  // namespace tv
