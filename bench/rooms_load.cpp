// Load generator of the room service (bench/rooms_bench.sh runs it). R rooms
// of two clients over the real wire format: each pair meets in an invisible
// room by name, then both send PutBallRPC-like calls; the figures are the
// RpcEvent deliveries a second over every client and the round trip of each
// sender's own echo (p50, p99, p99.9). With --rate the calls go out on a fixed
// schedule, else every client keeps --window calls in flight; after the calls
// a room keeps (--calls-per-room) the pair moves on to a fresh room. --idle N opens N
// connections that only say Hello and reports the growth of the server's
// resident memory per connection (--server-pid). Clients are dealt out to
// --threads io_contexts, one thread each, both clients of a pair on the same
// one. Prints one "TVROOMS key=value ..." line on stdout, details on stderr.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "protocol/rooms.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace rooms = tvp::rooms;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string url = "ws://127.0.0.1:8443/rooms";
  int rooms = 100;
  double duration = 10;  // seconds measured
  double warmup = 1;     // seconds run before measuring
  double rate = 0;       // total deliveries a second; 0: as fast as the window allows
  int window = 8;        // calls each client keeps in flight without --rate
  int callsPerRoom = static_cast<int>(rooms::kMaxBufferedCalls);  // then the pair moves on
  int threads = 4;
  int idle = 0;  // > 0: the idle-connection mode
  int serverPid = 0;
  double settle = 1;  // seconds the idle mode waits before reading the memory
  double setupTimeout = 120;
  std::string caFile;  // wss: the certificate to trust (default: the system's)
};

using rooms::Url;

// Round trips in nanoseconds, log-linear: 64 buckets a power of two (under 1.6 % apart).
class Histogram {
 public:
  void add(std::uint64_t ns) {
    ++counts_[bucket(ns)];
    ++total_;
    max_ = std::max(max_, ns);
  }
  void merge(const Histogram& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
    max_ = std::max(max_, other.max_);
  }
  std::uint64_t total() const { return total_; }
  std::uint64_t max() const { return max_; }
  // The middle of the bucket that holds quantile `q`.
  double quantile(double q) const {
    if (total_ == 0) return 0;
    auto rank = static_cast<std::uint64_t>(q * static_cast<double>(total_ - 1)) + 1;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i];
      if (seen >= rank) return middle(i);
    }
    return static_cast<double>(max_);
  }

 private:
  static constexpr int kSubBits = 6;
  static std::size_t bucket(std::uint64_t v) {
    if (v < (1u << kSubBits)) return v;
    int msb = 63 - std::countl_zero(v);
    int shift = msb - kSubBits;
    return static_cast<std::size_t>(msb) * (1u << kSubBits) +
           ((v >> shift) & ((1u << kSubBits) - 1));
  }
  static double middle(std::size_t i) {
    if (i < (1u << kSubBits)) return static_cast<double>(i);
    int msb = static_cast<int>(i >> kSubBits);
    int shift = msb - kSubBits;
    double low = static_cast<double>(((1ull << kSubBits) + (i & ((1u << kSubBits) - 1))) << shift);
    return low + static_cast<double>(1ull << shift) / 2;
  }
  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(64u << kSubBits);
  std::uint64_t total_ = 0, max_ = 0;
};

// One worker's counts; merged by the main thread once the workers have stopped.
struct Stats {
  std::uint64_t sent = 0, deliveries = 0;  // within the measured window
  std::uint64_t disconnects = 0, outOfOrder = 0, badFrames = 0;
  std::map<std::string, std::uint64_t> causes;  // Bye and Failed seen
  Histogram roundTrip;

  void merge(const Stats& o) {
    sent += o.sent;
    deliveries += o.deliveries;
    disconnects += o.disconnects;
    outOfOrder += o.outOfOrder;
    badFrames += o.badFrames;
    for (const auto& [k, v] : o.causes) causes[k] += v;
    roundTrip.merge(o.roundTrip);
  }
  std::uint64_t errors() const {
    std::uint64_t n = disconnects + outOfOrder + badFrames;
    for (const auto& [k, v] : causes) n += v;
    return n;
  }
};

