// The helper-process web view host (process_web_view.hpp). One
// talvorine-webview per view, spoken to over a socket pair (a socket, not a
// pipe, so that writing to a helper that died raises no SIGPIPE: every send
// says MSG_NOSIGNAL). Both directions are non-blocking; what the socket
// cannot take yet waits in a buffer for the next poll.
#include "engine/webview/process_web_view.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/core/log.hpp"
#include "engine/webview/web_message.hpp"

extern char** environ;

namespace tv {
namespace {
using Fields = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
constexpr size_t kMaxLine = 1 << 20;

std::string joinLine(const Fields& fields) {
  std::string line;
  for (const auto& f : fields) {
    if (!line.empty()) line.push_back(' ');
    line += escapeField(f);
  }
  line.push_back('\n');
  return line;
}

// One helper process and its end of the socket pair.
class HelperProcess {
 public:
  bool start(const std::string& program, std::string& error) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      error = std::string("socketpair: ") + std::strerror(errno);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // none of the game's files
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const bool bare = program.find('/') == std::string::npos;
    int rc = bare ? posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ)
                  : posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      error = "cannot start " + program + ": " + std::strerror(rc);
      return false;
    }
    fd_ = fds[0];
    return true;
  }

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }

  // False once the helper can no longer be written to.
  bool send(const Fields& fields) {
    if (fd_ < 0) return false;
    out_ += joinLine(fields);
    return flush();
  }
  bool flush() {
    while (fd_ >= 0 && !out_.empty()) {
      ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        out_.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;  // the rest goes at the next poll
      } else {
        return false;
      }
    }
    return fd_ >= 0;
  }

  // Appends the complete lines that have arrived; false at the end of the
  // stream (the helper is gone).
  bool read(std::vector<std::string>& lines) {
    if (fd_ < 0) return false;
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      for (size_t nl; (nl = in_.find('\n')) != std::string::npos; in_.erase(0, nl + 1))
        lines.push_back(in_.substr(0, nl));
      // No event is this long: a helper that writes one is broken.
      return !ended && in_.size() <= kMaxLine;
    }
  }

  // Closes our end; the helper reads the end of its input and quits.
  pid_t release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pid_t pid = pid_;
    pid_ = -1;
    return pid;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string in_, out_;
};

class Host;

class ProcessWebView final : public WebView {
 public:
  ProcessWebView(Host& host, const WebViewOptions& options, const ProcessWebViewSettings& s);
  ~ProcessWebView() override;

  void load(const std::string& url) override {
    lastLoad_ = url;
    send({"load", url});
  }
  void goBack() override { send({"back"}); }
  void reload(bool clearCache) override { send({"reload", clearCache ? "1" : "0"}); }
  void setFrame(const Rect& screenPixels) override {
    frame_ = screenPixels;
    sendFrame();
  }
  void show() override {
    shown_ = true;
    send({"show"});
  }
  std::string currentUrl() const override { return currentUrl_; }

  void sendFrame();
  bool shown() const { return shown_ && !quiet_ && frame_.has_value(); }
  const Rect& frame() const { return *frame_; }
  bool placed() const { return frame_.has_value(); }
  int fd() const { return quiet_ ? -1 : proc_.fd(); }
  // Reads what has arrived; page events wait for deliver(), snapshot
  // answers are noted at once.
  void pump();
  // Delivers the events read so far. The view may be destroyed by a handler.
  void deliver();
  bool snapshotAsked(const std::string& file);
  void runScript(const std::string& js, ProcessWebViewHost::ScriptDone done) {
    const std::string id = std::to_string(++scriptCount_);
    scripts_[id] = std::move(done);
    if (quiet_) events_.push_back({"script-failed", id, "the web view helper is not running"});
    send({"script", id, js});
  }
  // None while the answer has not come; then whether the picture was written.
  std::optional<bool> snapshotAnswer(const std::string& file);

 private:
  void send(const Fields& fields) {
    if (quiet_) return;
    if (!proc_.send(fields)) die("the web view helper stopped");
  }
  void die(const std::string& why);
  void handle(const Fields& event);

  // Null once the host is gone: a view kept past it still closes cleanly.
  std::shared_ptr<Host*> host_;
  HelperProcess proc_;
  std::optional<Rect> frame_;
  std::string currentUrl_, lastLoad_, fatal_;
  std::vector<Fields> events_;
  std::map<std::string, std::optional<bool>> snapshots_;
  std::map<std::string, ProcessWebViewHost::ScriptDone> scripts_;
  int scriptCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool shown_ = false;
  bool quiet_ = false;
};

class Host final : public ProcessWebViewHost {
 public:
  explicit Host(ProcessWebViewSettings s) : settings_(std::move(s)) {
    settings_.helper = findWebViewHelper(settings_.helper);
  }
  ~Host() override {
    *self_ = nullptr;
    // Helpers of closed views that have not ended yet are made to.
    for (auto& r : retired_) {
      if (waitpid(r.pid, nullptr, WNOHANG) == 0) {
        kill(r.pid, SIGTERM);
        waitpid(r.pid, nullptr, 0);
      }
    }
  }

