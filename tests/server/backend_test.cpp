// The backend endpoints through the real HTTP server on a loopback port, wired
// as `serve` wires them (the asynchronous path first, then the workers), over
// an SQLite store in a temporary folder, with a small blocking client.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include "protocol/backend.hpp"
#include "server/backend/backend.hpp"
#include "server/backend/text.hpp"
#include "server/common/form.hpp"
#include "server/common/http_server.hpp"
#include "server/common/tls.hpp"
#include "server/store/store.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using namespace tvs;
using namespace std::chrono_literals;
namespace wire = tvp::backend;
using wire::kCredentialHeader;

// A default Reply, with status 0 and a null `json`, stands for a reply that could not be read. No
// real HTTP status is 0, so a test that checks the status fails on it. Header names keep the
// spelling the server sent and are looked up by exact case; a repeated header keeps its last
// value.
struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  Json json;  // the body when it is JSON
};

// Writes one request; `rawBody` is sent as it is.
template <class Stream>
void writeRequest(Stream& stream, const std::string& method, const std::string& target,
                  const std::string& rawBody, const std::map<std::string, std::string>& headers) {
  // Version 11 is HTTP/1.1, where a connection stays open unless a side says otherwise. The test
  // that sends three requests over one stream depends on this.
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (method == "POST") req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = rawBody;
  req.prepare_payload();
  // The caller's headers go in after prepare_payload, and `set` replaces what is there. That lets
  // a test override Content-Type, or declare a Content-Length of 100000000 over a body of 6 bytes.
  for (const auto& [k, v] : headers) req.set(k, v);
  http::write(stream, req);
}

// The caller owns the buffer because a read may take in bytes beyond the end of one message. When
// several replies come over one connection, the same buffer must be passed each time or those
// bytes are lost.
template <class Stream>
Reply readReply(Stream& stream, beast::flat_buffer& buffer) {
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(stream, buffer, res, ec);
  Reply r;
  // A closed or broken connection is not thrown but returned as the empty Reply, so the caller's
  // own expectations report it.
  if (ec) return r;
  r.status = res.result_int();
  for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
  r.body = res.body();
  // With exceptions off, a body that is not JSON, such as the "ok" of /healthz, gives a discarded
  // value for which `is_array()` is false.
  r.json = Json::parse(r.body, nullptr, false);
  return r;
}

// One request on a fresh connection.
template <class Stream>
Reply exchange(Stream& stream, const std::string& method, const std::string& target,
               const std::string& rawBody, const std::map<std::string, std::string>& headers) {
  // The buffer may be local here because the stream carries one request and is not read again
  // afterwards.
  writeRequest(stream, method, target, rawBody, headers);
  beast::flat_buffer buffer;
  return readReply(stream, buffer);
}

// Form encoding byte by byte: UTF-8 text is escaped per byte, so "あ" becomes %E3%81%82. The loop
// variable is unsigned because a negative char would be undefined for isalnum and would give a
// negative index into `hex`.
std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first, then the low half: for 0xE3, 0xE3 >> 4 is 14, giving 'E', and 0xE3 & 15
      // is 3, giving '3'.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;
// Fields go out in the order given, and repeated names are kept, since Fields is a list and not a
// map. After the first pair the body holds at least "=", so testing for an empty body is enough to
// place the separators.
std::string formBody(const Fields& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body.push_back('&');
    body += encode(k) + "=" + encode(v);
  }
  return body;
}

// Reply members are read as the client reads them: the text of a number or a string.
std::int64_t num(const Json& v) {
  // A member that is neither kind, such as the null that a missing key gives on a non-const value,
  // records a failure and counts as 0, so the test runs on to its other checks. Text without
  // leading digits makes stoll throw, which ends the test.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) return std::stoll(v.get<std::string>());
  ADD_FAILURE() << "not a number member: " << v.dump();
  return 0;
}

// The text must be one that parseIsoUtc accepts, because the result is dereferenced unchecked. The
// tests pass literals.
Time at(const char* iso) {
  return *parseIsoUtc(iso);
}

// The tests' store: the SQLite store as it is, except that while `hold` is on,
// ranking sends wait until the test completes them itself, from its own
// thread, with the store's result or an error; and `rowsVersion`, when set,
// names the ranking rows as a versioned store would.
class HeldStore final : public Store {
 public:
  // Shares ownership of the inner store, which does the real work for each call passed on.
  explicit HeldStore(std::shared_ptr<Store> inner) : inner_(std::move(inner)) {}

  // Atomic because the test sets it on its own thread while the server's threads read it. Turning
  // it off does not release sends already held; each of those still needs `complete`.
  std::atomic<bool> hold{false};
  // 0 means unset: the board then keeps the version the inner store gave it.
  std::atomic<std::uint64_t> rowsVersion{0};

  // Waits (boundedly) until a send is held.
  bool awaitHeld() {
    // The predicate is checked before waiting, so a send that arrived before this call is noticed
    // too. After 60 seconds with nothing held it returns false instead of hanging the test run.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, 60s, [this] { return !held_.empty(); });
  }
  // Completes the oldest held send: applied, or failed with a StoreError.
  void complete(bool fail) {
    // The send is taken out under the lock, but the store call and the completion run after the
    // lock is released. The completion leads back into server code, which could otherwise meet
    // this mutex again or wait behind it.
    std::pair<RankingSend, Completion<RankingSendResult>> next;
    {
      std::lock_guard lock(mutex_);
      // A fatal assertion leaves this function only, not the test that called it, so tests call
      // awaitHeld first and assert that it succeeded.
      ASSERT_FALSE(held_.empty());
      next = std::move(held_.front());
      held_.pop_front();
    }
    // A failed send never reaches the inner store, so its score shows up on no board. A good one
    // is written synchronously first, so it is already stored when the completion hands over the
    // result.
    if (fail)
      next.second({}, std::make_exception_ptr(StoreError("the disk is gone")));
    else
      next.second(inner_->addRankingScore(next.first), nullptr);
  }

  void addRankingScoreAsync(const RankingSend& send, Completion<RankingSendResult> done) override {
    // With `hold` off the send and its completion go straight to the inner store, and nothing is
    // queued here.
    if (!hold) return inner_->addRankingScoreAsync(send, std::move(done));
    std::lock_guard lock(mutex_);
    // The send arrives by reference and has to outlive this call, so the queue keeps a copy next
    // to the completion it owns. Until `complete` runs that completion, the client has no answer.
    held_.emplace_back(send, std::move(done));
    arrived_.notify_all();
  }
  Leaderboard ranking(RankingPeriod period, PlayerId player, Time now,
                      std::uint64_t knownRows) override {
    // The inner store gets the caller's `knownRows` as it is; just the version on the returned
    // board is replaced, after the rows were read.
    Leaderboard board = inner_->ranking(period, player, now, knownRows);
    if (rowsVersion != 0) board.rowsVersion = rowsVersion;
    return board;
  }