// What the main thread and the workers share. The times are written before
// the workers are told to go (through a post), and only read after.
struct Run {
  Options opt;
  Url url;
  tcp::endpoint server;
  std::unique_ptr<ssl::context> tls;
  std::string roomPrefix;
  std::atomic<int> welcomed{0}, readyPairs{0}, failed{0};
  std::atomic<bool> stopping{false};
  Clock::time_point t0, from, to;

  bool measuring(Clock::time_point now) const { return now >= from && now < to; }
};

class Worker;
class Endpoint;

enum class Role { Idle, Creator, Joiner };

// Two clients that meet in a room. A room keeps only so many calls
// (kMaxBufferedCalls, refused beyond), so once both have had every call of a
// room echoed the pair moves on to a fresh one: both Leave, the creator
// creates the next room and the joiner joins it. The move is part of the load.
struct Pair {
  int index = 0;
  int generation = 0;
  Endpoint* creator = nullptr;
  Endpoint* joiner = nullptr;
  bool everReady = false;
};

// One client's side of the protocol; the transport below it (plain or TLS) is
// a Link. Lives on its worker's thread only.
class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  Endpoint(Worker& worker, Role role, Pair* pair) : worker_(worker), role_(role), pair_(pair) {}
  virtual ~Endpoint() = default;
  // Connects and handshakes, then says Hello; the worker hears once of the outcome.
  virtual void open() = 0;
  // In a room, with calls of its share of the room left.
  bool canSend() const;
  // Queues one call stamped `now`; flush() sends what is queued.
  void sendCall(Clock::time_point now);
  // Without --rate: tops the calls in flight up to the window.
  void refill(Clock::time_point now);
  virtual void flush() = 0;

 protected:
  void onOpen();
  void onFrame(std::string_view frame);
  void onClosed();
  void queue(const rooms::ClientMessage& message);

  Worker& worker_;
  // Frames of at most kMaxFrame; the front is in flight while writing_.
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closed_ = false;

 private:
  void handle(rooms::ServerMessage&& message, Clock::time_point now);
  void onWelcome(int actor);
  void onJoined(Clock::time_point now);
  void onRpcEvent(const rooms::RpcEvent& event, Clock::time_point now);
  void moveOn();
  void setupFailed();
  Endpoint& peer() const { return role_ == Role::Creator ? *pair_->joiner : *pair_->creator; }
  std::string roomName() const;
  int share() const;  // calls this client sends in one room

  Role role_;
  Pair* pair_;  // null when idle
  int actor_ = -1;
  bool opened_ = false, welcomed_ = false, joinSent_ = false, joined_ = false, ready_ = false;
  int sentInRoom_ = 0, receivedInRoom_ = 0;
  std::int32_t nextSeq_ = 0, peerNext_ = 0;
  struct Pending {
    std::int32_t seq;
    Clock::time_point sent;
  };
  std::deque<Pending> inFlight_;  // own calls not yet echoed, in send order
  std::string scratch_;
};

class Worker {
 public:
  Worker(Run& run, int clients) : run(run), clientsExpected_(clients) {}
  Run& run;
  asio::io_context ioc{1};
  Stats stats;
  std::vector<std::shared_ptr<Endpoint>> clients;
  std::vector<std::unique_ptr<Pair>> pairs;
  bool started = false;  // the load is on

  void startThread() {
    thread_ = std::thread([this] {
      auto busy = asio::make_work_guard(ioc);
      ioc.run();
    });
  }
  void stopThread() {
    ioc.stop();
    if (thread_.joinable()) thread_.join();
  }
  void startOpening() {
    asio::post(ioc, [this] {
      while (opening_ < kOpenAtOnce && nextToOpen_ < clients.size()) openNext();
    });
  }
  // An endpoint finished its handshakes, or failed in them.
  void opened() {
    --opening_;
    if (nextToOpen_ < clients.size()) openNext();
  }
  // Posted by the main thread once every pair is ready.
  void go();

