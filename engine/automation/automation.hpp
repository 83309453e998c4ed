#pragma once
// The automation channel: one JSON request per line in, one JSON reply per
// line out, over standard input/output or a Unix socket. Commands that need
// frames (step, wait, tap, drag, ...) run over the following frames; the
// next request is read only when the current one has replied, so replies
// come in request order. The game adds commands of its own (state, pole).
//
// A request is {"cmd": ..., "id": ...}; a reply echoes the id and carries
// "ok": true with its fields, or "ok": false with "error". Bad input never
// ends the app.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/math.hpp"

namespace tv {

class App;
class Object;

class Automation {
 public:
  using Json = nlohmann::json;
  // Runs to its end in one go; returns the reply fields (without id/ok) or
  // throws AutomationError.
  using Command = std::function<Json(const Json& request, App& app)>;

  // "stdio" or "unix:PATH". None with error on a bad channel name or socket failure.
  static std::unique_ptr<Automation> open(const std::string& channel, std::string& error);
  virtual ~Automation();

  void registerCommand(const std::string& name, Command cmd);

  // Handles requests that have arrived; with block, waits for one when none
  // has. Returns false once the input is closed for good (stdin at its end).
  bool poll(App& app, bool block);
  // True while a multi-frame command is running.
  bool busy() const { return pending_ != nullptr; }
  // Advances the running command after a frame; replies when it is done.
  void afterFrame(App& app);

  // Handles one request line now; for tests and the transports. Multi-frame
  // commands become pending.
  void handleLine(const std::string& line, App& app);

  // Screen pixel of an object: the centre of a UI rect, or the projected
  // centre of a 3D object's collider (else its position).
  static bool screenPoint(App& app, const Object& obj, Vec2& out);
  // Object by "name" (unique) or "path" in a request; throws AutomationError.
  static Object* resolve(App& app, const Json& request);
  static Json describe(App& app, const Object* obj);

  class Transport;

 protected:
  explicit Automation(std::unique_ptr<Transport> t);

 private:
  struct Pending;
  void reply(const Json& id, Json body);
  void fail(const Json& id, const std::string& error);
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Pending> pending_;
  std::map<std::string, Command> commands_;
};

struct AutomationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tv
