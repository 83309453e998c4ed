#pragma once
// DatabaseMng: the client of the game backend. Each request is a routine that
// posts a form to one script under the backend's path and applies the JSON
// array it gets back to the player record, the current event, the past
// results or the ranking panel's buffers; callers run it to its end. Every
// request goes through one helper (Request); each keeps only its own form and
// its own bookkeeping. The words on the wire are protocol/backend.hpp's.
//
// Depends on the engine's HTTP client (polled by the App each frame), DataMng
// (record and saves), PrefsUtility (the device credential) and ModalMng (the
// "NetworkError" alert). With no server set the backend is off: every request
// ends at once as an empty reply would (nothing applied, no alert).
//
// The device credential: the server issues it in the reply header
// kCredentialHeader of "create"; it is kept enciphered under kCredentialKey
// and sent in that header with every request.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/http/http_client.hpp"
#include "engine/http/http_wait.hpp"
#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/backend/response.hpp"
#include "protocol/backend.hpp"

namespace talvorine {

class DatabaseMng : public tv::RoutineOwner {
 public:
  // The backend host used when none is given on the command line.
  static constexpr const char* kDefaultHost = "backend.talvorine.invalid";
  static constexpr const char* kPath = tvp::backend::kPath;
  static constexpr const char* kCredentialHeader = tvp::backend::kCredentialHeader;
  static constexpr const char* kCredentialKey = "deviceCredential";

  static inline DatabaseMng* mng = nullptr;
  // The holder of the request made last (each request has its own).
  static inline std::shared_ptr<Response> response;
  // Kinds of the failed requests that the open "NetworkError" alert stands
  // for, oldest first, each once; its button repeats the ones that can be.
  static inline std::vector<std::string> failedTypes;
  static void resetStatics();

  DatabaseMng();
  ~DatabaseMng() override;
  DatabaseMng(const DatabaseMng&) = delete;
  DatabaseMng& operator=(const DatabaseMng&) = delete;

  // "https://HOST[:PORT]" (or "HOST[:PORT]") to the origin the client uses;
  // nullopt with *error for anything else (another scheme, a path, ...).
  static std::optional<std::string> ParseServer(std::string_view text, std::string* error);
  // Sets baseUrl from an origin of ParseServer; "" turns the backend off.
  void SetServer(const std::string& origin);
  bool Enabled() const { return !baseUrl.empty(); }

  std::string baseUrl;  // origin + kPath, or "" when off
  int timeOut = 60;     // seconds
  tv::Handle<tv::UiNode> LoadingObj;

  // A request is made: shows the loading indicator and gives it its holder.
  std::shared_ptr<Response> RequestInit(const std::string& type);
  void LoadingObjControl(bool show);
  // Applies the reply's text to the record, the event, the past results and
  // the ranking buffers; sets the holder's Result.
  void DataProcessing(Response& res);

  // The eight requests.
  tv::Routine SetUserData();
  tv::Routine SearchEventData();
  tv::Routine GetEventRankingData();
  tv::Routine GetUserScoreData();
  tv::Routine SendEventScoreData(int userid, int score, std::string roomID, std::string type);
  tv::Routine GetPastEventData(int eventID);
  tv::Routine SendRankingScoreData();
  tv::Routine GetRankingData(std::string mode);

  // Requests made and not yet ended.
  int Busy() const { return life_->busy; }
  // The room identifier of a score sent outside a room: UTC "yyyyMMddHHmmssfff".
  static std::string TimeRoomID();
  // Raises the "NetworkError" alert for a failed request of that kind.
  static void ShowNetworkError(const std::string& type);

 private:
  using Transfer = tv::HttpExchange;
  // What a request's frame may touch when it ends, even after this manager
  // is gone (a caller's routine can outlive it).
  struct Life {
    DatabaseMng* self = nullptr;
    int busy = 0;
    bool creating = false;  // a "create" is in flight: the next user-data request waits
  };
  // One request's life: counted (the indicator) until the guard goes.
  struct BusyGuard {
    explicit BusyGuard(const std::shared_ptr<Life>& l) : life(l) {}
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    std::weak_ptr<Life> life;
  };
  // How a request ended, for its own bookkeeping; it keeps the request
  // counted (the indicator up) until it goes, so the bookkeeping runs inside.
  struct Outcome {
    enum class Kind { Failed, Empty, Applied };
    Kind kind = Kind::Failed;
    std::shared_ptr<Response> res;  // Result is set when Applied
    std::optional<BusyGuard> guard;
    bool applied() const { return kind == Kind::Applied; }
  };
  // The one way a request is made: RequestInit(kind), the post of `form` to
  // `script`, then DataProcessing of a reply worth applying (not "" or
  // "null"). A transfer that did not get through is logged, `onFailed` does
  // the request's own bookkeeping, and the network alert shows.
  tv::Routine Request(Outcome& out, const char* kind, const char* script, tv::HttpFields form,
                      std::function<void()> onFailed = {});
  // Posts the form and waits; fills the holder's text on a complete reply.
  tv::Routine Post(std::shared_ptr<Response> res, const char* script, tv::HttpFields form,
                   std::shared_ptr<Transfer> out);
  // A reply whose Result the request does not accept: logged and alerted.
  static void Unaccepted(const Response& res);
  void ApplyObject(const nlohmann::json& obj, Response& res);

  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  std::vector<tv::HttpRequestId> inFlight_;
};

}  // namespace talvorine