 private:
  static constexpr std::size_t kOpenAtOnce = 64;  // handshakes in flight
  void openNext() {
    ++opening_;
    clients[nextToOpen_++]->open();
  }
  void tick();

  int clientsExpected_;
  std::size_t nextToOpen_ = 0, opening_ = 0, nextSender_ = 0;
  std::uint64_t due_ = 0;
  asio::steady_timer timer_{ioc};
  std::thread thread_;
};

std::string Endpoint::roomName() const {
  return worker_.run.roomPrefix + std::to_string(pair_->index) + "-" +
         std::to_string(pair_->generation);
}

int Endpoint::share() const {
  return (role_ == Role::Creator ? worker_.run.opt.callsPerRoom + 1
                                 : worker_.run.opt.callsPerRoom) /
         2;
}

bool Endpoint::canSend() const {
  return ready_ && !closed_ && sentInRoom_ < share();
}

void Endpoint::sendCall(Clock::time_point now) {
  std::int32_t seq = nextSeq_++;
  float clock = std::chrono::duration<float>(now - worker_.run.t0).count();
  rooms::Rpc rpc{rooms::encodeCall({"PutBallRPC", {seq % 16, seq, clock}})};
  queue(rpc);
  inFlight_.push_back({seq, now});
  ++sentInRoom_;
  if (worker_.run.measuring(now)) ++worker_.stats.sent;
}

void Endpoint::refill(Clock::time_point now) {
  if (worker_.run.opt.rate > 0 || worker_.run.stopping.load(std::memory_order_relaxed)) return;
  while (canSend() && inFlight_.size() < static_cast<std::size_t>(worker_.run.opt.window))
    sendCall(now);
  flush();
}

void Endpoint::queue(const rooms::ClientMessage& message) {
  scratch_.clear();
  rooms::encode(message, scratch_);
  bool backFree = !out_.empty() && !(writing_ && out_.size() == 1);
  if (backFree && out_.back().size() + scratch_.size() <= rooms::kMaxFrame)
    out_.back() += scratch_;
  else
    out_.push_back(scratch_);
}

void Endpoint::onOpen() {
  opened_ = true;
  worker_.opened();
  queue(rooms::Hello{rooms::kProtocolVersion, "bench", "", "bench", {}});
  flush();
}

void Endpoint::onFrame(std::string_view frame) {
  auto now = Clock::now();
  std::string error;
  bool ok = rooms::decodeServerFrame(
      frame, [&](rooms::ServerMessage&& m) { handle(std::move(m), now); }, &error);
  if (!ok) {
    ++worker_.stats.badFrames;
    std::fprintf(stderr, "bad frame from the server: %s\n", error.c_str());
  }
  flush();
}

void Endpoint::handle(rooms::ServerMessage&& message, Clock::time_point now) {
  auto& stats = worker_.stats;
  if (auto* event = std::get_if<rooms::RpcEvent>(&message)) {
    onRpcEvent(*event, now);
  } else if (auto* welcome = std::get_if<rooms::Welcome>(&message)) {
    onWelcome(welcome->actor);
  } else if (std::get_if<rooms::Joined>(&message)) {
    onJoined(now);
  } else if (auto* failed = std::get_if<rooms::Failed>(&message)) {
    ++stats.causes["Failed " + std::to_string(static_cast<int>(failed->op)) + " " + failed->cause];
    setupFailed();
  } else if (auto* bye = std::get_if<rooms::Bye>(&message)) {
    ++stats.causes["Bye " + bye->cause];
  }
}

void Endpoint::onWelcome(int actor) {
  actor_ = actor;
  welcomed_ = true;
  worker_.run.welcomed.fetch_add(1);
  if (role_ == Role::Creator) queue(rooms::CreateRoom{roomName(), rooms::kMaxPlayers, false, {}});
  if (role_ == Role::Joiner && peer().joined_ && !joinSent_) {
    joinSent_ = true;
    queue(rooms::JoinRoom{roomName()});
  }
}