  std::unique_ptr<WebView> create(const WebViewOptions& options) override {
    auto view = std::make_unique<ProcessWebView>(*this, options, settings_);
    views_.push_back(view.get());
    return view;
  }

  void poll() override {
    if (settings_.windowOrigin && origin() != lastOrigin_)
      for (auto* v : views_) v->sendFrame();
    // A handler may close any view: go by a copy and look each one up.
    auto views = views_;
    for (auto* v : views) {
      if (std::find(views_.begin(), views_.end(), v) == views_.end()) continue;
      v->pump();
      v->deliver();
    }
    reap();
  }

  std::vector<Snapshot> snapshots(const std::string& directory, int timeoutMs) override;
  bool wait(int timeoutMs) override {
    std::vector<pollfd> fds;
    for (auto* v : views_)
      if (v->fd() >= 0) fds.push_back({v->fd(), POLLIN, 0});
    return !fds.empty() && ::poll(fds.data(), fds.size(), timeoutMs) > 0;
  }
  std::vector<ViewState> viewStates() const override {
    std::vector<ViewState> out;
    for (auto* v : views_) out.push_back({v, v->shown(), v->placed() ? v->frame() : Rect{}});
    return out;
  }
  void runScript(WebView& view, const std::string& js, ScriptDone done) override {
    auto it = std::find(views_.begin(), views_.end(), &view);
    if (it == views_.end()) return done(false, "no such view");
    (*it)->runScript(js, std::move(done));
  }

  std::pair<int, int> origin() const {
    if (!settings_.windowOrigin) return {0, 0};
    return settings_.windowOrigin().value_or(std::pair{0, 0});
  }
  // The origin frames are sent from; noted, so a move of the game window is seen.
  std::pair<int, int> frameOrigin() { return lastOrigin_ = origin(); }
  void forget(ProcessWebView* v) { std::erase(views_, v); }
  const std::shared_ptr<Host*>& self() const { return self_; }
  void retire(pid_t pid) {
    if (pid > 0) retired_.push_back({pid, Clock::now() + std::chrono::seconds(3)});
  }

 private:
  struct Retired {
    pid_t pid;
    Clock::time_point killAt;
  };
  // Collects ended helpers; one that has not quit in time is killed.
  void reap() {
    std::erase_if(retired_, [](const Retired& r) {
      if (waitpid(r.pid, nullptr, WNOHANG) != 0) return true;
      if (Clock::now() < r.killAt) return false;
      kill(r.pid, SIGKILL);
      waitpid(r.pid, nullptr, 0);
      return true;
    });
  }

  ProcessWebViewSettings settings_;
  std::shared_ptr<Host*> self_ = std::make_shared<Host*>(this);
  std::vector<ProcessWebView*> views_;
  std::vector<Retired> retired_;
  std::pair<int, int> lastOrigin_{0, 0};
  int snapshotCount_ = 0;
};

ProcessWebView::ProcessWebView(Host& host, const WebViewOptions& options,
                               const ProcessWebViewSettings& s)
    : host_(host.self()) {
  std::string error;
  if (!proc_.start(s.helper, error)) {
    log::warn("webview: {}", error);
    die("the web view helper did not start");
    return;
  }
  Fields create{"create", "ua-suffix=" + options.userAgentSuffix,
                std::string("spinner=") + (options.spinner ? "1" : "0")};
  for (const auto& scheme : options.extraSchemes) create.push_back("scheme=" + scheme);
  if (!s.caFile.empty())
    create.push_back("ca-file=" + std::filesystem::absolute(s.caFile).string());
  if (!s.dataDir.empty())
    create.push_back("data-dir=" + std::filesystem::absolute(s.dataDir).string());
  send(create);
}

