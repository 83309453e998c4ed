#pragma once
// Zorvane: the app service's start-up checks and their notices. Before the
// title screen lets the player in it asks the service, one step after the
// other, for the country, the common information (after which the layout
// pass runs), this app's properties (newest version, maintenance) and its
// notice; then it either stops on one notice (no network, update,
// maintenance, news) or goes on with start-up through ProcessContinue().
// Its overlay canvas and tap blocker are on from the start until the checks
// pass or a closable notice is closed.
//
// Depends on the engine's HTTP client, DataMng (Area, AdSetting), UiMng
// (the layout pass) and the platform's opening of external addresses. The
// words on the wire are protocol/appservice.hpp's. With no service origin the
// service is off: the checks pass at once (the country by the time zone).
//
// A reply fails when the transfer fails, when its body holds "Error"
// anywhere, is empty, or is not the JSON array of objects the step expects.
//
// Choices of this client: a version's missing parts count as 0 (app 1.4.2
// against 1.4 is no update, app 1.4 against 1.4.1 is one); a notice list
// with no row shows nothing; closing the news notice goes on with start-up,
// once a launch; a notice's link opens only when it is https; a store
// identifier from the service is taken only in package-name characters and
// is escaped into the store's address; "Retry" is refused while a run is
// under way (its button is dimmed meanwhile).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/clock.hpp"
#include "engine/http/http_client.hpp"
#include "engine/http/http_wait.hpp"
#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/scene/service_scene.hpp"

namespace talvorine {

class Zorvane : public tv::RoutineOwner {
 public:
  // The notice buttons' types.
  static constexpr const char* kRetry = "Retry";
  static constexpr const char* kTwitter = "Twitter";
  static constexpr const char* kStore = "Store";
  static constexpr const char* kCheck = "Check";
  static constexpr const char* kClose = "Close";
  static constexpr float kCloseSeconds = 0.25f;

  static inline Zorvane* mng = nullptr;
  // The app's store identifier and the newest published version; the
  // service's values replace the app's own.
  static inline std::string AppID;
  static inline std::string Version;
  static inline bool MaintenanceFlag = false;
  // When set, a failed network check alone would not stop start-up; nothing sets it.
  static inline bool OfflinePermission = false;
  static void resetStatics();

  // Takes the overlay's references, wires the notice buttons and, on a
  // device that is not Japanese, puts the English texts on the notices.
  explicit Zorvane(const ServiceScene& scene);
  ~Zorvane() override;
  Zorvane(const Zorvane&) = delete;
  Zorvane& operator=(const Zorvane&) = delete;

  // The service's origin, "https://HOST[:PORT]"; "" turns the service off.
  void SetServer(const std::string& origin);
  bool Enabled() const { return !origin_.empty(); }
  const std::string& Origin() const { return origin_; }

  std::string Bundle;
  std::string OS;
  int timeOut = 60;  // seconds, every request
  bool NonNetworkFlag = false;
  bool UpdateFlag = false;
  bool NewsFlag = false;
  bool NewsLinkFlag = false;
  std::optional<std::string> LinkURL;

  // Scene references.
  tv::Handle<tv::Canvas> canvas;
  tv::Handle<tv::Image> boxCollider;
  tv::Handle<tv::UiNode> AlertObj;
  tv::Handle<tv::UiNode> AlertNetwork, AlertUpdate, AlertMaintenance, AlertNews;
  tv::Handle<tv::Text> NetworkIndex, NetworkDiscript, NetworkLink;
  tv::Handle<tv::Text> UpdateIndex, UpdateDiscript, UpdateLink;
  tv::Handle<tv::Text> MaintenanceIndex, MaintenanceDiscript, MaintenanceLink;
  tv::Handle<tv::Text> NewsIndex, NewsDiscript, NewsCheck, NewsClose;
  tv::Handle<tv::UiNode> NewsDiscriptObj;
  tv::Handle<tv::Button> NewsCheckObj, NewsCloseObj;

  // Starts (or restarts) the checks. Refused while a run is under way.
  void Init();
  // The four steps; each starts the next one when its answer is in.
  tv::Routine CountryCode();
  tv::Routine GetCommonInfo();
  tv::Routine GetProperty();
  tv::Routine GetNortification();
  // The checks are done: the rest of start-up, once per launch.
  void ProcessContinue();

  // Shows the notice the flags choose.
  tv::Routine ShowAlert();
  void ButtonControl(const std::string& type);
  void OnClose();
  tv::Routine OnCloseEnd();
  // Once a frame, late: the shown notice's description box follows its text.
  void LateUpdate();

  bool Running() const;
  bool Continued() const { return continued_; }
  // The store's details page of AppID.
  static std::string StoreUrl();

  // Reply rules, shared with the tests.
  // The device is on UTC+9: its local hour less the UTC hour is 9 or -15.
  // Only whole-hour offsets count: a UTC+9:30 or +8:45 zone would pass that
  // rule for part of every hour.
  static bool OnJapanTime(tv::WallClock::TimePoint now, int utcOffsetMinutes);
  // The service's version is newer than the app's, compared part by part as
  // numbers; a missing part counts as 0.
  static bool Newer(const std::string& app, const std::string& service);
  // Dotted decimal: "1", "1.4", "1.4.2".
  static bool IsVersion(const std::string& text);
  // An address a notice may open: https with a host, no blanks or controls.
  static bool IsHttpsUrl(const std::string& url);
  // A store identifier: package-name characters only.
  static bool IsAppId(const std::string& id);

 private:
  using Transfer = tv::HttpExchange;
  // One request of a step: sent, then waited for; `out` holds the reply.
  tv::Routine Fetch(bool post, const char* path, tv::HttpFields form,
                    std::shared_ptr<Transfer> out);
  // Why a reply failed; nullopt when the body can be read as rows.
  static std::optional<std::string> Failure(const Transfer& t, std::vector<nlohmann::json>* rows);
  // Logs a failed step; the chain goes on with NonNetworkFlag set.
  void LogFailure(const char* step, const std::string& why);
  // Applies the property rows; false (nothing applied) when one is unreadable.
  bool TakeProperty(const std::vector<nlohmann::json>& rows);
  // Takes the notice rows; false when one is unreadable.
  bool TakeNortification(const std::vector<nlohmann::json>& rows);
  void Decide();
  void TimeZoneFallback();
  void Open(const std::string& url);
  void HideNotices();
  void SetEnglishTexts();
  // Notices, overlay and tap blocker off.
  void CloseOverlay();

  tv::Handle<tv::Button> networkButton_;
  std::string origin_;
  tv::RoutineHandle chain_;
  std::vector<tv::HttpRequestId> inFlight_;
  bool continued_ = false;
};

}  // namespace talvorine
