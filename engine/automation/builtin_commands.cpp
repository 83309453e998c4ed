// The automation channel's built-in commands, one handler each, and the
// scene queries they share (resolving names and paths, describing objects,
// screen points). Commands that need frames answer with a step that runs
// after each frame; input goes through the real input routing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/automation/automation.hpp"
#include "engine/scene/ui.hpp"

namespace tv {

using Json = nlohmann::json;
using Reply = Automation::Reply;

namespace {

// The contains() check has to come first: operator[] on a const Json must not be used with a key
// that is absent.
float num(const Json& req, const char* key) {
  if (!req.contains(key) || !req[key].is_number())
    throw AutomationError(std::string("missing number \"") + key + "\"");
  return req[key].get<float>();
}

// Callers pass a null Json for a missing field; it fails is_array() and gets the same message as a
// malformed one.
Vec2 point(const Json& v, const char* what) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    throw AutomationError(std::string("\"") + what + "\" must be [x, y]");
  return {v[0].get<float>(), v[1].get<float>()};
}

// Depth first, the node itself before its children. An inactive child is skipped with all below
// it, but the starting node's own active flag is not looked at.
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
    // A failed stream refuses further reads, so the state is cleared before the second try, with a
    // space in place of the T.
    in.clear();
    in.str(s);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    if (in.fail()) return std::nullopt;
  }
  // Reading stopped after the seconds, so a fraction or Z is ignored: 12:00:05.750Z gives
  // 12:00:05. timegm() takes the fields as UTC, where mktime() would shift them by the local time
  // zone.
  time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

// Returns false only for a 3D object when there is no main camera or the point is not in front of
// it. A point beyond the edges of the screen still counts, so callers that need it inside must
// check.
bool Automation::screenPoint(App& app, const Object& obj, Vec2& out) {
  if (auto* ui = dynamic_cast<const UiNode*>(&obj)) {
    Rect r = ui->screenRect();
    out = {r.x + r.w / 2, r.y + r.h / 2};
    return true;
  }
  Camera* cam = app.scene().mainCamera();
  if (!cam) return false;
  // Without a collider in use, the zero vector stands for the object's own origin in local space.
  Vec3 local = obj.pickable ? (obj.colliderMin + obj.colliderMax) * 0.5f : Vec3{};
  Vec3 s = cam->worldToScreen(obj.worldMatrix().transformPoint(local), app.screenWidth(),
                              app.screenHeight());
  if (s.z <= 0) return false;
  out = {s.x, s.y};
  return true;
}

// "path" wins when both are given. The result is never null: each failure throws, and the message
// becomes the error reply.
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
    // Taking the first of several would make the request act on whichever object the search
    // happened to list first.
    if (all.size() > 1) throw AutomationError("name is not unique: " + name + " (use \"path\")");
    return all.front();
  }
  throw AutomationError("give \"name\" or \"path\"");
}