ProcessWebView::~ProcessWebView() {
  *alive_ = false;
  if (!quiet_) proc_.send({"destroy"});
  const pid_t pid = proc_.release();
  if (*host_) {
    (*host_)->retire(pid);
    (*host_)->forget(this);
  } else if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

void ProcessWebView::die(const std::string& why) {
  if (quiet_) return;
  quiet_ = true;
  const pid_t pid = proc_.release();
  if (*host_) (*host_)->retire(pid);
  // Once, on the main loop like every event; nothing follows it.
  events_.push_back({"helper-ended", why});
  for (auto& [id, done] : scripts_) events_.push_back({"script-failed", id, why});
}

void ProcessWebView::sendFrame() {
  if (!frame_) return;
  if (!*host_) return;
  auto [ox, oy] = (*host_)->frameOrigin();
  auto px = [](float v) { return static_cast<long>(std::lround(v)); };
  send({"frame", std::to_string(ox + px(frame_->x)), std::to_string(oy + px(frame_->y)),
        std::to_string(std::max(1L, px(frame_->w))), std::to_string(std::max(1L, px(frame_->h)))});
}

void ProcessWebView::pump() {
  if (quiet_) return;
  if (!proc_.flush()) return die("the web view helper stopped");
  std::vector<std::string> lines;
  const bool open = proc_.read(lines);
  for (const auto& line : lines) {
    Fields f = splitFields(line);
    if (f.empty()) continue;
    if ((f[0] == "snapshot" || f[0] == "snapshot-failed") && f.size() >= 2) {
      if (f[0] == "snapshot-failed")
        log::warn("webview: no page snapshot: {}", f.size() > 2 ? f[2] : "");
      if (auto it = snapshots_.find(f[1]); it != snapshots_.end()) it->second = f[0] == "snapshot";
      continue;
    }
    if (f[0] == "fatal" && f.size() >= 2) {
      fatal_ = f[1];  // its end follows; the failure it delivers says why
      continue;
    }
    events_.push_back(std::move(f));
  }
  if (!open) die(fatal_.empty() ? "the web view helper ended" : fatal_);
}

void ProcessWebView::deliver() {
  auto alive = alive_;
  std::vector<Fields> due;
  due.swap(events_);
  for (const auto& e : due) {
    if (!*alive) return;
    handle(e);
  }
}

void ProcessWebView::handle(const Fields& e) {
  const std::string& kind = e[0];
  if (kind == "started" && e.size() >= 2) {
    currentUrl_ = e[1];
    callHandler(onPageStarted, e[1]);
  } else if (kind == "url" && e.size() >= 2) {
    currentUrl_ = e[1];
  } else if (kind == "finished" && e.size() >= 3) {
    currentUrl_ = e[2];
    callHandler(onPageFinished, std::atoi(e[1].c_str()), e[2]);
  } else if (kind == "failed" && e.size() >= 3) {
    callHandler(onLoadFailed, e[1], e[2]);
  } else if (kind == "helper-ended") {  // ours, not the helper's: the view's last event
    callHandler(onLoadFailed, currentUrl_.empty() ? lastLoad_ : currentUrl_, e[1]);
  } else if (kind == "message" && e.size() >= 5) {
    WebMessage m{e[3], e[4], {}, e[2]};
    for (size_t i = 5; i + 1 < e.size(); i += 2) m.args.emplace_back(e[i], e[i + 1]);
    // The page that sent it is the one shown while its handler runs, even
    // when a load of another address has already begun.
    std::string loading = currentUrl_;
    currentUrl_ = e[1];
    auto alive = alive_;
    callHandler(onMessage, m);
    if (*alive && currentUrl_ == e[1]) currentUrl_ = loading;
  } else if ((kind == "script-done" || kind == "script-failed") && e.size() >= 3) {
    auto it = scripts_.find(e[1]);
    if (it == scripts_.end()) return;
    auto done = std::move(it->second);
    scripts_.erase(it);
    done(kind == "script-done", e[2]);
  } else if (kind == "error" && e.size() >= 2) {
    log::warn("webview: the helper refused a command: {}", e[1]);
  }
}

bool ProcessWebView::snapshotAsked(const std::string& file) {
  if (!shown()) return false;
  snapshots_[file] = std::nullopt;
  send({"snapshot", file});
  return !quiet_;
}

std::optional<bool> ProcessWebView::snapshotAnswer(const std::string& file) {
  auto it = snapshots_.find(file);
  if (it == snapshots_.end()) return false;
  if (quiet_ && !it->second) return false;
  std::optional<bool> answer = it->second;
  if (answer) snapshots_.erase(it);
  return answer;
}

std::vector<ProcessWebViewHost::Snapshot> Host::snapshots(const std::string& directory,
                                                          int timeoutMs) {
  struct Asked {
    ProcessWebView* view;
    std::string file;
  };
  std::vector<Asked> asked;
  for (auto* v : views_) {
    std::string file =
        (std::filesystem::path(directory) / ("page-" + std::to_string(++snapshotCount_) + ".png"))
            .string();
    if (v->snapshotAsked(file)) asked.push_back({v, file});
  }
  std::vector<Snapshot> done;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!asked.empty()) {
    for (auto* v : views_) v->pump();
    std::erase_if(asked, [&](const Asked& a) {
      auto answer = a.view->snapshotAnswer(a.file);
      if (!answer) return false;
      if (*answer) done.push_back({a.file, a.view->frame()});
      return true;
    });
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (asked.empty() || left.count() <= 0) break;
    std::vector<pollfd> fds;
    for (const auto& a : asked)
      if (a.view->fd() >= 0) fds.push_back({a.view->fd(), POLLIN, 0});
    if (fds.empty()) break;
    ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
  }
  if (!asked.empty()) log::warn("webview: {} page snapshot(s) did not come in time", asked.size());
  return done;
}
}  // namespace

std::string findWebViewHelper(const std::string& configured) {
  if (!configured.empty()) return configured;
  if (const char* env = std::getenv("TALVORINE_WEBVIEW"); env && *env) return env;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "talvorine-webview";
    if (access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return "talvorine-webview";  // looked up on PATH
}

std::unique_ptr<ProcessWebViewHost> createProcessWebViewHost(ProcessWebViewSettings settings) {
  return std::make_unique<Host>(std::move(settings));
}

}  // namespace tv
