// The automation channel's transport and dispatch: a reader thread per
// transport (standard input, or a Unix socket serving one client at a time)
// queues request lines; the main thread takes them, runs each through the
// command table and writes the replies in request order. The commands
// themselves are in builtin_commands.cpp and the game.
#include "engine/automation/automation.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "engine/app/app.hpp"

namespace tv {

using Json = nlohmann::json;

// --- Transports -------------------------------------------------------------
// A reader thread collects lines; the main thread takes them and writes
// replies. The queue is the only shared state.

class Automation::Transport {
 public:
  virtual ~Transport() = default;
  // Called on the main thread. With block it sleeps until a line is queued or the reader has
  // ended; the predicate also covers a notify that came before the wait began. An empty result
  // from a blocking call therefore means the input is over, while from a non-blocking call it may
  // only mean that nothing has arrived yet.
  std::optional<std::string> take(bool block) {
    std::unique_lock lock(mu_);
    if (block) cv_.wait(lock, [&] { return !lines_.empty() || ended_; });
    if (lines_.empty()) return std::nullopt;
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  // True only once the queue is drained too, so requests that came in just before the end of input
  // are still handled.
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_ && lines_.empty();
  }
  virtual void write(const std::string& line) = 0;

 protected:
  // Runs on the reader thread. The inner scope releases the mutex before the notify, so the woken
  // thread does not run straight into a held lock.
  void push(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  // Without the notify, a take(true) on an empty queue would sleep for ever. The socket transport
  // never calls this, since another client may still connect.
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

namespace {

class StdioTransport final : public Automation::Transport {
 public:
  StdioTransport() {
    reader_ = std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) push(line);
      end();
    });
    reader_.detach();  // blocked in getline at exit; the process ends it
  }
  // Flushed on each line: a peer on a pipe waits for the reply before it goes on, and a buffered
  // line would leave both sides waiting.
  void write(const std::string& line) override { std::cout << line << '\n' << std::flush; }

 private:
  std::thread reader_;
};

// Serves one client at a time; a closed client makes way for the next.
class UnixTransport final : public Automation::Transport {
 public:
  // The thread starts in the body, not in the initialiser list, because serve() uses the wake pipe
  // and members declared after reader_, which must all be set up first.
  UnixTransport(int listenFd, std::string path) : listen_(listenFd), path_(std::move(path)) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    reader_ = std::thread([this] { serve(); });
  }
  ~UnixTransport() override {
    // The order matters: the flag is set first, then a byte on the pipe wakes a poll() that has no
    // timeout, then the join. Only after that are the descriptors closed, since the reader polls
    // them until it returns.
    stop_ = true;
    if (wake_[1] >= 0) {
      char c = 0;
      (void)!::write(wake_[1], &c, 1);
    }
    if (reader_.joinable()) reader_.join();
    ::close(listen_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    ::unlink(path_.c_str());
  }
  // The lock is held for the whole line, so serve() cannot close the descriptor halfway and let
  // its number be reused. With no client connected the reply is dropped.
  void write(const std::string& line) override {
    std::lock_guard lock(fdMu_);
    if (client_ < 0) return;
    std::string out = line + "\n";
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
      // MSG_NOSIGNAL turns a vanished client into an error return; the default SIGPIPE would end
      // the process. send() may take only part of the line, hence the loop.
      ssize_t n = ::send(client_, p, left, MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) continue;
      if (fds[1].revents) return;
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      {
        std::lock_guard lock(fdMu_);
        client_ = c;
      }
      // A new buffer for each client, so half a line left by one is not glued to the first line of
      // the next.
      std::string buf;
      char chunk[4096];
      while (!stop_) {
        pollfd cf[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(cf, 2, -1) <= 0) continue;
        if (cf[1].revents) break;
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        // One recv() may bring several lines or a piece of one. From "A\nB\nC" this queues A and B
        // and keeps C until its newline comes.
        for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
          push(buf.substr(0, nl));
          buf.erase(0, nl + 1);
        }
        if (buf.size() > (1u << 20)) buf.clear();  // an endless line is dropped
      }
      // Closing and resetting happen under one lock, so write() sees either an open client or -1.
      std::lock_guard lock(fdMu_);
      ::close(c);
      client_ = -1;
    }
  }

  int listen_;
  std::string path_;
  int wake_[2] = {-1, -1};
  std::thread reader_;
  std::mutex fdMu_;
  int client_ = -1;
  std::atomic<bool> stop_{false};
};