void Endpoint::onJoined(Clock::time_point now) {
  joined_ = true;
  if (role_ == Role::Creator && peer().welcomed_ && !peer().joinSent_) {
    peer().joinSent_ = true;
    peer().queue(rooms::JoinRoom{roomName()});
    peer().flush();
  }
  if (role_ != Role::Joiner) return;
  ready_ = peer().ready_ = true;
  if (!pair_->everReady) {
    pair_->everReady = true;
    worker_.run.readyPairs.fetch_add(1);
  }
  if (worker_.started) {
    refill(now);
    peer().refill(now);
  }
}

void Endpoint::onRpcEvent(const rooms::RpcEvent& event, Clock::time_point now) {
  auto& stats = worker_.stats;
  bool measured = worker_.run.measuring(now);
  if (measured) ++stats.deliveries;
  ++receivedInRoom_;
  auto call = rooms::decodeCall(event.payload);
  std::int32_t seq = -1;
  if (call && call->args.size() == 3 && std::holds_alternative<std::int32_t>(call->args[1]))
    seq = std::get<std::int32_t>(call->args[1]);
  if (event.sender != actor_) {
    if (seq != peerNext_) ++stats.outOfOrder;
    peerNext_ = seq + 1;
  } else if (inFlight_.empty() || inFlight_.front().seq != seq) {
    ++stats.outOfOrder;
    if (!inFlight_.empty()) inFlight_.pop_front();
  } else {
    // The sender's own echo: the oldest call in flight.
    if (measured)
      stats.roundTrip.add(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - inFlight_.front().sent)
              .count()));
    inFlight_.pop_front();
    refill(now);
  }
  if (receivedInRoom_ == worker_.run.opt.callsPerRoom && peer().receivedInRoom_ == receivedInRoom_)
    moveOn();
}

// Every call of the room has reached both: on to the next room.
void Endpoint::moveOn() {
  ++pair_->generation;
  for (Endpoint* e : {pair_->creator, pair_->joiner}) {
    e->ready_ = e->joined_ = e->joinSent_ = false;
    e->sentInRoom_ = e->receivedInRoom_ = 0;
    e->queue(rooms::Leave{});
  }
  pair_->creator->queue(rooms::CreateRoom{roomName(), rooms::kMaxPlayers, false, {}});
  pair_->creator->flush();
  pair_->joiner->flush();
}

void Endpoint::setupFailed() {
  if (ready_) return;
  worker_.run.failed.fetch_add(1);
}

void Endpoint::onClosed() {
  if (closed_) return;
  closed_ = true;
  if (!opened_) worker_.opened();
  if (worker_.run.stopping.load()) return;
  ++worker_.stats.disconnects;
  setupFailed();
}

void Worker::go() {
  started = true;
  auto now = Clock::now();
  if (run.opt.rate <= 0) {
    for (auto& c : clients) c->refill(now);
    return;
  }
  timer_.expires_at(now);
  tick();
}

// Sends the calls that have fallen due since the start, spread over the
// clients in turn, then waits for the next millisecond.
void Worker::tick() {
  if (run.stopping.load()) return;
  auto now = Clock::now();
  double share = static_cast<double>(clients.size()) / clientsExpected_;
  double sendsPerSecond = run.opt.rate / rooms::kMaxPlayers * share;
  auto target = static_cast<std::uint64_t>(sendsPerSecond *
                                           std::chrono::duration<double>(now - run.t0).count());
  for (std::size_t tries = 0; due_ < target && tries < clients.size() * 4; ++tries) {
    auto& c = clients[nextSender_++ % clients.size()];
    if (!c->canSend()) continue;
    c->sendCall(now);
    c->flush();
    ++due_;
  }
  timer_.expires_at(timer_.expiry() + std::chrono::milliseconds(1));
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) tick();
  });
}

// The transport of one endpoint: WebSocket over TCP, or over TLS.
template <bool Tls>
class Link : public Endpoint {
  using Next = std::conditional_t<Tls, ssl::stream<tcp::socket>, tcp::socket>;

 public:
  Link(Worker& worker, Role role, Pair* pair)
      : Endpoint(worker, role, pair), ws_(makeStream(worker)) {}