  // The rest as the inner store does it.
  CreateResult createPlayer(std::string_view uuid, std::string_view credential,
                            const PlayerFields& fields, Time now) override {
    return inner_->createPlayer(uuid, credential, fields, now);
  }
  bool updatePlayer(PlayerId id, const PlayerFields& fields, Time now) override {
    return inner_->updatePlayer(id, fields, now);
  }
  void updatePlayerAsync(PlayerId id, const PlayerFields& fields, Time now,
                         Completion<bool> done) override {
    inner_->updatePlayerAsync(id, fields, now, std::move(done));
  }
  std::optional<Player> getPlayer(PlayerId id) override { return inner_->getPlayer(id); }
  bool verifyCredential(PlayerId id, std::string_view credential) override {
    return inner_->verifyCredential(id, credential);
  }
  EventId addEvent(const NewEvent& event) override { return inner_->addEvent(event); }
  std::vector<Event> listEvents() override { return inner_->listEvents(); }
  bool endEvent(EventId id, Time now) override { return inner_->endEvent(id, now); }
  std::optional<Event> getEvent(EventId id) override { return inner_->getEvent(id); }
  std::optional<Event> currentEvent(Time now) override { return inner_->currentEvent(now); }
  ScoreResult addEventScore(const ScoreRequest& request, Time now) override {
    return inner_->addEventScore(request, now);
  }
  void addEventScoreAsync(const ScoreRequest& request, Time now,
                          Completion<ScoreResult> done) override {
    inner_->addEventScoreAsync(request, now, std::move(done));
  }
  std::int64_t eventScore(EventId event, PlayerId player) override {
    return inner_->eventScore(event, player);
  }
  std::optional<Leaderboard> eventLeaderboard(EventId event, PlayerId player, Time now,
                                              std::uint64_t knownRows) override {
    return inner_->eventLeaderboard(event, player, now, knownRows);
  }
  std::optional<Leaderboard> heldEventLeaderboard(EventId event, PlayerId player, Time now,
                                                  std::uint64_t knownRows) override {
    return inner_->heldEventLeaderboard(event, player, now, knownRows);
  }
  std::optional<PastResult> pastResult(EventId event, PlayerId player, Time now) override {
    return inner_->pastResult(event, player, now);
  }
  RankingSendResult addRankingScore(const RankingSend& send) override {
    return inner_->addRankingScore(send);
  }
  void setAppRelease(std::string_view bundle, const AppRelease& release) override {
    inner_->setAppRelease(bundle, release);
  }
  void setAppMaintenance(std::string_view bundle, bool on, Time now) override {
    inner_->setAppMaintenance(bundle, on, now);
  }
  AppBundle appBundle(std::string_view bundle) override { return inner_->appBundle(bundle); }
  std::int64_t addNotice(const NewNotice& notice, Time now) override {
    return inner_->addNotice(notice, now);
  }
  std::vector<Notice> listNotices() override { return inner_->listNotices(); }
  bool removeNotice(std::int64_t id) override { return inner_->removeNotice(id); }
  std::vector<Notice> dueNotices(std::string_view bundle, std::string_view os, Time now) override {
    return inner_->dueNotices(bundle, os, now);
  }
  void recordAnalytics(const AnalyticsHit& hit) override { inner_->recordAnalytics(hit); }
  std::vector<AnalyticsCount> analyticsCounts(std::chrono::sys_days from,
                                              std::chrono::sys_days to) override {
    return inner_->analyticsCounts(from, to);
  }
  int rebuildLeaderboards(Time now) override { return inner_->rebuildLeaderboards(now); }
  void flush() override { inner_->flush(); }
  SeedResult seedPlayers(const SeedPlan& plan) override { return inner_->seedPlayers(plan); }
  bool healthy() override { return inner_->healthy(); }
  std::string_view engine() const override { return inner_->engine(); }

 private:
  std::shared_ptr<Store> inner_;
  // Guards `held_`, which server threads fill and the test's thread empties. `arrived_` is
  // signalled whenever a send is added.
  std::mutex mutex_;
  std::condition_variable arrived_;
  // Oldest first: sends join at the back and `complete` takes the front.
  std::deque<std::pair<RankingSend, Completion<RankingSendResult>>> held_;
};

// Each test gets its own fixture, and with it a folder, store, backend and running server. Tests
// talk to the server over HTTP and look at `store_` directly to check what was really written.
// Time is `now_`, which moves only when a test moves it.
class BackendTest : public ::testing::Test {
 protected:
  // Limits off unless a test turns them on.
  static ServerOptions serverOptions() {
    ServerOptions o;
    o.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
    // clients ask `server_->port()` for the number after listen.
    o.port = 0;
    o.threads = 2;
    o.workers = 4;
    o.addressRate = 0;
    // The shutdown test demands that a stop with an idle connection takes under 1500 ms, so this
    // grace period must stay clearly longer than that for the check to mean something.
    o.shutdownGrace = 2s;
    return o;
  }
  static BackendOptions backendOptions() {
    BackendOptions o;
    o.playerRate = 0;
    // With caching off, a request sees an event added just before it. Otherwise the "None" of a
    // first search could be given again after addEvent.
    o.searchCacheTime = 0ms;
    o.eventCacheTime = 0ms;
    return o;
  }