// Lines come only through handleLine(); replies go to a function.
class SinkTransport final : public Automation::Transport {
 public:
  // Nothing is ever pushed here and the input never ends, so a poll() without block finds no line
  // and returns true.
  explicit SinkTransport(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void write(const std::string& line) override { sink_(line); }

 private:
  std::function<void(const std::string&)> sink_;
};

}  // namespace

std::unique_ptr<Automation> Automation::open(const std::string& channel, std::string& error) {
  if (channel == "stdio")
    return std::unique_ptr<Automation>(new Automation(std::make_unique<StdioTransport>()));
  if (channel.rfind("unix:", 0) == 0) {
    std::string path = channel.substr(5);
    sockaddr_un addr{};
    // The >= keeps a byte for the terminating zero that the memcpy below copies along: an array of
    // 108 bytes takes a path of at most 107.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
      error = "automation socket path is empty or too long: " + path;
      return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = std::string("cannot create the automation socket: ") + std::strerror(errno);
      return nullptr;
    }
    addr.sun_family = AF_UNIX;
    // A socket file left at this path by an earlier run would make bind() fail, so it is unlinked
    // first.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      // The message is built before close(), which may overwrite errno.
      error = "cannot listen on " + path + ": " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<Automation>(new Automation(std::make_unique<UnixTransport>(fd, path)));
  }
  error = "unknown automation channel '" + channel + "' (use stdio or unix:PATH)";
  return nullptr;
}

std::unique_ptr<Automation> Automation::withSink(std::function<void(const std::string&)> sink) {
  return std::unique_ptr<Automation>(
      new Automation(std::make_unique<SinkTransport>(std::move(sink))));
}

// The built-ins go in first, so a command the game registers later under the same name replaces
// them.
Automation::Automation(std::unique_ptr<Transport> t) : transport_(std::move(t)) {
  addBuiltinCommands(*this);
}
Automation::~Automation() = default;

void Automation::registerCommand(const std::string& name, Command cmd) {
  commands_[name] = std::move(cmd);
}

// Body fields are copied after id and ok and would overwrite them, so commands must not use those
// two names. The replace handler swaps invalid UTF-8 for a substitute character where dump() would
// otherwise throw.
void Automation::reply(const Json& id, Json body) {
  Json out = Json::object();
  out["id"] = id;
  out["ok"] = true;
  for (auto& [k, v] : body.items()) out[k] = v;
  transport_->write(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Automation::fail(const Json& id, const std::string& error) {
  Json out{{"id", id}, {"ok", false}, {"error", error}};
  transport_->write(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Takes lines until one leaves a command pending, the queue is empty or a quit is requested; later
// lines then stay queued.
bool Automation::poll(App& app, bool block) {
  while (!pending_) {
    auto line = transport_->take(block);
    if (!line) return !transport_->ended();
    // Only the first take may wait. Once a line has come, the rest of the queue is emptied without
    // holding up the frame.
    block = false;
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    handleLine(*line, app);
    if (app.quitRequested()) return true;
  }
  return true;
}

void Automation::afterFrame(App& app) {
  if (!pending_) return;
  std::optional<Json> done;
  try {
    done = pending_->step(app);
  } catch (const std::exception& e) {
    // pending_ is emptied before the reply goes out, so busy() is already false then, and a sink
    // that calls handleLine() can start a new command without losing it.
    auto p = std::move(pending_);
    fail(p->id, e.what());
    return;
  }
  if (!done) return;
  auto p = std::move(pending_);
  reply(p->id, std::move(*done));
}

// poll() calls this only while nothing is pending; a direct caller must keep to that too, as
// pending_ holds a single command.
void Automation::handleLine(const std::string& line, App& app) {
  Json req;
  try {
    req = Json::parse(line);
  } catch (const std::exception& e) {
    fail(nullptr, std::string("malformed JSON: ") + e.what());
    return;
  }
  // The id is read before the request is checked, so that error replies can echo it as well; it is
  // null when there is none.
  Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
  if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
    fail(id, "a request is an object with a string \"cmd\"");
    return;
  }
  const std::string cmd = req["cmd"].get<std::string>();
  auto it = commands_.find(cmd);
  if (it == commands_.end()) {
    fail(id, "unknown command: " + cmd);
    return;
  }
  // Also catches the JSON library's type errors, such as a string field given as a number, and
  // turns them into error replies.
  try {
    Reply r = it->second(req, app);
    if (r.pending())
      pending_ = std::make_unique<Pending>(Pending{std::move(id), std::move(r.step_)});
    else
      reply(id, std::move(r.fields_));
  } catch (const std::exception& e) {
    fail(id, e.what());
  }
}

}  // namespace tv