  void open() override {
    auto self = std::static_pointer_cast<Link>(shared_from_this());
    beast::get_lowest_layer(ws_).async_connect(
        worker_.run.server, [self](boost::system::error_code ec) {
          if (ec) return self->fail("connect", ec);
          beast::get_lowest_layer(self->ws_).set_option(tcp::no_delay(true), ec);
          if constexpr (Tls)
            self->secure();
          else
            self->upgrade();
        });
  }

  void flush() override {
    if (writing_ || out_.empty() || closed_) return;
    writing_ = true;
    auto self = std::static_pointer_cast<Link>(shared_from_this());
    ws_.async_write(asio::buffer(out_.front()), [self](boost::system::error_code ec, std::size_t) {
      self->writing_ = false;
      self->out_.pop_front();
      if (ec) return self->fail("write", ec);
      self->flush();
    });
  }

 private:
  static websocket::stream<Next> makeStream(Worker& worker) {
    if constexpr (Tls)
      return websocket::stream<Next>(worker.ioc, *worker.run.tls);
    else
      return websocket::stream<Next>(worker.ioc);
  }

  void secure() {
    auto& stream = ws_.next_layer();
    const auto& host = worker_.run.url.host;
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec)
      SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());  // a name, not an address
    stream.set_verify_callback(ssl::host_name_verification(host));
    auto self = std::static_pointer_cast<Link>(shared_from_this());
    stream.async_handshake(ssl::stream_base::client, [self](boost::system::error_code e) {
      if (e) return self->fail("TLS handshake", e);
      self->upgrade();
    });
  }

  void upgrade() {
    ws_.binary(true);
    ws_.read_message_max(1 << 20);  // the codec judges the size
    const auto& url = worker_.run.url;
    auto self = std::static_pointer_cast<Link>(shared_from_this());
    ws_.async_handshake(url.host + ":" + url.port, url.target,
                        [self](boost::system::error_code ec) {
                          if (ec) return self->fail("WebSocket handshake", ec);
                          self->onOpen();
                          self->read();
                        });
  }

  void read() {
    auto self = std::static_pointer_cast<Link>(shared_from_this());
    ws_.async_read(buffer_, [self](boost::system::error_code ec, std::size_t) {
      if (ec) return self->fail("read", ec);
      auto data = self->buffer_.data();
      self->onFrame({static_cast<const char*>(data.data()), data.size()});
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void fail(const char* what, boost::system::error_code ec) {
    static std::atomic<int> told{0};  // the first few say why; the count says how many
    if (!closed_ && !worker_.run.stopping.load() && told.fetch_add(1) < 10)
      std::fprintf(stderr, "%s: %s\n", what, ec.message().c_str());
    onClosed();
  }

  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
};

std::shared_ptr<Endpoint> makeEndpoint(Worker& worker, Role role, Pair* pair) {
  if (worker.run.url.tls) return std::make_shared<Link<true>>(worker, role, pair);
  return std::make_shared<Link<false>>(worker, role, pair);
}

// ---- the main thread ----

long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

// Processor seconds a process has used (user and system); -1 when it cannot be read.
double cpuSeconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until `done()` or the setup time-out; false on the time-out.
template <class Done>
bool waitFor(const Run& run, Done done) {
  auto until = Clock::now() + std::chrono::duration<double>(run.opt.setupTimeout);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void printCauses(const Stats& total) {
  std::fprintf(stderr, "disconnects %llu, out of order %llu, bad frames %llu",
               static_cast<unsigned long long>(total.disconnects),
               static_cast<unsigned long long>(total.outOfOrder),
               static_cast<unsigned long long>(total.badFrames));
  for (const auto& [cause, n] : total.causes)
    std::fprintf(stderr, ", %s %llu", cause.c_str(), static_cast<unsigned long long>(n));
  std::fprintf(stderr, "\n");
}

// Stops the workers; their counts, summed.
Stats stopAll(Run& run, std::vector<std::unique_ptr<Worker>>& workers) {
  run.stopping = true;
  Stats total;
  for (auto& w : workers) {
    w->stopThread();
    total.merge(w->stats);
  }
  return total;
}

int runIdle(Run& run, std::vector<std::unique_ptr<Worker>>& workers) {
  const int n = run.opt.idle;
  long before = run.opt.serverPid > 0 ? residentKiB(run.opt.serverPid) : -1;
  for (auto& w : workers) w->startOpening();
  auto started = Clock::now();
  bool all = waitFor(run, [&] { return run.welcomed.load() + run.failed.load() >= n; });
  double setup = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::duration<double>(run.opt.settle));
  long after = run.opt.serverPid > 0 ? residentKiB(run.opt.serverPid) : -1;
  int welcomed = run.welcomed.load();
  Stats total = stopAll(run, workers);
  std::fprintf(stderr, "%d of %d connections welcomed in %.2f s\n", welcomed, n, setup);
  printCauses(total);
  double perConnection = (before >= 0 && after >= 0 && welcomed > 0)
                             ? static_cast<double>(after - before) * 1024.0 / welcomed
                             : -1;
  std::printf(
      "TVROOMS mode=idle connections=%d welcomed=%d rss_before_kib=%ld rss_after_kib=%ld "
      "bytes_per_connection=%.0f errors=%llu\n",
      n, welcomed, before, after, perConnection, static_cast<unsigned long long>(total.errors()));
  return all && welcomed == n ? 0 : 1;
}

int runLoad(Run& run, std::vector<std::unique_ptr<Worker>>& workers) {
  const auto& opt = run.opt;
  for (auto& w : workers) w->startOpening();
  auto started = Clock::now();
  bool all = waitFor(run, [&] { return run.readyPairs.load() + run.failed.load() >= opt.rooms; });
  std::fprintf(stderr, "%d of %d rooms ready in %.2f s\n", run.readyPairs.load(), opt.rooms,
               std::chrono::duration<double>(Clock::now() - started).count());
  if (!all || run.readyPairs.load() < opt.rooms) {
    Stats total = stopAll(run, workers);
    printCauses(total);
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }
  run.t0 = Clock::now();
  run.from = run.t0 +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.warmup));
  run.to = run.from +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.duration));
  for (auto& w : workers) asio::post(w->ioc, [w = w.get()] { w->go(); });
  // How many cores each side kept busy while measured: which one was the limit.
  std::this_thread::sleep_until(run.from);
  double ownFrom = cpuSeconds(getpid()), serverFrom = cpuSeconds(opt.serverPid);
  std::this_thread::sleep_until(run.to);
  double ownCores = (cpuSeconds(getpid()) - ownFrom) / opt.duration;
  double serverCores =
      opt.serverPid > 0 ? (cpuSeconds(opt.serverPid) - serverFrom) / opt.duration : -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Stats total = stopAll(run, workers);
  printCauses(total);
  const auto& rt = total.roundTrip;
  std::printf(
      "TVROOMS mode=load rooms=%d clients=%d seconds=%.1f rate=%.0f window=%d calls_per_room=%d "
      "deliveries=%llu deliveries_per_s=%.0f sent=%llu echoes=%llu p50_us=%.1f "
      "p99_us=%.1f p999_us=%.1f max_us=%.1f load_cores=%.2f server_cores=%.2f errors=%llu\n",
      opt.rooms, opt.rooms * 2, opt.duration, opt.rate, opt.window, opt.callsPerRoom,
      static_cast<unsigned long long>(total.deliveries),
      static_cast<double>(total.deliveries) / opt.duration,
      static_cast<unsigned long long>(total.sent), static_cast<unsigned long long>(rt.total()),
      rt.quantile(0.5) / 1000, rt.quantile(0.99) / 1000, rt.quantile(0.999) / 1000,
      static_cast<double>(rt.max()) / 1000, ownCores, serverCores,
      static_cast<unsigned long long>(total.errors()));
  return 0;
}