  // Tests that need other options call startServer a second time, which replaces this server but
  // keeps the store.
  void SetUp() override { startServer(serverOptions(), backendOptions()); }
  void TearDown() override {
    // The server stops before the folder goes, so no request is still at work on the database
    // files. The pointer is empty if the setup failed early, and removal reports through `ec` so
    // that a leftover file does not throw out of the teardown.
    if (server_) server_->stop();
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // May be called more than once in a test. The folder and store are made on the first call and
  // then kept, so players and events survive a restart, while metrics and backend are new each
  // time, so counters begin again from nothing. The old server is stopped before its replacements
  // are made.
  void startServer(const ServerOptions& options, const BackendOptions& backendOptions) {
    if (server_) server_->stop();
    server_.reset();
    // An empty path is the sign that no store has been opened yet in this test.
    if (dir_.empty()) {
      dir_ =
          std::filesystem::temp_directory_path() / ("tvs_backend_" + std::to_string(::getpid()) +
                                                    "_" + std::to_string(std::random_device{}()));
      std::string error;
      StoreOptions storeOptions;
      storeOptions.eventTrusted = std::chrono::hours(24 * 365);  // never by the machine's speed
      std::shared_ptr<Store> sqlite = openStore(dir_.string(), error, storeOptions);
      ASSERT_TRUE(sqlite) << error;
      held_ = std::make_shared<HeldStore>(sqlite);
      store_ = held_;
    }
    metrics_ = std::make_shared<Metrics>();
    // The backend asks this function for the time, so a test controls event periods and ranking
    // days. It reads `now_` through `this`, so the fixture has to outlive the requests, which
    // stopping the server in TearDown ensures.
    backend_ = std::make_shared<Backend>(store_, metrics_, backendOptions, [this] {
      return Time{std::chrono::seconds(now_.load())};
    });
    // The handlers capture this copy of the pointer by value, so they share ownership and keep
    // their own Backend alive, even after `backend_` points to a new one.
    auto backend = backend_;
    server_ = std::make_unique<HttpServer>(
        options, [backend](const HttpRequest& r) { return backend->handle(r); }, metrics_);
    // Handlers are installed before `start`, so the first connection already finds the quick and
    // asynchronous paths in place.
    server_->setQuickHandler([backend](const HttpRequest& r) { return backend->quick(r); });
    server_->setAsyncHandler([backend](const HttpRequest& r, Responder done) {
      return backend->handleAsync(r, std::move(done));
    });
    std::string error;
    // If listening fails, this returns before `start`, with the reason in the test output.
    ASSERT_TRUE(server_->listen(error)) << error;
    server_->start();
  }

  // `now_` counts whole seconds since the epoch, so tests can also step it by adding seconds, as
  // in `now_ += 3600` for the next hour.
  void setNow(const char* iso) { now_ = at(iso).time_since_epoch().count(); }

  // A reply is counted once it is written, which can be just after the client
  // has read it: waits (boundedly) until the metrics show every line.
  bool metricsShow(std::initializer_list<const char*> lines) {
    // Up to 10000 tries with a pause of 1 ms, so ten seconds or a little more before giving up.
    // The lines must be found together in one rendering, each as a part of the text.
    for (int i = 0; i < 10000; ++i) {
      const std::string text = metrics_->render();
      if (std::all_of(lines.begin(), lines.end(),
                      [&text](const char* l) { return text.find(l) != std::string::npos; }))
        return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // A new connection for each call, with no check on the reply, so it also suits replies that are
  // not JSON and requests that are meant to fail.
  Reply raw(const std::string& method, const std::string& target, const std::string& body,
            const std::map<std::string, std::string>& headers = {}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    stream.expires_after(10s);
    return exchange(stream, method, target, body, headers);
  }

  // A POST to a backend script; checks the reply shape every request shares.
  Reply post(const std::string& script, const Fields& fields, const std::string& credential = "") {
    std::map<std::string, std::string> headers;
    // An empty credential sends no header at all, which is how tests ask as a client without one.
    if (!credential.empty()) headers[kCredentialHeader] = credential;
    Reply r = raw("POST", std::string(wire::kPath) + script, formBody(fields), headers);
    // EXPECT and not ASSERT, because a function that returns a value cannot use a fatal assertion.
    // The same condition is tested again below, since `back()` on an empty array is undefined.
    EXPECT_TRUE(r.json.is_array() && !r.json.empty()) << r.body;
    if (r.json.is_array() && !r.json.empty()) {
      // The client takes "result" from the last object: it must be there, as a string.
      EXPECT_TRUE(r.json.back().contains("result") && r.json.back()["result"].is_string())
          << r.body;
    }
    return r;
  }
  // Gives empty text when the body is not a filled array or its last object has no "result".
  // Comparing it with an expected word then fails plainly.
  static std::string result(const Reply& r) {
    return r.json.is_array() && !r.json.empty() ? r.json.back().value("result", "") : "";
  }

  // The order matters: a test changes the ticket by its index, 10, counting from "mode" at 0.
  // Other tests expect the fixed values back, such as rank 3 and ball 2 in a leaderboard row.
  static Fields userFields(const std::string& mode, PlayerId id, const std::string& uuid,
                           const std::string& name) {
    return {{"mode", mode},
            {"id", std::to_string(id)},
            {"uuid", uuid},
            {"name", name},
            {"rank", "3"},
            {"ball", "2"},
            {"stage", "1"},
            {"back", "4"},
            {"coin", "120"},
            {"stone", "5"},
            {"ticket", "3"},
            {"os", "PC"},
            {"lastPlay", "2024-05-01 10:00:00"},
            {"eventPlay", "2024-05-01 00:00:00"}};
  }

  // An id of 0 means that the create did not succeed.
  struct Device {
    PlayerId id = 0;
    std::string credential;
  };
  // Creates with id 0 and without a credential, so the server has to issue one. It comes back in a
  // reply header and not in the body, and the caller needs it for the player's later requests.
  Device create(const std::string& uuid, const std::string& name = "Player") {
    Reply r = post("mysql_UserData.php", userFields("create", 0, uuid, name));
    EXPECT_EQ(result(r), "CreateSuccess") << r.body;
    Device d;
    if (result(r) == "CreateSuccess") d.id = num(r.json.back()["UserID"]);
    d.credential = r.headers[kCredentialHeader];
    return d;
  }

  // Writes to the store directly, not over HTTP. The event is shown from 24 hours before its start
  // until 72 hours after its end: by default it is played from May 1 to May 8 and shown from April
  // 30 to May 11. The fixture's starting time, May 2 at noon, lies inside both.
  EventId addEvent(std::int64_t refScore = 100, const char* start = "2024-05-01T00:00:00Z",
                   const char* end = "2024-05-08T00:00:00Z") {
    NewEvent draft;
    draft.title = "Spring Cup";
    draft.dispStart = at(start) - std::chrono::hours(24);
    draft.dispEnd = at(end) + std::chrono::hours(72);
    draft.start = at(start);
    draft.end = at(end);
    draft.refScore = refScore;
    draft.tickets = 3;
    draft.ads = 2;
    return store_->addEvent(draft);
  }

  // The room and type tell a repeated send from a new one: the same player, event, room and type
  // count once. Tests that want a second score to count must change one of them.
  Reply sendScore(const Device& d, EventId ev, std::int64_t score, const std::string& room,
                  const std::string& type = "RESULT") {
    return post("mysql_ScoreData.php",
                {{"mode", "send_v2"},
                 {"eventid", std::to_string(ev)},
                 {"userid", std::to_string(d.id)},
                 {"score", std::to_string(score)},
                 {"roomid", room},
                 {"type", type}},
                d.credential);
  }
  // Reads the score through the server with the player's own credential, while
  // `store_->eventScore` reads past the server.
  std::int64_t userScore(const Device& d, EventId ev) {
    Reply r = post(
        "mysql_ScoreData.php",
        {{"mode", "userScore"}, {"eventid", std::to_string(ev)}, {"userid", std::to_string(d.id)}},
        d.credential);
    EXPECT_EQ(result(r), "Success");
    return num(r.json.back()["userScore"]);
  }
  Reply sendRanking(const Device& d, std::int64_t score, const std::string& playTime) {
    return post("mysql_RankingData.php",
                {{"mode", "send"},
                 {"userid", std::to_string(d.id)},
                 {"score", std::to_string(score)},
                 {"playTime", playTime}},
                d.credential);
  }

  std::filesystem::path dir_;
  // `held_` and `store_` are the same object: the first gives tests the hold and version controls,
  // the second is the plain interface handed to the backend.
  std::shared_ptr<HeldStore> held_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<Metrics> metrics_;
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<HttpServer> server_;
  // Atomic because the server's threads read the time while a test changes it.
  std::atomic<std::int64_t> now_{at("2024-05-02T12:00:00Z").time_since_epoch().count()};
};

TEST_F(BackendTest, CreateIssuesCredentialAndUpdateStoresCleanedFields) {
  // The name carries a control character and outer spaces, which must be gone from the stored
  // "Bob".
  Reply r = post("mysql_UserData.php", userFields("create", 0, "ABCDEFGH01234567", " Bob\x01 "));
  ASSERT_EQ(result(r), "CreateSuccess") << r.body;
  ASSERT_EQ(r.json.size(), 1u);
  PlayerId id = num(r.json[0]["UserID"]);
  EXPECT_GT(id, 0);
  std::string credential = r.headers[kCredentialHeader];
  EXPECT_GE(credential.size(), 43u);
  EXPECT_EQ(store_->getPlayer(id)->fields.name, "Bob");

  auto fields = userFields("update", id, "ABCDEFGH01234567", "Alice");
  // Index 10 is "ticket" in the list that userFields builds; 7 replaces the default 3, so the
  // check below shows that the update was stored and not just the values of the create.
  fields[10].second = "7";  // ticket
  r = post("mysql_UserData.php", fields, credential);
  EXPECT_EQ(r.body, R"([{"result":"UpdateSuccess"}])");
  auto stored = store_->getPlayer(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fields.name, "Alice");
  EXPECT_EQ(stored->fields.ticket, 7);
  // The form field "rank", sent as 3, is stored as `level`.
  EXPECT_EQ(stored->fields.level, 3);
  EXPECT_EQ(stored->fields.lastPlay, "2024-05-01 10:00:00");
}

TEST_F(BackendTest, NamesAreTrimmedCleanedAndBounded) {
  // The limit counts characters and not bytes: twenty hiragana are cut to sixteen, which is 48
  // bytes of UTF-8. Outer spaces go, including the wide U+3000, while a tab inside the name is
  // dropped without leaving a space.
  struct Case {
    std::string sent, stored;
  } cases[] = {
      {"  Tab\tName  ", "TabName"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOP"},
      {"\u3000たろう\u3000", "たろう"},
      {"あいうえおかきくけこさしすせそたちつてと", "あいうえおかきくけこさしすせそた"},
      {"\u202Eevil\u202C", "evil"},
      {"fifteen chars x yz", "fifteen chars x"},  // cut at 16, then trimmed
  };
  int n = 0;
  for (const auto& c : cases) {
    // The running number gives each case its own UUID, so no case looks like the retry of an
    // earlier create.
    Device d = create("NAMECASE" + std::to_string(n++), c.sent);
    auto p = store_->getPlayer(d.id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->fields.name, c.stored) << c.sent;
  }
}

TEST_F(BackendTest, RetriedCreateFromTheSameDeviceGivesOnePlayer) {
  // A device that made its secret before its first create retries with the same one.
  const std::string secret = "device-secret-0123456789abcdefXYZ";
  auto fields = userFields("create", 0, "RETRYUUID0000001", "Ann");
  // The client's own secret goes along as the credential of the create. The server adopts it, and
  // the same UUID with the same secret then finds the same player again.
  Reply first = post("mysql_UserData.php", fields, secret);
  Reply again = post("mysql_UserData.php", fields, secret);
  ASSERT_EQ(result(first), "CreateSuccess");
  ASSERT_EQ(result(again), "CreateSuccess");
  PlayerId id = num(first.json[0]["UserID"]);
  EXPECT_EQ(num(again.json[0]["UserID"]), id);
  EXPECT_EQ(again.headers[kCredentialHeader], secret);
  // The number after the first player's is still free, so the retry left no second player behind.
  // This must be checked before the next create, which may take that number.
  EXPECT_FALSE(store_->getPlayer(id + 1));

  // Knowing the UUID is not enough to take the player over.
  Device other = create("RETRYUUID0000001", "Mallory");
  EXPECT_NE(other.id, id);
  EXPECT_EQ(result(post("mysql_UserData.php", userFields("update", id, "RETRYUUID0000001", "X"),
                        other.credential)),
            "Forbidden");
}

TEST_F(BackendTest, RequestsNamingAnotherPlayerAreRefused) {
  EventId ev = addEvent();
  Device a = create("PLAYERA000000001", "A");
  Device b = create("PLAYERB000000001", "B");
  const std::string sb = std::to_string(b.id);
  const std::string se = std::to_string(ev);
  struct Case {
    const char* script;
    Fields fields;
  } cases[] = {
      {"mysql_UserData.php", userFields("update", b.id, "PLAYERB000000001", "hijack")},
      {"mysql_ScoreData.php", {{"mode", "userScore"}, {"eventid", se}, {"userid", sb}}},
      {"mysql_ScoreData.php",
       {{"mode", "send_v2"},
        {"eventid", se},
        {"userid", sb},
        {"score", "-50"},
        {"roomid", "room1"},
        {"type", "RESULT"}}},
      {"mysql_EventData.php", {{"mode", "ranking"}, {"eventid", se}, {"userid", sb}}},
      {"mysql_ResultData.php", {{"mode", "pastResult"}, {"eventid", se}, {"userid", sb}}},
      {"mysql_RankingData.php",
       {{"mode", "send"}, {"userid", sb}, {"score", "-40"}, {"playTime", "2024-05-02 11:00:00"}}},
      {"mysql_RankingData.php", {{"mode", "this week"}, {"userid", sb}}},
  };
  for (const auto& c : cases) {
    // Each of the seven requests is tried three ways, 21 in total: with another player's valid
    // credential, with no header, and with a made-up text of 43 letters.
    for (const std::string& cred : {a.credential, std::string(), std::string(43, 'A')}) {
      Reply r = post(c.script, c.fields, cred);
      EXPECT_EQ(r.status, 403u) << c.script << " " << c.fields[0].second;
      EXPECT_EQ(result(r), "Forbidden");
    }
  }
  // Had the refused update gone through, the name would now be "hijack".
  EXPECT_EQ(store_->getPlayer(b.id)->fields.name, "B");
  EXPECT_EQ(store_->eventScore(ev, b.id), 0);
  // The same requests with the player's own credential pass.
  EXPECT_EQ(userScore(b, ev), 0);
}

TEST_F(BackendTest, SearchAnswersTheEventInItsDisplayWindowOrNone) {
  Reply none = post("mysql_EventData.php", {{"mode", "search"}});
  EXPECT_EQ(none.body, R"([{"result":"None"}])");

  // The times expected below follow from addEvent: the start, May 1, less 24 hours is April 30,
  // and the end, May 8, plus 72 hours is May 11.
  EventId ev = addEvent(120);
  Reply r = post("mysql_EventData.php", {{"mode", "search"}});
  ASSERT_EQ(result(r), "Success") << r.body;
  const Json& o = r.json[0];
  EXPECT_EQ(num(o["EventID"]), ev);
  EXPECT_EQ(o["EventTitle"], "Spring Cup");
  EXPECT_EQ(num(o["RefScore"]), 120);
  EXPECT_EQ(num(o["PlayCount"]), 3);
  EXPECT_EQ(num(o["AdCount"]), 2);
  EXPECT_EQ(o["DispStartTime"], "2024-04-30 00:00:00");
  EXPECT_EQ(o["DispEndTime"], "2024-05-11 00:00:00");
  EXPECT_EQ(o["EventStartTime"], "2024-05-01 00:00:00");
  EXPECT_EQ(o["EventEndTime"], "2024-05-08 00:00:00");

  // A later event opens its window: the search names the new event, so the
  // client resets its event fields; after every window, "None" again.
  EventId next = addEvent(80, "2024-05-10T00:00:00Z", "2024-05-17T00:00:00Z");
  setNow("2024-05-09T12:00:00Z");
  EXPECT_EQ(num(post("mysql_EventData.php", {{"mode", "search"}}).json[0]["EventID"]), next);
  setNow("2024-05-21T00:00:00Z");
  EXPECT_EQ(post("mysql_EventData.php", {{"mode", "search"}}).body, R"([{"result":"None"}])");
}

TEST_F(BackendTest, SearchIsReusedForAtMostASecond) {
  BackendOptions cached = backendOptions();
  cached.searchCacheTime = 60s;  // bounded by the clock's second below
  // The restart keeps the store but brings a new backend with the longer cache time and empty
  // metrics, on which the count at the end depends.
  startServer(serverOptions(), cached);
  EXPECT_EQ(result(post("mysql_EventData.php", {{"mode", "search"}})), "None");
  EventId ev = addEvent();
  EXPECT_EQ(result(post("mysql_EventData.php", {{"mode", "search"}})), "None");  // reused
  // Moving the test's clock by a single second is enough to drop the reused answer, although the
  // 60 seconds of cache time have not passed.
  now_ += 1;
  Reply r = post("mysql_EventData.php", {{"mode", "search"}});
  ASSERT_EQ(result(r), "Success");
  EXPECT_EQ(num(r.json[0]["EventID"]), ev);
  // Both "None" answers are counted, the one from the store and the reused one.
  EXPECT_TRUE(metricsShow({R"(tvs_requests_total{endpoint="EventData.search",result="None"} 2)"}));
}

TEST_F(BackendTest, EventScoresFloorAtZeroAndRetransmissionsCountOnce) {
  EventId ev = addEvent();
  Device d = create("SCORER0000000001");
  // The steps build on each other: 57, then 57 still after the repeat, then 57 + 57 = 114 under
  // another type. Taking off 200 would give -86, which is held at 0.
  EXPECT_EQ(sendScore(d, ev, 57, "room-1").body, R"([{"result":"Success"}])");
  EXPECT_EQ(sendScore(d, ev, 57, "room-1").body, R"([{"result":"Success"}])");  // retransmitted
  EXPECT_EQ(userScore(d, ev), 57);
  EXPECT_EQ(result(sendScore(d, ev, 57, "room-1", "VIDEO-1")), "Success");  // another kind
  EXPECT_EQ(userScore(d, ev), 114);
  EXPECT_EQ(result(sendScore(d, ev, -200, "room-2")), "Success");
  EXPECT_EQ(userScore(d, ev), 0);

  // Outside the playable period a score is answered without "Success", so it stays kept.
  setNow("2024-04-30T12:00:00Z");
  EXPECT_EQ(result(sendScore(d, ev, 10, "room-3")), "Closed");
  setNow("2024-05-08T00:00:01Z");
  EXPECT_EQ(result(sendScore(d, ev, 10, "room-4")), "Closed");
  // No event has this number. The answer differs from "Closed", so the client can tell the two
  // cases apart.
  EXPECT_EQ(result(sendScore(d, ev + 5, 10, "room-5")), "UnknownEvent");
  EXPECT_EQ(store_->eventScore(ev, d.id), 0);
}

TEST_F(BackendTest, AmountsOutOfBoundsAreRefusedAndNotApplied) {
  EventId ev = addEvent(100);  // one match moves the event score by at most 200
  Device d = create("BOUNDS0000000001");
  // A VIDEO amount is bounded by the event's RefScore of 100, so 101 is refused. The other types
  // may carry 50 matches in one send, 50 x 200 = 10000, so 10001 is refused in both directions.
  // The accepted case stands last because it uses up the whole gains budget.
  struct Case {
    std::int64_t score;
    const char* type;
    const char* result;
  } cases[] = {
      {101, "VIDEO-2", "Refused"},   {-101, "VIDEO-1", "Refused"}, {10001, "KEEP", "Refused"},
      {-10001, "RESULT", "Refused"}, {1000000, "FIX", "Refused"},  {10000, "KEEP", "Success"},
  };
  int room = 0;
  for (const auto& c : cases) {
    // A room of its own for each case keeps a send from being taken for a repeat of an earlier
    // one.
    Reply r = sendScore(d, ev, c.score, "r" + std::to_string(room++), c.type);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(result(r), c.result) << c.score << " " << c.type;
  }
  EXPECT_EQ(store_->eventScore(ev, d.id), 10000);
  // The gains budget: 50 matches' worth at once were just spent.
  EXPECT_EQ(result(sendScore(d, ev, 200, "r-next")), "Refused");
  EXPECT_EQ(result(sendScore(d, ev, -200, "r-loss")), "Success");  // losses always count
  EXPECT_EQ(store_->eventScore(ev, d.id), 9800);
  // The budget belongs to the player: a new one still has it in full, and 100 is the largest VIDEO
  // amount that passes here.
  Device fresh = create("BOUNDS0000000002");
  EXPECT_EQ(result(sendScore(fresh, ev, 100, "v", "VIDEO-1")), "Success");

  // Rankings: 64 per match, 200 matches per send.
  EXPECT_EQ(result(sendRanking(d, 12801, "2024-05-02 11:00:00")), "Refused");
  EXPECT_EQ(result(sendRanking(d, -12801, "2024-05-02 11:00:00")), "Refused");
  // 64 x 200 = 12800 is accepted and 12801 is not. The event gains that this player has already
  // spent do not count against the ranking budget.
  EXPECT_EQ(result(sendRanking(d, 12800, "2024-05-02 11:00:00")), "Success");
  EXPECT_EQ(result(sendRanking(d, 64, "2024-05-02 11:00:00")), "Refused");  // budget spent
  Reply today = post("mysql_RankingData.php", {{"mode", "today"}, {"userid", std::to_string(d.id)}},
                     d.credential);
  // The refused sends before and after left no trace in the day's total.
  EXPECT_EQ(num(today.json[0]["rankingUserScore"]), 12800);
  EXPECT_NE(metrics_->render().find("tvs_amounts_refused_total"), std::string::npos);
}

TEST_F(BackendTest, EventLeaderboardListsRowsWithThePlayersPlace) {
  EventId ev = addEvent();
  Device a = create("LEADERA000000001", "Ann");
  Device b = create("LEADERB000000001", "Ben");
  Device c = create("LEADERC000000001", "Cid");
  // Three players use the same room name and each score counts, since a repeat is recognised per
  // player. The order is then Ben 90, Cid 60, Ann 30. Cid asks, so the expected place, 2, is
  // neither first nor last.
  sendScore(a, ev, 30, "x");
  sendScore(b, ev, 90, "x");
  sendScore(c, ev, 60, "x");
  Reply r =
      post("mysql_EventData.php",
           {{"mode", "ranking"}, {"eventid", std::to_string(ev)}, {"userid", std::to_string(c.id)}},
           c.credential);
  ASSERT_EQ(result(r), "Success") << r.body;
  const Json& o = r.json[0];
  EXPECT_EQ(num(o["userrank"]), 2);
  EXPECT_EQ(num(o["userScore"]), 60);
  ASSERT_EQ(o["ranking"].size(), 3u);
  const Json& top = o["ranking"][0];
  EXPECT_EQ(num(top["UserID"]), b.id);
  EXPECT_EQ(num(top["Rank"]), 1);
  EXPECT_EQ(num(top["UserBall"]), 2);
  EXPECT_EQ(num(top["UserRank"]), 3);
  EXPECT_EQ(top["UserName"], "Ben");
  EXPECT_EQ(num(top["Score"]), 90);
  EXPECT_EQ(num(o["ranking"][2]["UserID"]), a.id);

  // Without a player number the board is public and names no place.
  Reply anon = post("mysql_EventData.php",
                    {{"mode", "ranking"}, {"eventid", std::to_string(ev)}, {"userid", "0"}});
  EXPECT_EQ(result(anon), "Success");
  EXPECT_EQ(num(anon.json[0]["userrank"]), 0);
  // An event number that does not exist gives "None", not an error.
  EXPECT_EQ(result(post("mysql_EventData.php",
                        {{"mode", "ranking"}, {"eventid", "99"}, {"userid", "0"}})),
            "None");
}

TEST_F(BackendTest, AnEventLeaderboardIsAnsweredAtOnceWhileItsSnapshotIsCurrent) {
  EventId ev = addEvent();
  Device a = create("HELDA00000000001", "Ann");
  Device b = create("HELDB00000000001", "Ben");
  sendScore(a, ev, 30, "x");
  sendScore(b, ev, 90, "x");
  const Fields form = {
      {"mode", "ranking"}, {"eventid", std::to_string(ev)}, {"userid", std::to_string(a.id)}};
  // This request is built by hand so that the backend can be called on the test's own thread, with
  // no server or worker between. `throughTheServer` sends the same form over HTTP, and the two
  // bodies can be compared.
  HttpRequest req;
  req.method = "POST";
  req.target = std::string(wire::kPath) + "mysql_EventData.php";
  req.contentType = "application/x-www-form-urlencoded";
  req.body = formBody(form);
  std::string header = kCredentialHeader;
  std::transform(header.begin(), header.end(), header.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  req.headers.emplace_back(header, a.credential);
  std::optional<HttpResponse> given;
  // Returns whether the backend took the request on without a worker. `given` is cleared first, so
  // what it holds afterwards belongs to this call. The completion writes to it by reference, and
  // the checks below expect it to be filled by the time the call returns.
  auto atOnce = [&] {
    given.reset();
    return backend_->handleAsync(req, [&given](HttpResponse r) { given = std::move(r); });
  };
  auto throughTheServer = [&] { return post("mysql_EventData.php", form, a.credential); };

  // No snapshot yet: left to a worker, which builds it; then memory answers alike.
  EXPECT_FALSE(atOnce());
  EXPECT_FALSE(given);
  Reply built = throughTheServer();
  ASSERT_EQ(result(built), "Success") << built.body;
  EXPECT_EQ(num(built.json[0]["userrank"]), 2);
  ASSERT_TRUE(atOnce());
  ASSERT_TRUE(given);
  EXPECT_EQ(given->body, built.body);
  // The live score moves at once; the rows and the place wait for the next hour.
  sendScore(a, ev, 100, "y");
  ASSERT_TRUE(atOnce());
  Json now = Json::parse(given->body);
  EXPECT_EQ(num(now[0]["userScore"]), 130);
  EXPECT_EQ(num(now[0]["userrank"]), 2);
  EXPECT_EQ(now[0]["ranking"], built.json[0]["ranking"]);

  // An hour later the snapshot is out of date, so the backend declines the request and a worker
  // has to build a new one.
  now_ += 3600;
  EXPECT_FALSE(atOnce());
  Reply rebuilt = throughTheServer();
  ASSERT_EQ(result(rebuilt), "Success") << rebuilt.body;
  EXPECT_EQ(num(rebuilt.json[0]["userrank"]), 1);
  EXPECT_EQ(num(rebuilt.json[0]["ranking"][0]["UserID"]), a.id);
  ASSERT_TRUE(atOnce());
  EXPECT_EQ(given->body, rebuilt.body);
  // A refused credential is still refused on the calling thread.
  req.headers.back().second = b.credential;
  ASSERT_TRUE(atOnce());
  EXPECT_EQ(given->status, 403u);
}

TEST_F(BackendTest, PastResultOnlyOnceTheEventIsOver) {
  EventId ev = addEvent();
  Device a = create("PASTA00000000001", "Ann");
  Device b = create("PASTB00000000001", "Ben");
  sendScore(a, ev, 40, "x");
  sendScore(b, ev, 70, "x");
  auto ask = [&](const Device& d) {
    return post(
        "mysql_ResultData.php",
        {{"mode", "pastResult"}, {"eventid", std::to_string(ev)}, {"userid", std::to_string(d.id)}},
        d.credential);
  };
  // It is May 2 and the event is still running, so there is no result yet.
  EXPECT_EQ(ask(a).body, R"([{"result":"None"}])");
  setNow("2024-05-09T00:00:00Z");
  for (int i = 0; i < 2; ++i) {  // asked again, the same answer
    Reply r = ask(a);
    ASSERT_EQ(result(r), "Success") << r.body;
    const Json& o = r.json[0];
    EXPECT_EQ(num(o["PastEventID"]), ev);
    EXPECT_EQ(o["PastEventTitle"], "Spring Cup");
    EXPECT_EQ(o["PastEventStartTime"], "2024-05-01 00:00:00");
    EXPECT_EQ(o["PastEventEndTime"], "2024-05-08 00:00:00");
    EXPECT_EQ(num(o["PastEventRank"]), 2);
    EXPECT_EQ(num(o["PastEventScore"]), 40);
  }
  // A player who sent no score still gets an answer, with rank 0 and score 0.
  Device late = create("PASTC00000000001");
  Reply r = ask(late);
  EXPECT_EQ(num(r.json[0]["PastEventRank"]), 0);
  EXPECT_EQ(num(r.json[0]["PastEventScore"]), 0);
}

TEST_F(BackendTest, RankingSendsLandInTheDayWeekAndMonthOfPlayTime) {
  // With today a Monday, the Sunday before falls in last week but in the same month, so one send
  // can tell the periods apart.
  setNow("2024-05-06T01:00:00Z");  // a Monday
  Device d = create("RANKER0000000001", "Ria");
  Device e = create("RANKER0000000002", "Eli");
  EXPECT_EQ(sendRanking(d, 40, "2024-05-06 00:30:00").body, R"([{"result":"Success"}])");
  EXPECT_EQ(result(sendRanking(d, -15, "2024-05-05 23:00:00")), "Success");  // Sunday
  EXPECT_EQ(result(sendRanking(e, 25, "2024-05-06 00:10:00")), "Success");
  // A clock running ahead counts now, not tomorrow.
  EXPECT_EQ(result(sendRanking(e, 5, "2024-05-07 09:00:00")), "Success");
  // For the month Ria has 40 - 15 = 25 against Eli's 30, hence place 2. Her yesterday stays at
  // -15, as ranking scores are not held at zero, and a period without sends gives score 0 and
  // place 0.
  struct Case {
    const char* period;
    std::int64_t score;
    std::int64_t rank;
  } cases[] = {{"today", 40, 1},      {"yesterday", -15, 1}, {"this week", 40, 1},
               {"last week", -15, 1}, {"this month", 25, 2}, {"last month", 0, 0}};
  for (const auto& c : cases) {
    Reply r = post("mysql_RankingData.php", {{"mode", c.period}, {"userid", std::to_string(d.id)}},
                   d.credential);
    ASSERT_EQ(result(r), "Success") << c.period << r.body;
    EXPECT_EQ(num(r.json[0]["rankingUserScore"]), c.score) << c.period;
    EXPECT_EQ(num(r.json[0]["rankingUserRank"]), c.rank) << c.period;
    EXPECT_TRUE(r.json[0]["rankingData"].is_array());
  }
  Reply today = post("mysql_RankingData.php", {{"mode", "today"}, {"userid", std::to_string(e.id)}},
                     e.credential);
  ASSERT_EQ(today.json[0]["rankingData"].size(), 2u);
  const Json& row = today.json[0]["rankingData"][1];
  EXPECT_EQ(num(row["UserID"]), e.id);
  EXPECT_EQ(num(row["Rank"]), 2);
  EXPECT_EQ(row["UserName"], "Eli");
  EXPECT_EQ(num(row["Score"]), 30);
  // A play time that cannot be read is refused instead of being replaced by the current time.
  EXPECT_EQ(result(sendRanking(d, 5, "yesterday")), "BadRequest");
}

// The server against protocol/backend.hpp: every route it names is answered
// with a word the client acts on, each script refuses a mode it does not
// name, and nothing else under the path is served.
TEST_F(BackendTest, ServesEveryRouteOfTheProtocolAndNoOtherScript) {
  namespace field = wire::field;
  const EventId ev = addEvent();
  const Device d = create("ROUTES0000000001", "Ria");
  const std::string id = std::to_string(d.id);
  // One valid value for each field name a route may ask for. A route that names a field missing
  // here fails at the lookup below, which is the reminder to add a value.
  const std::map<std::string_view, std::string> values = {
      {field::kId, id},
      {field::kUuid, "ROUTES0000000001"},
      {field::kName, "Ria"},
      {field::kRank, "3"},
      {field::kBall, "2"},
      {field::kStage, "1"},
      {field::kBack, "4"},
      {field::kCoin, "120"},
      {field::kStone, "5"},
      {field::kTicket, "3"},
      {field::kOs, wire::os::kPC},
      {field::kLastPlay, "2024-05-01 10:00:00"},
      {field::kEventPlay, "2024-05-01 00:00:00"},
      {field::kEventId, std::to_string(ev)},
      {field::kUserId, id},
      {field::kScore, "10"},
      {field::kRoomId, "route-room"},
      {field::kType, wire::score_type::kResult},
      {field::kPlayTime, "2024-05-02 11:00:00"},
  };
  namespace words = wire::result;
  // A route may answer "None" and still pass: the test event is not over, for example, so it has
  // no past result.
  const std::set<std::string> answered = {words::kCreateSuccess, words::kUpdateSuccess,
                                          words::kSuccess, words::kNone};
  std::set<std::string_view> routed;
  for (const wire::Route& route : wire::kRoutes) {
    // Adds the script and mode to the message of a failure inside the loop, which would otherwise
    // not say which route it was.
    SCOPED_TRACE(std::string(route.script) + " " + std::string(route.mode));
    Fields form = {{field::kMode, std::string(route.mode)}};
    for (std::string_view name : route.fields) {
      auto it = values.find(name);
      ASSERT_NE(it, values.end()) << name;
      form.emplace_back(std::string(name), it->second);
    }
    Reply r = post(std::string(route.script), form, d.credential);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(answered.contains(result(r))) << r.body;
    routed.insert(route.script);
  }
  for (std::string_view script : wire::script::kAll) {
    // Catches a script that is listed in the protocol but that no route uses, so the loop above
    // never tried it.
    EXPECT_TRUE(routed.contains(script)) << script << " has no route";
    // The credential is valid here, so the refusal comes from the unknown mode and not from the
    // player check.
    Reply r =
        post(std::string(script), {{field::kMode, "unnamed"}, {field::kUserId, id}}, d.credential);
    EXPECT_EQ(r.status, 400u) << script;
    EXPECT_EQ(result(r), words::kBadRequest) << script;
  }
  // Names are matched exactly: another case, a missing or longer ending, an extra slash and a path
  // with ".." are not found, even where they resemble a real script.
  for (const char* other :
       {"mysql_Other.php", "mysql_userdata.php", "mysql_UserData", "mysql_UserData.php/",
        "mysql_UserData.php.bak", "x/../mysql_UserData.php", "", "index.php"}) {
    Reply r = raw("POST", std::string(wire::kPath) + other, "mode=search");
    EXPECT_EQ(r.status, 404u) << other;
    EXPECT_EQ(result(r), words::kNotFound) << other;
  }
}

TEST_F(BackendTest, MalformedRequestsAreAnsweredAndTheServerStaysUp) {
  const std::string script = std::string(wire::kPath) + "mysql_ScoreData.php";
  // The cases cover broken escapes, numbers in the wrong form or too long for 64 bits, missing
  // fields, and a body over the size limit. The garbage case gives its length, 15, because its
  // first byte is zero and would end the text at once.
  struct Case {
    std::string method, target, body;
    unsigned status;
  } cases[] = {
      {"POST", script, "mode=userScore&eventid=%zz", 400},
      {"POST", script, "mode=userScore&eventid=1&userid=%ff%fe", 400},  // bad UTF-8
      {"POST", script, "mode=send_v2&eventid=1&userid=1&score=1e9&roomid=r&type=RESULT", 400},
      {"POST", script, "mode=send_v2&eventid=1&userid=1&score=99999999999999999999999", 400},
      {"POST", script, std::string("\x00\x01\x02garbage&&&==", 15), 400},
      {"POST", script, "mode=nothing", 400},
      {"POST", script, std::string(200, '&') + std::string(100, '='), 400},
      {"POST", std::string(wire::kPath) + "mysql_UserData.php", "mode=create&uuid=x", 400},
      {"POST", std::string(wire::kPath) + "other.php", "mode=search", 404},
      {"GET", std::string(wire::kPath) + "mysql_EventData.php", "", 405},
      {"POST", script, "mode=userScore&" + std::string(9000, 'a'), 413},
  };
  for (const auto& c : cases) {
    Reply r = raw(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
    // Refusals keep the JSON array shape too, so the client can read them like other replies.
    EXPECT_TRUE(r.json.is_array()) << r.body;
  }
  Reply wrongType =
      raw("POST", script, "mode=search", {{"Content-Type", "multipart/form-data; boundary=x"}});
  EXPECT_EQ(wrongType.status, 415u);
  // A declared length over the cap is refused before the body is read.
  Reply huge = raw("POST", script, "mode=x", {{"Content-Length", "100000000"}});
  EXPECT_EQ(huge.status, 413u);
  EXPECT_EQ(raw("GET", "/healthz", "").body, "ok\n");
}

TEST_F(BackendTest, HealthAndMetrics) {
  create("METRICS000000001");
  EXPECT_EQ(raw("GET", "/healthz", "").status, 200u);
  // The wait comes first because the request is counted after its reply is written. Once the lines
  // are in the metrics, the page served over HTTP must show the same ones. The "+Inf" bucket takes
  // in each request, so it equals the count.
  ASSERT_TRUE(metricsShow(
      {R"(tvs_requests_total{endpoint="UserData.create",result="CreateSuccess"} 1)",
       R"(tvs_request_duration_seconds_count{endpoint="UserData.create"} 1)",
       R"(tvs_request_duration_seconds_bucket{endpoint="UserData.create",le="+Inf"} 1)"}));
  Reply m = raw("GET", "/metrics", "");
  ASSERT_EQ(m.status, 200u);
  EXPECT_NE(
      m.body.find(R"(tvs_requests_total{endpoint="UserData.create",result="CreateSuccess"} 1)"),
      std::string::npos)
      << m.body;
  EXPECT_NE(m.body.find(R"(tvs_request_duration_seconds_count{endpoint="UserData.create"} 1)"),
            std::string::npos);
  EXPECT_NE(
      m.body.find(R"(tvs_request_duration_seconds_bucket{endpoint="UserData.create",le="+Inf"} 1)"),
      std::string::npos);
}

TEST_F(BackendTest, SlowClientsAreCutOffAndShutdownIsBounded) {
  ServerOptions options = serverOptions();
  options.limits.readTimeout = 300ms;
  startServer(options, backendOptions());
  asio::io_context ioc;
  tcp::socket slow(ioc);
  slow.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  // The blank line that ends the headers is never sent, so the request stays incomplete and the
  // read timeout must end it.
  asio::write(slow, asio::buffer(std::string(
                        "POST /appli/TALVORINE/mysql_EventData.php HTTP/1.1\r\nHost: x\r\n")));
  auto start = std::chrono::steady_clock::now();
  char byte;
  beast::error_code ec;
  // Blocks until the server acts. An error is expected, which means the connection was closed
  // without sending a byte. The limit of 5 seconds leaves a slow machine much room over the 300 ms
  // timeout.
  slow.read_some(asio::buffer(&byte, 1), ec);  // the server gives up on the request
  EXPECT_TRUE(ec);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // An idle keep-alive connection does not hold the shutdown for the grace period.
  beast::tcp_stream idle(ioc);
  idle.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  http::request<http::string_body> req{http::verb::get, "/healthz", 11};
  req.keep_alive(true);
  http::write(idle, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  // Reading the whole reply first makes sure the connection is really idle, and not in the middle
  // of a request, when the stop begins.
  http::read(idle, buffer, res);
  EXPECT_TRUE(res.keep_alive());
  start = std::chrono::steady_clock::now();
  // TearDown stops the server once more, so `stop` has to bear a second call.
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(BackendTest, RateLimitsPerAddressAndPerPlayer) {
  ServerOptions options = serverOptions();
  // At this rate one request comes back after 1000 seconds, so in a test just the burst counts: 5
  // of the 8 searches pass and 3 are limited.
  options.addressRate = 0.001;
  options.addressBurst = 5;
  startServer(options, backendOptions());
  const std::string search = std::string(wire::kPath) + "mysql_EventData.php";
  int limited = 0;
  for (int i = 0; i < 8; ++i) limited += raw("POST", search, "mode=search").status == 429;
  EXPECT_EQ(limited, 3);
  EXPECT_EQ(raw("GET", "/healthz", "").status, 200u);  // never limited

  BackendOptions limitedPlayers = backendOptions();
  limitedPlayers.playerRate = 0.001;
  limitedPlayers.playerBurst = 3;
  // The new server has the address limit off again, so the 429 replies below can come from the
  // player limit alone.
  startServer(serverOptions(), limitedPlayers);
  EventId ev = addEvent();
  // The create does not use up the player's burst of 3, as three score requests still pass after
  // it.
  Device d = create("LIMITED000000001");
  std::vector<unsigned> statuses;
  for (int i = 0; i < 5; ++i)
    statuses.push_back(post("mysql_ScoreData.php",
                            {{"mode", "userScore"},
                             {"eventid", std::to_string(ev)},
                             {"userid", std::to_string(d.id)}},
                            d.credential)
                           .status);
  EXPECT_EQ(statuses, (std::vector<unsigned>{200, 200, 200, 429, 429}));
}

TEST_F(BackendTest, ServesTlsWithTheSelfSignedCertificate) {
  std::string error;
  ASSERT_TRUE(ensureSelfSignedCert(dir_, {}, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "key.pem").c_str(), &st), 0);
  // The private key may be read and written by its owner and nobody else. The mask leaves out the
  // file type bits, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second call keeps the pair.
  std::string before = std::to_string(
      std::filesystem::last_write_time(dir_ / "cert.pem").time_since_epoch().count());
  // Clients trust this one certificate, so a new pair at each start would lock them out. The
  // unchanged write time shows that the file was left alone.
  ASSERT_TRUE(ensureSelfSignedCert(dir_, {}, error));
  EXPECT_EQ(std::to_string(
                std::filesystem::last_write_time(dir_ / "cert.pem").time_since_epoch().count()),
            before);

  ServerOptions options = serverOptions();
  options.tls =
      makeServerTlsContext((dir_ / "cert.pem").string(), (dir_ / "key.pem").string(), error);
  ASSERT_TRUE(options.tls) << error;
  startServer(options, backendOptions());

  asio::io_context ioc;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // A self-signed certificate has no issuer to check against, so the client loads the certificate
  // itself as its trust root. The name check then requires it to be valid for 127.0.0.1.
  ctx.load_verify_file((dir_ / "cert.pem").string());
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  // The plain connection is made on the layer below TLS, and the handshake has to follow before
  // the first request is written.
  beast::get_lowest_layer(stream).connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  beast::get_lowest_layer(stream).expires_after(10s);
  stream.handshake(asio::ssl::stream_base::client);
  Reply r =
      exchange(stream, "POST", std::string(wire::kPath) + "mysql_EventData.php", "mode=search", {});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"([{"result":"None"}])");
}

TEST_F(BackendTest, AHotWriteIsAnsweredFromItsCompletionAndTheConnectionGoesOn) {
  Device d = create("LATER00000000001", "Lou");
  const std::string script = std::string(wire::kPath) + "mysql_RankingData.php";
  auto send = [&](const char* playTime) {
    return formBody({{"mode", "send"},
                     {"userid", std::to_string(d.id)},
                     {"score", "30"},
                     {"playTime", playTime}});
  };
  const std::map<std::string, std::string> headers = {{kCredentialHeader, d.credential}};
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  stream.expires_after(60s);
  beast::flat_buffer buffer;

  held_->hold = true;
  writeRequest(stream, "POST", script, send("2024-05-02 11:00:00"), headers);
  // Once the send is held, the request has passed through the server and waits at the store, so an
  // empty socket here shows that no early "Success" was written.
  ASSERT_TRUE(held_->awaitHeld());
  EXPECT_EQ(stream.socket().available(), 0u) << "a reply before its write was durable";
  held_->complete(false);
  EXPECT_EQ(readReply(stream, buffer).body, R"([{"result":"Success"}])");

  // On the same connection: a failed write answers the store's error, not "Success".
  writeRequest(stream, "POST", script, send("2024-05-02 11:30:00"), headers);
  ASSERT_TRUE(held_->awaitHeld());
  // The failing completion must still produce a full reply on the open connection, or the next
  // request on it could not be answered.
  held_->complete(true);
  Reply failed = readReply(stream, buffer);
  EXPECT_EQ(failed.status, 503u);
  EXPECT_EQ(failed.body, R"([{"result":"StoreError"}])");

  // From here sends would pass straight through again. The request that follows just reads the
  // day's board.
  held_->hold = false;
  writeRequest(stream, "POST", script,
               formBody({{"mode", "today"}, {"userid", std::to_string(d.id)}}), headers);
  Reply today = readReply(stream, buffer);
  ASSERT_EQ(result(today), "Success") << today.body;
  // 30 and not 60: the failed send was never applied.
  EXPECT_EQ(num(today.json[0]["rankingUserScore"]), 30);
}

TEST_F(BackendTest, RankingRowsAreReusedWhileTheirVersionStays) {
  Device d = create("ROWSVER000000001", "Dee");
  Device e = create("ROWSVER000000002", "Eve");
  // Asks without a player, so the result depends on the shared rows alone.
  auto rowsOf = [&] {
    Reply r = post("mysql_RankingData.php", {{"mode", "today"}, {"userid", "0"}});
    return r.json[0]["rankingData"].size();
  };
  // Set before the first board is read, so the rows kept by the backend are kept under version 5.
  held_->rowsVersion = 5;
  ASSERT_EQ(result(sendRanking(d, 10, "2024-05-02 11:00:00")), "Success");
  EXPECT_EQ(rowsOf(), 1u);
  ASSERT_EQ(result(sendRanking(e, 20, "2024-05-02 11:00:00")), "Success");
  now_ += 5;  // not by the clock: the same version names the same rows
  // The store now holds two players for today, but the version is still 5, so the one row read
  // earlier is given again. Changing it to 6 makes the backend take the new rows.
  EXPECT_EQ(rowsOf(), 1u);
  held_->rowsVersion = 6;
  EXPECT_EQ(rowsOf(), 2u);
}

TEST_F(BackendTest, TheFormMediaTypeIsMatchedExactly) {
  const std::string script = std::string(wire::kPath) + "mysql_EventData.php";
  // Letter case does not matter, and parameters may follow a semicolon with or without a space
  // before it. Anything else attached to the type, before or after, makes it another type.
  struct Case {
    const char* type;
    bool form;
  } cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-Urlencoded", true},
      {"application/x-www-form-urlencoded; charset=UTF-8", true},
      {"application/x-www-form-urlencoded ;charset=utf-8", true},
      {"application/x-www-form-urlencodedXYZ", false},
      {"application/x-www-form-urlencoded-x", false},
      {"application/x-www-form-urlencoded x", false},
      {"application/x-www-form", false},
      {"multipart/form-data; boundary=x", false},
      {"text/plain", false},
      {"xapplication/x-www-form-urlencoded", false},
  };
  for (const auto& c : cases) {
    // Each type is tried on the function and then through the server, so the two cannot drift
    // apart.
    EXPECT_EQ(isFormMediaType(c.type), c.form) << c.type;
    Reply r = raw("POST", script, "mode=search", {{"Content-Type", c.type}});
    EXPECT_EQ(r.status, c.form ? 200u : 415u) << c.type;
  }
}

TEST(FormTest, DecodesAndRejects) {
  // A name without "=" counts as present with an empty value, just like "empty=", while a name
  // that does not occur gives nothing.
  auto f = Form::parse("mode=this+week&name=%E3%81%82&empty=&flag&mode=second");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->get("mode"), "this week");  // the first of repeated fields
  EXPECT_EQ(*f->get("name"), "\xE3\x81\x82");
  EXPECT_EQ(*f->get("empty"), "");
  EXPECT_EQ(*f->get("flag"), "");
  EXPECT_FALSE(f->get("missing"));
  // Cut-off escapes and non-hex digits come first, then bytes that are not valid UTF-8: an
  // overlong zero, the surrogate U+D800, and U+110000, one past the last code point.
  for (const char* bad : {"a=%", "a=%4", "a=%g0", "a=%C0%80", "a=%ED%A0%80", "a=%F4%90%80%80"})
    EXPECT_FALSE(Form::parse(bad)) << bad;
  EXPECT_EQ(parseInt("-12", -100, 100), -12);
  // The whole text must be a plain decimal number: a plus sign, spaces, a hex prefix or trailing
  // letters refuse it, and 101 is outside the given range.
  for (const char* bad : {"", "+1", " 1", "1 ", "0x10", "101", "12a"})
    EXPECT_FALSE(parseInt(bad, -100, 100)) << bad;
}

TEST(TextTest, DateTimes) {
  EXPECT_EQ(formatDateTime(*parseDateTime("2024-02-29 23:59:59")), "2024-02-29 23:59:59");
  // Slashes, a "T" and a closing "Z" are accepted on input, but output has one form.
  EXPECT_EQ(formatDateTime(*parseDateTime("2024/05/01T09:00:00Z")), "2024-05-01 09:00:00");
  // A bare date means midnight here, whereas parseDateTime refuses the same text below.
  EXPECT_EQ(formatIsoUtc(*parseIsoUtc("2024-05-01")), "2024-05-01T00:00:00Z");
  // 2023 is not a leap year, so its February 29 is refused, while that of 2024 passes above. A
  // trailing space is refused too, as nothing is trimmed.
  for (const char* bad : {"2023-02-29 00:00:00", "2024-13-01 00:00:00", "2024-05-01 24:00:00",
                          "2024-05-01", "yesterday", "2024-05-01 00:00:00 "})
    EXPECT_FALSE(parseDateTime(bad)) << bad;
}

}  // namespace
