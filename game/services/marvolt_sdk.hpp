#pragma once
// MarvoltSDK: the reward-point portal. It keeps the login to the service and
// the day's mission states, posts the missions' actions to the service's
// data script, hosts the portal's web view in the sliding panel of its
// canvas (portal_scene.hpp), reads the messages the service's pages send,
// runs the invitation pop-up, and tells its callback object (CmnMng) what
// happened. Offered only when DataMng::Area is "JP".
//
// Depends on the engine's HTTP client and web view host (tv::App), the
// platform's opening of external addresses, MarvoltData (login and pop-up
// state) and DataMng (Area). With no service origin every request and the
// portal itself are off.
//
// Rules of this client beyond the service's own:
// - a message counts only while the view's page is https on the service's
//   host (host and port as parsed, no user part); pages elsewhere leave the
//   view (to the external browser when http or https, otherwise just
//   stopped), except the sign-in provider's "/ap/" pages;
// - an exchanged item ("changeItem") is paid only once the service's
//   "Claim" answer names the same kind and amount, so a replayed message
//   pays nothing; its id and amount must be bounded positive integers;
// - a store identifier ("appid") opens only when it is shaped like a
//   package name;
// - every value put into an address is percent-escaped, the login token
//   also travels as a form field, and no address's query is ever logged;
// - the first action of a new day finds the day's flags reset.
#include <map>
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
#include "engine/tween/tween.hpp"
#include "engine/webview/web_view.hpp"
#include "game/data/date_time.hpp"
#include "game/scene/portal_scene.hpp"

namespace talvorine {

// What the portal tells the game, by name.
class MarvoltCallback {
 public:
  virtual ~MarvoltCallback() = default;
  virtual void MVPortalOpen() = 0;
  virtual void MVPlayVideo() = 0;
  // "<id>,<kind>,<amount>" of an exchanged item the service has paid out.
  virtual void MVExchangeItem(const std::string& data) = 0;
  virtual void MVMissionComplete(const std::string& missionSecret) = 0;
  virtual void MVCloseComplete() = 0;
  virtual void MVInfoShowComplete() = 0;
  virtual void MVInfoCloseComplete() = 0;
};

class MarvoltSDK : public tv::RoutineOwner {
 public:
  static constexpr const char* kPath = "/points/";
  static constexpr const char* kAppIdScheme = "appid";
  static constexpr float kSlideSeconds = 0.4f;
  // The mission order of MissionSecret.
  static constexpr int kPlayMission = 0, kVideoMission = 1, kWinMission = 2;
  // The bounds of an exchanged item's id and amount.
  static constexpr int kMaxItemId = 999999999;
  static constexpr int kMaxItemNums = 1000000;

  static inline MarvoltSDK* mng = nullptr;
  static inline std::string AppSecret;
  static inline std::vector<std::string> MissionSecret;
  static inline bool Logined = false;
  static inline int yetPoint = 0;
  static inline std::map<std::string, bool> CompleteFlag;
  static inline std::map<std::string, int> ActionCount;
  // Sent to the sign-in page; nothing sets it.
  static inline bool rewardVideoFlag = false;
  static inline MarvoltCallback* CallbackScript = nullptr;
  static inline std::string AppOS = "Android";
  // The start-up checks have passed: the portal may be offered.
  static inline bool available = false;
  static void resetStatics();

  explicit MarvoltSDK(const PortalScene& scene);
  ~MarvoltSDK() override;
  MarvoltSDK(const MarvoltSDK&) = delete;
  MarvoltSDK& operator=(const MarvoltSDK&) = delete;

  // The game backend's origin: the service lies under kPath of the build's
  // origin, or of the backend's when the build names none; "" turns it off.
  void SetServer(const std::string& backendOrigin);
  bool Enabled() const { return !mvurl.empty(); }

  std::string mvurl;  // ends in "/"
  int timeOut = 15;   // seconds, every data request
  std::string adid;   // "" until the platform gives one (this one never does)
  std::string appBundle;
  DateTime nowTime = date_time::kZero;
  bool showFlag = false;
  std::unique_ptr<tv::WebView> webView;

  // Scene references.
  tv::Handle<tv::Canvas> canvas;
  tv::Handle<tv::Image> TopObj, BottomObj, WebviewContent, WebviewObjRectTransform;
  tv::Handle<tv::Button> BackButton, CloseButton;
  std::vector<tv::Handle<tv::Button>> BotMenus;
  tv::Handle<tv::Image> InfomationObj;
  tv::Handle<tv::Toggle> InfoToggle;

  void Initialize();
  void GetData();
  void getYetPoint();
  void getCompleteCheck(const std::string& missionSecret);
  void postActionData(const std::string& missionSecret, int count);
  void Show();
  void Hide();
  // One of kPortalPages.
  void Menu(const std::string& page);
  void Back();
  void Reload();
  void videoResult(bool success);
  void changeItemResult(int id);
  void InfoShow();
  void InfoLoginButton();
  void InfoToggleValueChange();
  void InfoCloseButton();
  // One step of a slide: the panel at vertical position `next` (up from
  // out of sight), the web view fitted to its area.
  void ContentMove(float next);

  // The web view's handlers.
  void OnPageStarted(const std::string& url);
  void OnPageFinished(int status, const std::string& url);
  void OnMessage(const tv::WebMessage& message);
  void OnLoadFailed(const std::string& url, const std::string& error);

  // Address rules.
  bool OnService(const std::string& url) const;   // https on the service's host
  bool OnProvider(const std::string& url) const;  // the sign-in provider's "/ap/" pages
  static bool IsPackageName(std::string_view id);
  // The address without its query and fragment, as it may be logged.
  static std::string Loggable(const std::string& url);
  // The data script's address.
  std::string DataUrl() const;
  float PanelPosition() const { return panelY_; }
  // For the automation channel's "state": the login, the points, the panel
  // and each mission's state in mission order (no secret, no token).
  static nlohmann::json State();

 private:
  using Transfer = tv::HttpExchange;
  tv::Routine getCompleteCheckControl(std::string ms);
  tv::Routine getYetPointControl();
  tv::Routine postActionDataControl(std::string ms, int count);
  tv::Routine claimItemControl(int id, std::string kind, int nums);
  tv::Routine Post(tv::HttpFields form, std::shared_ptr<Transfer> out);
  // The reply's trimmed body when it may be applied; failures and "Error"
  // bodies are logged and give none.
  static std::optional<std::string> Usable(const char* mode, const Transfer& t);
  bool Start(tv::Routine routine);
  void SetWebview();
  void HideComplete();
  void SignIn(const std::string& token, const std::string& userId);
  void SignOut();
  void ChangeItem(const tv::WebMessage& message);
  void OpenStore(const std::string& id);
  void SlideTo(float to, std::function<void()> done);
  void SetMenusInteractable(bool on);
  void ShowCanvas();
  std::string PageUrl(const std::string& page, const std::string& query) const;
  float CanvasHeight() const;

  std::string providerOrigin_;
  float panelY_ = 0;
  bool hiding_ = false;
  tv::TweenId slide_ = 0;
  std::vector<tv::HttpRequestId> inFlight_;
};

}  // namespace talvorine