void usage() {
  std::fprintf(stderr,
               "usage: rooms_load [--url ws://HOST:PORT/rooms | wss://...] [--rooms R]\n"
               "       [--duration S] [--warmup S] [--rate DELIVERIES_PER_S] [--window N]\n"
               "       [--calls-per-room N] [--threads T] [--ca-file PEM] [--setup-timeout S]\n"
               "       [--server-pid PID (also reports the cores it kept busy)]\n"
               "       rooms_load --idle N --server-pid PID [--settle S] [--url ...]\n");
}

bool parseArgs(int argc, char** argv, Options& opt) {
  const std::map<std::string_view, int*> ints = {{"--rooms", &opt.rooms},
                                                 {"--window", &opt.window},
                                                 {"--calls-per-room", &opt.callsPerRoom},
                                                 {"--threads", &opt.threads},
                                                 {"--idle", &opt.idle},
                                                 {"--server-pid", &opt.serverPid}};
  const std::map<std::string_view, double*> numbers = {{"--duration", &opt.duration},
                                                       {"--warmup", &opt.warmup},
                                                       {"--rate", &opt.rate},
                                                       {"--settle", &opt.settle},
                                                       {"--setup-timeout", &opt.setupTimeout}};
  const std::map<std::string_view, std::string*> texts = {{"--url", &opt.url},
                                                          {"--ca-file", &opt.caFile}};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (auto it = ints.find(flag); it != ints.end())
      *it->second = std::atoi(value);
    else if (auto n = numbers.find(flag); n != numbers.end())
      *n->second = std::atof(value);
    else if (auto t = texts.find(flag); t != texts.end())
      *t->second = value;
    else
      return false;
  }
  return argc % 2 == 1 && opt.rooms > 0 && opt.duration > 0 && opt.threads > 0 && opt.window > 0 &&
         opt.callsPerRoom >= 2 && opt.idle >= 0;
}

