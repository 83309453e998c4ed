#include "engine/automation/automation.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "engine/scene/ui.hpp"

namespace tv {

using Json = nlohmann::json;

// --- Transports -------------------------------------------------------------
// A reader thread collects lines; the main thread takes them and writes
// replies. The queue is the only shared state.

class Automation::Transport {
 public:
  virtual ~Transport() = default;
  std::optional<std::string> take(bool block) {
    std::unique_lock lock(mu_);
    if (block) cv_.wait(lock, [&] { return !lines_.empty() || ended_; });
    if (lines_.empty()) return std::nullopt;
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_ && lines_.empty();
  }
  virtual void write(const std::string& line) = 0;

 protected:
  void push(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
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
  void write(const std::string& line) override { std::cout << line << '\n' << std::flush; }

 private:
  std::thread reader_;
};

// Serves one client at a time; a closed client makes way for the next.
class UnixTransport final : public Automation::Transport {
 public:
  UnixTransport(int listenFd, std::string path) : listen_(listenFd), path_(std::move(path)) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    reader_ = std::thread([this] { serve(); });
  }
  ~UnixTransport() override {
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
  void write(const std::string& line) override {
    std::lock_guard lock(fdMu_);
    if (client_ < 0) return;
    std::string out = line + "\n";
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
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
      std::string buf;
      char chunk[4096];
      while (!stop_) {
        pollfd cf[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(cf, 2, -1) <= 0) continue;
        if (cf[1].revents) break;
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
          push(buf.substr(0, nl));
          buf.erase(0, nl + 1);
        }
        if (buf.size() > (1u << 20)) buf.clear();  // an endless line is dropped
      }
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

}  // namespace

// --- Pending multi-frame commands ---------------------------------------------

struct Automation::Pending {
  Json id;
  // Called after each frame; returns true when done, with the reply in out
  // (or an error text in err).
  std::function<bool(App&, Json& out, std::string& err)> step;
};

std::unique_ptr<Automation> Automation::open(const std::string& channel, std::string& error) {
  if (channel == "stdio")
    return std::unique_ptr<Automation>(new Automation(std::make_unique<StdioTransport>()));
  if (channel.rfind("unix:", 0) == 0) {
    std::string path = channel.substr(5);
    sockaddr_un addr{};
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
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      error = "cannot listen on " + path + ": " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<Automation>(new Automation(std::make_unique<UnixTransport>(fd, path)));
  }
  error = "unknown automation channel '" + channel + "' (use stdio or unix:PATH)";
  return nullptr;
}

Automation::Automation(std::unique_ptr<Transport> t) : transport_(std::move(t)) {}
Automation::~Automation() = default;

void Automation::registerCommand(const std::string& name, Command cmd) {
  commands_[name] = std::move(cmd);
}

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

bool Automation::poll(App& app, bool block) {
  while (!pending_) {
    auto line = transport_->take(block);
    if (!line) return !transport_->ended();
    block = false;
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    handleLine(*line, app);
    if (app.quitRequested()) return true;
  }
  return true;
}

void Automation::afterFrame(App& app) {
  if (!pending_) return;
  Json out = Json::object();
  std::string err;
  bool done = false;
  try {
    done = pending_->step(app, out, err);
  } catch (const std::exception& e) {
    done = true;
    err = e.what();
  }
  if (!done) return;
  auto p = std::move(pending_);
  if (err.empty())
    reply(p->id, std::move(out));
  else
    fail(p->id, err);
}

// --- Helpers ------------------------------------------------------------------

namespace {

float num(const Json& req, const char* key) {
  if (!req.contains(key) || !req[key].is_number())
    throw AutomationError(std::string("missing number \"") + key + "\"");
  return req[key].get<float>();
}

Vec2 point(const Json& v, const char* what) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    throw AutomationError(std::string("\"") + what + "\" must be [x, y]");
  return {v[0].get<float>(), v[1].get<float>()};
}

const Text* firstText(const Object& o) {
  if (auto* t = dynamic_cast<const Text*>(&o)) return t;
  for (const auto& c : o.children())
    if (c->activeSelf())
      if (const Text* t = firstText(*c)) return t;
  return nullptr;
}

// Chrono from "YYYY-MM-DDTHH:MM:SS[.fff][Z]" (UTC).
std::optional<std::chrono::system_clock::time_point> parseIsoUtc(const std::string& s) {
  std::tm tm{};
  std::istringstream in(s);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) {
    in.clear();
    in.str(s);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    if (in.fail()) return std::nullopt;
  }
  time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

bool Automation::screenPoint(App& app, const Object& obj, Vec2& out) {
  if (auto* ui = dynamic_cast<const UiNode*>(&obj)) {
    Rect r = ui->screenRect();
    out = {r.x + r.w / 2, r.y + r.h / 2};
    return true;
  }
  Camera* cam = app.scene().mainCamera();
  if (!cam) return false;
  Vec3 local = obj.pickable ? (obj.colliderMin + obj.colliderMax) * 0.5f : Vec3{};
  Vec3 s = cam->worldToScreen(obj.worldMatrix().transformPoint(local), app.screenWidth(),
                              app.screenHeight());
  if (s.z <= 0) return false;
  out = {s.x, s.y};
  return true;
}

Object* Automation::resolve(App& app, const Json& req) {
  if (req.contains("path")) {
    if (!req["path"].is_string()) throw AutomationError("\"path\" must be a string");
    Object* o = app.scene().findPath(req["path"].get<std::string>());
    if (!o) throw AutomationError("unknown path: " + req["path"].get<std::string>());
    return o;
  }
  if (req.contains("name")) {
    if (!req["name"].is_string()) throw AutomationError("\"name\" must be a string");
    std::string name = req["name"].get<std::string>();
    auto all = app.scene().findAllNamed(name);
    if (all.empty()) throw AutomationError("unknown name: " + name);
    if (all.size() > 1) throw AutomationError("name is not unique: " + name + " (use \"path\")");
    return all.front();
  }
  throw AutomationError("give \"name\" or \"path\"");
}

Json Automation::describe(App& app, const Object* obj) {
  Json j = Json::object();
  j["exists"] = obj != nullptr;
  if (!obj) {
    for (const char* k : {"active", "visible", "interactable", "text", "alpha", "rect"})
      j[k] = nullptr;
    return j;
  }
  bool active = obj->activeInHierarchy();
  j["active"] = active;
  j["interactable"] = nullptr;
  j["text"] = nullptr;
  j["alpha"] = nullptr;
  j["rect"] = nullptr;
  bool visible = active;
  if (auto* ui = dynamic_cast<const UiNode*>(obj)) {
    float a = ui->effectiveAlpha();
    if (auto* img = dynamic_cast<const Image*>(ui)) a *= img->color.a;
    if (auto* t = dynamic_cast<const Text*>(ui)) a *= t->color.a;
    j["alpha"] = a;
    visible = active && a > 0.001f;
    Rect r = ui->screenRect();
    j["rect"] = {r.x, r.y, r.w, r.h};
    if (auto* e = dynamic_cast<const TextEntry*>(ui))
      j["text"] = e->text();
    else if (const Text* t = firstText(*ui))
      j["text"] = t->text;
    if (dynamic_cast<const Button*>(ui) || dynamic_cast<const Toggle*>(ui) ||
        dynamic_cast<const TextEntry*>(ui) || dynamic_cast<const ScrollView*>(ui))
      j["interactable"] = ui->isInteractable();
    if (auto* tg = dynamic_cast<const Toggle*>(ui)) j["isOn"] = tg->isOn();
  } else {
    if (auto* m = dynamic_cast<const MeshObject*>(obj)) visible = active && m->rendererEnabled;
    Camera* cam = app.scene().mainCamera();
    const MeshObject* mesh = dynamic_cast<const MeshObject*>(obj);
    bool hasBox = obj->pickable || (mesh && mesh->mesh);
    if (cam && hasBox) {
      Vec3 lo = obj->pickable ? obj->colliderMin : mesh->mesh->boundsMin;
      Vec3 hi = obj->pickable ? obj->colliderMax : mesh->mesh->boundsMax;
      Mat4 w = obj->worldMatrix();
      float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
      bool front = true;
      for (int i = 0; i < 8; ++i) {
        Vec3 c{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
        Vec3 s = cam->worldToScreen(w.transformPoint(c), app.screenWidth(), app.screenHeight());
        if (s.z <= 0) front = false;
        x0 = std::min(x0, s.x), y0 = std::min(y0, s.y), x1 = std::max(x1, s.x),
        y1 = std::max(y1, s.y);
      }
      if (front) j["rect"] = {x0, y0, x1 - x0, y1 - y0};
    }
  }
  j["visible"] = visible;
  return j;
}

namespace {

Json tree(App& app, const Object& o, int depth) {
  Json j = Automation::describe(app, &o);
  j.erase("exists");
  j["name"] = o.name();
  j["path"] = o.path();
  j["kind"] = std::string(o.kind());
  Json kids = Json::array();
  if (depth != 0)
    for (const auto& c : o.children())
      if (!c->destroyPending()) kids.push_back(tree(app, *c, depth - 1));
  j["children"] = std::move(kids);
  return j;
}

bool matches(const Json& have, const Json& want) {
  for (auto& [k, v] : want.items()) {
    if (!have.contains(k)) return false;
    const Json& h = have[k];
    if (v.is_number() && h.is_number()) {
      if (std::fabs(v.get<double>() - h.get<double>()) > 1e-3) return false;
    } else if (h != v) {
      return false;
    }
  }
  return true;
}

}  // namespace

// --- Commands -----------------------------------------------------------------

void Automation::handleLine(const std::string& line, App& app) {
  Json req;
  try {
    req = Json::parse(line);
  } catch (const std::exception& e) {
    fail(nullptr, std::string("malformed JSON: ") + e.what());
    return;
  }
  Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
  if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
    fail(id, "a request is an object with a string \"cmd\"");
    return;
  }
  const std::string cmd = req["cmd"].get<std::string>();
  const float dt = app.config().headless ? FrameClock::kHeadlessStep : 1.0f / 60.0f;
  auto pend = [&](std::function<bool(App&, Json&, std::string&)> step) {
    pending_ = std::make_unique<Pending>(Pending{id, std::move(step)});
  };
  auto touch = [&](InputEvent::Type type, Vec2 p) { app.input().pushTouch(type, p); };

  try {
    if (auto it = commands_.find(cmd); it != commands_.end()) {
      reply(id, it->second(req, app));
    } else if (cmd == "step") {
      int frames;
      if (req.contains("frames")) {
        if (!req["frames"].is_number_integer() || req["frames"].get<int64_t>() < 0)
          throw AutomationError("\"frames\" must be a whole number >= 0");
        frames = static_cast<int>(std::min<int64_t>(req["frames"].get<int64_t>(), 10'000'000));
      } else if (req.contains("seconds")) {
        float s = num(req, "seconds");
        if (s < 0 || s > 1e6f) throw AutomationError("\"seconds\" out of range");
        frames = static_cast<int>(std::ceil(s / dt - 1e-4f));
      } else {
        throw AutomationError("give \"frames\" or \"seconds\"");
      }
      auto left = std::make_shared<int>(frames);
      auto done = [](App& a, Json& out) {
        out = {{"frame", a.clock().frame()}, {"time", a.clock().time()}};
      };
      if (frames == 0) {
        Json out;
        done(app, out);
        reply(id, out);
        return;
      }
      if (!req.contains("frames") && !app.config().headless) {
        // Real time: frames vary in length, so run until the time has passed.
        double until = app.clock().time() + num(req, "seconds") - 1e-6;
        pend([until, done](App& a, Json& out, std::string&) {
          if (a.clock().time() < until) return false;
          done(a, out);
          return true;
        });
        return;
      }
      pend([left, done](App& a, Json& out, std::string&) {
        if (--*left > 0) return false;
        done(a, out);
        return true;
      });
    } else if (cmd == "wait") {
      if (!req.contains("state") || !req["state"].is_object())
        throw AutomationError("\"state\" must be an object of fields to match");
      Json want = req["state"];
      float timeout = req.contains("timeout") ? num(req, "timeout") : 10.0f;
      Json target = req;
      auto check = [target, want](App& a, Json& last) {
        Object* o = nullptr;
        try {
          o = resolve(a, target);
        } catch (const AutomationError&) {
          o = nullptr;
        }
        last = describe(a, o);
        return matches(last, want);
      };
      Json last;
      // Names must make sense now, even if the object is not there yet.
      if (!req.contains("name") && !req.contains("path"))
        throw AutomationError("give \"name\" or \"path\"");
      if (check(app, last)) {
        reply(id, {{"frame", app.clock().frame()}, {"object", last}});
        return;
      }
      double deadline = app.clock().time() + timeout;
      pend([check, deadline](App& a, Json& out, std::string& err) {
        Json l;
        if (check(a, l)) {
          out = {{"frame", a.clock().frame()}, {"object", l}};
          return true;
        }
        if (a.clock().time() >= deadline - 1e-6) {
          err = "timed out; last state: " + l.dump();
          return true;
        }
        return false;
      });
    } else if (cmd == "find") {
      Object* o = nullptr;
      try {
        o = resolve(app, req);
      } catch (const AutomationError& e) {
        // An unknown name is an error; a name that simply is not there yet is
        // reported as not existing only for paths.
        if (!req.contains("path")) throw;
      }
      reply(id, describe(app, o));
    } else if (cmd == "tree") {
      int depth =
          req.contains("depth") && req["depth"].is_number_integer() ? req["depth"].get<int>() : -1;
      const Object* o =
          (req.contains("name") || req.contains("path")) ? resolve(app, req) : &app.scene().root();
      reply(id, {{"tree", tree(app, *o, depth)}});
    } else if (cmd == "tap") {
      Vec2 p;
      if (req.contains("x") || req.contains("y")) {
        p = {num(req, "x"), num(req, "y")};
      } else {
        Object* o = resolve(app, req);
        if (!o->activeInHierarchy()) throw AutomationError("object is not active: " + o->name());
        if (!screenPoint(app, *o, p))
          throw AutomationError("object is not on screen: " + o->name());
      }
      touch(InputEvent::Type::TouchDown, p);
      auto phase = std::make_shared<int>(0);
      pend([phase, p](App& a, Json& out, std::string&) {
        if ((*phase)++ == 0) {
          a.input().pushTouch(InputEvent::Type::TouchUp, p);
          return false;
        }
        out = {{"x", p.x}, {"y", p.y}, {"frame", a.clock().frame()}};
        return true;
      });
    } else if (cmd == "pointer") {
      std::string action = req.value("action", "");
      Vec2 p{num(req, "x"), num(req, "y")};
      if (action == "down")
        touch(InputEvent::Type::TouchDown, p);
      else if (action == "move")
        touch(InputEvent::Type::TouchMove, p);
      else if (action == "up")
        touch(InputEvent::Type::TouchUp, p);
      else
        throw AutomationError("\"action\" must be down, move or up");
      pend([](App& a, Json& out, std::string&) {
        out = {{"frame", a.clock().frame()}};
        return true;
      });
    } else if (cmd == "drag") {
      Vec2 from = point(req.value("from", Json()), "from");
      Vec2 to = point(req.value("to", Json()), "to");
      float seconds = req.contains("seconds") ? num(req, "seconds") : 0.25f;
      int frames = std::max(2, static_cast<int>(std::ceil(seconds / dt)));
      touch(InputEvent::Type::TouchDown, from);
      auto i = std::make_shared<int>(0);
      pend([i, frames, from, to](App& a, Json& out, std::string&) {
        int k = ++*i;
        if (k <= frames) {
          float f = static_cast<float>(k) / static_cast<float>(frames);
          a.input().pushTouch(InputEvent::Type::TouchMove, from + (to - from) * f);
          return false;
        }
        if (k == frames + 1) {
          a.input().pushTouch(InputEvent::Type::TouchUp, to);
          return false;
        }
        out = {{"frame", a.clock().frame()}};
        return true;
      });
    } else if (cmd == "type") {
      Object* o = resolve(app, req);
      auto* entry = dynamic_cast<TextEntry*>(o);
      if (!entry) throw AutomationError("not a text entry: " + o->name());
      if (!req.contains("text") || !req["text"].is_string())
        throw AutomationError("\"text\" must be a string");
      if (!entry->interactable || !entry->activeInHierarchy())
        throw AutomationError("text entry is not interactable");
      entry->type(req["text"].get<std::string>());
      reply(id, {{"text", entry->text()}});
    } else if (cmd == "key") {
      std::string name = req.value("name", "");
      InputEvent e;
      e.type = InputEvent::Type::Key;
      if (name == "back")
        e.key = Key::Back;
      else if (name == "enter")
        e.key = Key::Enter;
      else if (name == "backspace")
        e.key = Key::Backspace;
      else if (name == "escape")
        e.key = Key::Back;
      else
        throw AutomationError("unknown key: " + name + " (back, enter, backspace, escape)");
      app.input().push(e);
      pend([](App& a, Json& out, std::string&) {
        out = {{"frame", a.clock().frame()}};
        return true;
      });
    } else if (cmd == "app") {
      std::string ev = req.value("event", "");
      InputEvent e;
      if (ev == "pause")
        e.type = InputEvent::Type::Pause;
      else if (ev == "resume")
        e.type = InputEvent::Type::Resume;
      else if (ev == "quit")
        e.type = InputEvent::Type::Quit;
      else
        throw AutomationError("\"event\" must be pause, resume or quit");
      app.input().push(e);
      pend([](App& a, Json& out, std::string&) {
        out = {{"frame", a.clock().frame()}};
        return true;
      });
    } else if (cmd == "clock") {
      if (req.contains("set")) {
        if (!req["set"].is_string()) throw AutomationError("\"set\" must be an ISO 8601 UTC time");
        auto t = parseIsoUtc(req["set"].get<std::string>());
        if (!t) throw AutomationError("cannot read time: " + req["set"].get<std::string>());
        app.wallClock().set(*t);
      } else if (req.contains("advance")) {
        float s = num(req, "advance");
        app.wallClock().shift(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(s)));
      } else {
        throw AutomationError("give \"set\" or \"advance\"");
      }
      auto now = std::chrono::system_clock::to_time_t(app.wallClock().now());
      std::tm tm{};
      gmtime_r(&now, &tm);
      std::ostringstream os;
      os << std::put_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
      reply(id, {{"now", os.str()}});
    } else if (cmd == "state") {
      reply(id, app.game() ? app.game()->state() : Json::object());
    } else if (cmd == "screenshot") {
      if (!req.contains("file") || !req["file"].is_string())
        throw AutomationError("\"file\" must be a path");
      std::string err;
      if (!app.screenshot(req["file"].get<std::string>(), err)) throw AutomationError(err);
      reply(id, {{"file", req["file"]}});
    } else if (cmd == "perf") {
      // Figures of the last frames: what the frame work took, in milliseconds.
      size_t n = static_cast<size_t>(req.value("frames", 600));
      const auto& all = app.frameDurations();
      std::vector<double> d(all.end() - static_cast<long>(std::min(n, all.size())), all.end());
      std::sort(d.begin(), d.end());
      auto q = [&](double f) {
        return d.empty() ? 0.0
                         : d[std::min(d.size() - 1,
                                      static_cast<size_t>(f * static_cast<double>(d.size())))] *
                               1000;
      };
      reply(id, {{"frames", d.size()},
                 {"medianMs", q(0.5)},
                 {"p99Ms", q(0.99)},
                 {"maxMs", d.empty() ? 0.0 : d.back() * 1000}});
    } else if (cmd == "quit") {
      reply(id, Json::object());
      app.requestQuit();
    } else {
      throw AutomationError("unknown command: " + cmd);
    }
  } catch (const std::exception& e) {
    pending_.reset();
    fail(id, e.what());
  }
}

}  // namespace tv
