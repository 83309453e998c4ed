#pragma once
// The automation channel: one JSON request per line in, one JSON reply per
// line out, over standard input/output or a Unix socket. Every command, the
// built-in ones (builtin_commands.cpp) and the game's own (state comes from
// Game::state(), pole from the game), is one handler in one table. A handler
// answers at once, or hands back a step that runs after each following frame
// until it answers (step, wait, tap, drag, ...); the next request is read
// only when the current one has replied, so replies come in request order.
//
// A request is {"cmd": ..., "id": ...}; a reply echoes the id and carries
// "ok": true with its fields, or "ok": false with "error". Bad input never
// ends the app.
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

  // Runs after each frame of a command that needs frames: nullopt while it
  // goes on, the reply fields once it is done. Throwing fails the command
  // with the exception's text.
  using Step = std::function<std::optional<Json>(App&)>;

  // What a command answers: its reply fields now, or a step that answers
  // after later frames. A Json converts, so a command that finishes in one
  // go simply returns its fields.
  class Reply {
   public:
    Reply(Json fields) : fields_(std::move(fields)) {}  // implicit: see above
    static Reply after(Step step) {
      Reply r{Json::object()};
      r.step_ = std::move(step);
      return r;
    }
    bool pending() const { return static_cast<bool>(step_); }

   private:
    friend class Automation;
    Json fields_;
    Step step_;
  };

  // Reply fields are without id/ok. Throws AutomationError (any exception)
  // for an error reply.
  using Command = std::function<Reply(const Json& request, App& app)>;

  // "stdio" or "unix:PATH". None with error on a bad channel name or socket failure.
  static std::unique_ptr<Automation> open(const std::string& channel, std::string& error);
  // For tests: requests go in through handleLine(); every reply line goes to sink.
  static std::unique_ptr<Automation> withSink(std::function<void(const std::string&)> sink);
  virtual ~Automation();

  // Adds a command, or replaces the one of that name (built-ins included).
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
  struct Pending {
    Json id;
    Step step;
  };
  void reply(const Json& id, Json body);
  void fail(const Json& id, const std::string& error);
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Pending> pending_;
  std::map<std::string, Command> commands_;
};

struct AutomationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The channel's own commands: step, wait, find, tree, tap, pointer, drag,
// type, key, app, clock, state, screenshot, perf and quit, and those of
// addServiceCommands.
void addBuiltinCommands(Automation& automation);
// The commands on the App's services: ads and opened (service_commands.cpp).
void addServiceCommands(Automation& automation);

}  // namespace tv