// Room names unique to this run, so that runs against one server never meet.
std::string roomPrefix() {
  auto stamp = Clock::now().time_since_epoch().count() % 1000000;
  return "b" + std::to_string(getpid()) + "-" + std::to_string(stamp) + "-";
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  if (!parseArgs(argc, argv, run.opt)) {
    usage();
    return 2;
  }
  auto url = rooms::parseUrl(run.opt.url);
  if (!url) {
    std::fprintf(stderr, "--url wants ws://HOST:PORT/PATH or wss://...\n");
    return 2;
  }
  run.url = *url;
  // Ten thousand connections need the descriptors.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  try {
    asio::io_context resolverContext;
    tcp::resolver resolver(resolverContext);
    run.server = *resolver.resolve(run.url.host, run.url.port).begin();
    if (run.url.tls) {
      run.tls = std::make_unique<ssl::context>(ssl::context::tls_client);
      if (run.opt.caFile.empty())
        run.tls->set_default_verify_paths();
      else
        run.tls->load_verify_file(run.opt.caFile);
      run.tls->set_verify_mode(ssl::verify_peer);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  run.roomPrefix = roomPrefix();

  const int clients = run.opt.idle > 0 ? run.opt.idle : run.opt.rooms * rooms::kMaxPlayers;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < run.opt.threads; ++t)
    workers.push_back(std::make_unique<Worker>(run, clients));
  if (run.opt.idle > 0) {
    for (int i = 0; i < run.opt.idle; ++i) {
      auto& w = *workers[static_cast<std::size_t>(i % run.opt.threads)];
      w.clients.push_back(makeEndpoint(w, Role::Idle, nullptr));
    }
  } else {
    for (int i = 0; i < run.opt.rooms; ++i) {
      auto& w = *workers[static_cast<std::size_t>(i % run.opt.threads)];
      auto pair = std::make_unique<Pair>();
      pair->index = i;
      auto creator = makeEndpoint(w, Role::Creator, pair.get());
      auto joiner = makeEndpoint(w, Role::Joiner, pair.get());
      pair->creator = creator.get();
      pair->joiner = joiner.get();
      w.pairs.push_back(std::move(pair));
      w.clients.push_back(std::move(creator));
      w.clients.push_back(std::move(joiner));
    }
  }
  for (auto& w : workers) w->startThread();
  return run.opt.idle > 0 ? runIdle(run, workers) : runLoad(run, workers);
}