// Reports the state find, tree and wait share. Keys that do not apply are present as null, so a
// client can tell "not a control" (interactable null) from "disabled" (false).
Json Automation::describe(App& app, const Object* obj) {
  Json j = Json::object();
  j["exists"] = obj != nullptr;
  if (!obj) {
    // An absent object has null here, not false. A wait for {"visible": false} is thus not met by
    // an object that does not exist; {"exists": false} is.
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
    // The node's effective alpha is multiplied by its own colour's: 0.5 and 0.5 report 0.25. At
    // 0.001 or less, as at the end of a fade, it counts as not visible.
    float a = ui->effectiveAlpha();
    if (auto* img = dynamic_cast<const Image*>(ui)) a *= img->color.a;
    if (auto* t = dynamic_cast<const Text*>(ui)) a *= t->color.a;
    j["alpha"] = a;
    visible = active && a > 0.001f;
    Rect r = ui->screenRect();
    j["rect"] = {r.x, r.y, r.w, r.h};
    // A text entry answers for itself; otherwise the search would report some Text found below it.
    // For other nodes, such as a button, the first active Text serves as the label.
    if (auto* e = dynamic_cast<const TextEntry*>(ui))
      j["text"] = e->text();
    else if (const Text* t = firstText(*ui))
      j["text"] = t->text;
    if (dynamic_cast<const Button*>(ui) || dynamic_cast<const Toggle*>(ui) ||
        dynamic_cast<const TextEntry*>(ui) || dynamic_cast<const ScrollView*>(ui))
      j["interactable"] = ui->isInteractable();
    if (auto* tg = dynamic_cast<const Toggle*>(ui)) j["isOn"] = tg->isOn();
  } else {
    // For 3D objects "visible" means active and, for a mesh, with its renderer on. It does not say
    // that the camera sees the object.
    if (auto* m = dynamic_cast<const MeshObject*>(obj)) visible = active && m->rendererEnabled;
    Camera* cam = app.scene().mainCamera();
    const MeshObject* mesh = dynamic_cast<const MeshObject*>(obj);
    // The collider box is preferred and the mesh bounds are the fallback. An object with neither
    // keeps a null rect.
    bool hasBox = obj->pickable || (mesh && mesh->mesh);
    if (cam && hasBox) {
      Vec3 lo = obj->pickable ? obj->colliderMin : mesh->mesh->boundsMin;
      Vec3 hi = obj->pickable ? obj->colliderMax : mesh->mesh->boundsMax;
      Mat4 w = obj->worldMatrix();
      float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
      bool front = true;
      // The three bits of i pick the corner: i = 5 is binary 101, so hi.x, lo.y, hi.z. All eight
      // are projected because rotation and perspective can make any of them the outermost on
      // screen.
      for (int i = 0; i < 8; ++i) {
        Vec3 c{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
        Vec3 s = cam->worldToScreen(w.transformPoint(c), app.screenWidth(), app.screenHeight());
        // One corner that is not in front of the camera is enough to leave rect null, as its
        // projection would spoil the minimum and maximum.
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

// depth is the number of levels below this node: 0 gives an empty "children", 1 its direct
// children. A negative depth only moves further from 0, so it means no limit.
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

// Only the keys in want are compared, and one missing from have is a mismatch. An empty want
// matches everything, an absent object included.
bool matches(const Json& have, const Json& want) {
  for (auto& [k, v] : want.items()) {
    if (!have.contains(k)) return false;
    const Json& h = have[k];
    // The tolerance is needed because floats widen to double: 0.3f arrives as about 0.30000001 and
    // would not equal 0.3. It applies to top-level numbers only; arrays such as rect are compared
    // exactly.
    if (v.is_number() && h.is_number()) {
      if (std::fabs(v.get<double>() - h.get<double>()) > 1e-3) return false;
    } else if (h != v) {
      return false;
    }
  }
  return true;
}

// --- shared by the commands ---------------------------------------------------

// The length of a frame that a number of seconds is counted in: the fixed
// step headless, a nominal 60 Hz in a window.
float frameStep(const App& app) {
  return app.config().headless ? FrameClock::kHeadlessStep : 1.0f / 60.0f;
}

Json frameField(App& app) {
  return Json{{"frame", app.clock().frame()}};
}

// Answers with the frame number after the frame that applies what was pushed.
Reply afterOneFrame() {
  return Reply::after([](App& a) -> std::optional<Json> { return frameField(a); });
}

void touch(App& app, InputEvent::Type type, Vec2 p) {
  app.input().pushTouch(type, p);
}

// --- step: runs frames -------------------------------------------------------

int stepFrames(const Json& req, float dt) {
  // "frames" wins over "seconds" when both are given.
  if (req.contains("frames")) {
    if (!req["frames"].is_number_integer() || req["frames"].get<int64_t>() < 0)
      throw AutomationError("\"frames\" must be a whole number >= 0");
    // The limit is applied while the value is still 64 bits wide, so the cast to int cannot
    // overflow.
    return static_cast<int>(std::min<int64_t>(req["frames"].get<int64_t>(), 10'000'000));
  }
  if (req.contains("seconds")) {
    float s = num(req, "seconds");
    if (s < 0 || s > 1e6f) throw AutomationError("\"seconds\" out of range");
    // Part of a frame counts as a whole one: 0.02 s at 1/60 s is 1.2, so 2 frames. The small slack
    // absorbs rounding: a quotient of 30.00001 stays 30 where plain ceil would give 31.
    return static_cast<int>(std::ceil(s / dt - 1e-4f));
  }
  throw AutomationError("give \"frames\" or \"seconds\"");
}

Json stepDone(App& app) {
  return Json{{"frame", app.clock().frame()}, {"time", app.clock().time()}};
}

Reply stepCommand(const Json& req, App& app) {
  int frames = stepFrames(req, frameStep(app));
  // A pending step first runs after a frame, so zero frames must be answered here.
  if (frames == 0) return stepDone(app);
  if (!req.contains("frames") && !app.config().headless) {
    // Real time: frames vary in length, so run until the time has passed.
    double until = app.clock().time() + num(req, "seconds") - 1e-6;
    // The end time is fixed when the request arrives; its slack of a microsecond keeps rounding in
    // the clock from costing an extra frame.
    return Reply::after([until](App& a) -> std::optional<Json> {
      if (a.clock().time() < until) return std::nullopt;
      return stepDone(a);
    });
  }
  // The lambda is mutable so the count lasts between calls. With 3 frames, left goes to 2, then 1,
  // then 0, and the reply follows the third frame.
  return Reply::after([left = frames](App& a) mutable -> std::optional<Json> {
    if (--left > 0) return std::nullopt;
    return stepDone(a);
  });
}

// --- wait: until an object matches -------------------------------------------

Reply waitCommand(const Json& req, App& app) {
  if (!req.contains("state") || !req["state"].is_object())
    throw AutomationError("\"state\" must be an object of fields to match");
  Json want = req["state"];
  float timeout = req.contains("timeout") ? num(req, "timeout") : 10.0f;
  // The fields of the object now; an object not (yet) there reads as absent.
  auto check = [target = req, want](App& a, Json& last) {
    Object* o = nullptr;
    try {
      // A name that several objects share throws here too, so it also reads as absent until only
      // one is left.
      o = Automation::resolve(a, target);
    } catch (const AutomationError&) {
      o = nullptr;
    }
    last = Automation::describe(a, o);
    return matches(last, want);
  };
  // Names must make sense now, even if the object is not there yet.
  if (!req.contains("name") && !req.contains("path"))
    throw AutomationError("give \"name\" or \"path\"");
  Json last;
  // A state that already holds is answered at once, without running a frame.
  if (check(app, last)) return Json{{"frame", app.clock().frame()}, {"object", last}};
  // The deadline is in the app's frame clock, the one step counts in, not in the wall clock that
  // the clock command sets.
  double deadline = app.clock().time() + timeout;
  return Reply::after([check, deadline](App& a) -> std::optional<Json> {
    Json l;
    // Checked before the deadline, so a match in the very last frame still succeeds. The timeout
    // error carries the last fields seen.
    if (check(a, l)) return Json{{"frame", a.clock().frame()}, {"object", l}};
    if (a.clock().time() >= deadline - 1e-6)
      throw AutomationError("timed out; last state: " + l.dump());
    return std::nullopt;
  });
}

// --- find, tree: what the scene holds ----------------------------------------

Reply findCommand(const Json& req, App& app) {
  Object* o = nullptr;
  try {
    o = Automation::resolve(app, req);
  } catch (const AutomationError&) {
    // An unknown name is an error; a name that simply is not there yet is
    // reported as not existing only for paths.
    if (!req.contains("path")) throw;
  }
  // After a failed path o is still null, and describe() answers with "exists": false.
  return Automation::describe(app, o);
}

// A depth that is missing or not a whole number falls back to -1, the whole subtree. Without a
// name or path the tree starts at the scene's root.
Reply treeCommand(const Json& req, App& app) {
  int depth =
      req.contains("depth") && req["depth"].is_number_integer() ? req["depth"].get<int>() : -1;
  const Object* o = (req.contains("name") || req.contains("path")) ? Automation::resolve(app, req)
                                                                   : &app.scene().root();
  return Json{{"tree", tree(app, *o, depth)}};
}

// --- input: tap, pointer, drag, type, key, app -------------------------------

Reply tapCommand(const Json& req, App& app) {
  Vec2 p;
  // One coordinate is enough to choose this branch; num() then reports the other as missing, where
  // falling through would ask for a name.
  if (req.contains("x") || req.contains("y")) {
    p = {num(req, "x"), num(req, "y")};
  } else {
    Object* o = Automation::resolve(app, req);
    if (!o->activeInHierarchy()) throw AutomationError("object is not active: " + o->name());
    if (!Automation::screenPoint(app, *o, p))
      throw AutomationError("object is not on screen: " + o->name());
  }
  touch(app, InputEvent::Type::TouchDown, p);
  // Down in the first frame, up in the second, as a finger would.
  return Reply::after([p, lifted = false](App& a) mutable -> std::optional<Json> {
    // The press was queued by the command itself, so the first frame handles it. This call then
    // queues the lift for the second frame, and the next call replies once that has run.
    if (!lifted) {
      lifted = true;
      touch(a, InputEvent::Type::TouchUp, p);
      return std::nullopt;
    }
    return Json{{"x", p.x}, {"y", p.y}, {"frame", a.clock().frame()}};
  });
}

// Each request is one event and one frame, so a client can build a gesture step by step and look
// at the scene in between.
Reply pointerCommand(const Json& req, App& app) {
  std::string action = req.value("action", "");
  Vec2 p{num(req, "x"), num(req, "y")};
  if (action == "down")
    touch(app, InputEvent::Type::TouchDown, p);
  else if (action == "move")
    touch(app, InputEvent::Type::TouchMove, p);
  else if (action == "up")
    touch(app, InputEvent::Type::TouchUp, p);
  else
    throw AutomationError("\"action\" must be down, move or up");
  return afterOneFrame();
}

Reply dragCommand(const Json& req, App& app) {
  Vec2 from = point(req.value("from", Json()), "from");
  Vec2 to = point(req.value("to", Json()), "to");
  float seconds = req.contains("seconds") ? num(req, "seconds") : 0.25f;
  // At least two moves, however short the time. The default 0.25 s at 1/60 s a frame makes about
  // 15.
  int frames = std::max(2, static_cast<int>(std::ceil(seconds / frameStep(app))));
  touch(app, InputEvent::Type::TouchDown, from);
  // One move a frame along the line, then the lift, then the reply.
  return Reply::after([k = 0, frames, from, to](App& a) mutable -> std::optional<Json> {
    // With frames = 2: k = 1 moves to the midpoint, k = 2 to the end, k = 3 lifts there and k = 4
    // replies. A drag thus takes frames + 2 frames, and the lift comes a frame after the last
    // move.
    ++k;
    if (k <= frames) {
      float f = static_cast<float>(k) / static_cast<float>(frames);
      touch(a, InputEvent::Type::TouchMove, from + (to - from) * f);
      return std::nullopt;
    }
    if (k == frames + 1) {
      touch(a, InputEvent::Type::TouchUp, to);
      return std::nullopt;
    }
    return frameField(a);
  });
}

Reply typeCommand(const Json& req, App& app) {
  Object* o = Automation::resolve(app, req);
  auto* entry = dynamic_cast<TextEntry*>(o);
  if (!entry) throw AutomationError("not a text entry: " + o->name());
  if (!req.contains("text") || !req["text"].is_string())
    throw AutomationError("\"text\" must be a string");
  // The text goes straight to the entry and not through the input queue, so these checks stand in
  // for what the routing would refuse, and the reply needs no frame.
  if (!entry->interactable || !entry->activeInHierarchy())
    throw AutomationError("text entry is not interactable");
  entry->type(req["text"].get<std::string>());
  return Json{{"text", entry->text()}};
}

Reply keyCommand(const Json& req, App& app) {
  // "escape" and "back" are two names for the same key event.
  static const std::pair<const char*, Key> kKeys[] = {{"back", Key::Back},
                                                      {"enter", Key::Enter},
                                                      {"backspace", Key::Backspace},
                                                      {"escape", Key::Back}};
  // Here "name" is the key's name, not an object's as in the other commands.
  std::string name = req.value("name", "");
  auto it = std::find_if(std::begin(kKeys), std::end(kKeys),
                         [&](const auto& k) { return name == k.first; });
  if (it == std::end(kKeys))
    throw AutomationError("unknown key: " + name + " (back, enter, backspace, escape)");
  InputEvent e;
  e.type = InputEvent::Type::Key;
  e.key = it->second;
  app.input().push(e);
  return afterOneFrame();
}

Reply appCommand(const Json& req, App& app) {
  static const std::pair<const char*, InputEvent::Type> kEvents[] = {
      {"pause", InputEvent::Type::Pause},
      {"resume", InputEvent::Type::Resume},
      {"quit", InputEvent::Type::Quit}};
  std::string ev = req.value("event", "");
  auto it = std::find_if(std::begin(kEvents), std::end(kEvents),
                         [&](const auto& k) { return ev == k.first; });
  if (it == std::end(kEvents)) throw AutomationError("\"event\" must be pause, resume or quit");
  InputEvent e;
  e.type = it->second;
  // Queued like any other input, so the event takes effect in the next frame and the reply comes
  // after it.
  app.input().push(e);
  return afterOneFrame();
}

// --- clock, state, screenshot, perf, quit ------------------------------------

Reply clockCommand(const Json& req, App& app) {
  if (req.contains("set")) {
    if (!req["set"].is_string()) throw AutomationError("\"set\" must be an ISO 8601 UTC time");
    auto t = parseIsoUtc(req["set"].get<std::string>());
    if (!t) throw AutomationError("cannot read time: " + req["set"].get<std::string>());
    app.wallClock().set(*t);
  } else if (req.contains("advance")) {
    float s = num(req, "advance");
    // The seconds may be fractional, and a negative number moves the clock back.
    app.wallClock().shift(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(s)));
  } else {
    throw AutomationError("give \"set\" or \"advance\"");
  }
  auto now = std::chrono::system_clock::to_time_t(app.wallClock().now());
  std::tm tm{};
  // UTC, to agree with the Z written below and with the form "set" reads. Fractions of a second
  // are not shown.
  gmtime_r(&now, &tm);
  std::ostringstream os;
  os << std::put_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
  return Json{{"now", os.str()}};
}

Reply stateCommand(const Json&, App& app) {
  // Without a game the fields are empty, and the reply is just the id and ok.
  return app.game() ? app.game()->state() : Json::object();
}

Reply screenshotCommand(const Json& req, App& app) {
  if (!req.contains("file") || !req["file"].is_string())
    throw AutomationError("\"file\" must be a path");
  std::string err;
  if (!app.screenshot(req["file"].get<std::string>(), err)) throw AutomationError(err);
  return Json{{"file", req["file"]}};
}

// Figures of the last frames: what the frame work took, in milliseconds.
Reply perfCommand(const Json& req, App& app) {
  size_t n = static_cast<size_t>(req.value("frames", 600));
  const auto& all = app.frameDurations();
  // Copies the last n durations, or all when there are fewer, as the sort below must not reorder
  // the app's own record.
  std::vector<double> d(all.end() - static_cast<long>(std::min(n, all.size())), all.end());
  std::sort(d.begin(), d.end());
  // Takes the value at index f * size of the sorted list, with no interpolation, and turns seconds
  // into milliseconds. Of 600 frames the median is index 300 and p99 index 594. With no frames yet
  // it gives 0.
  auto q = [&](double f) {
    return d.empty()
               ? 0.0
               : d[std::min(d.size() - 1, static_cast<size_t>(f * static_cast<double>(d.size())))] *
                     1000;
  };
  return Json{{"frames", d.size()},
              {"medianMs", q(0.5)},
              {"p99Ms", q(0.99)},
              {"maxMs", d.empty() ? 0.0 : d.back() * 1000}};
}

Reply quitCommand(const Json&, App& app) {
  // Only sets the request, so this reply is still written; poll() then returns without taking
  // further lines.
  app.requestQuit();
  return Json::object();
}

}  // namespace

void addBuiltinCommands(Automation& automation) {
  // Each handler has the same plain signature, so a new built-in needs a function and a row here.
  // The pointers turn into Command objects when registered.
  const std::pair<const char*, Reply (*)(const Json&, App&)> commands[] = {
      {"step", stepCommand},
      {"wait", waitCommand},
      {"find", findCommand},
      {"tree", treeCommand},
      {"tap", tapCommand},
      {"pointer", pointerCommand},
      {"drag", dragCommand},
      {"type", typeCommand},
      {"key", keyCommand},
      {"app", appCommand},
      {"clock", clockCommand},
      {"state", stateCommand},
      {"screenshot", screenshotCommand},
      {"perf", perfCommand},
      {"quit", quitCommand}};
  for (const auto& [name, cmd] : commands) automation.registerCommand(name, cmd);
  // Comes after the table, so a service command with the same name as one above would replace it.
  addServiceCommands(automation);
}

}  // namespace tv
