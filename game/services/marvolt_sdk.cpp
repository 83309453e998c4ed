// MarvoltSDK: the portal's layout and slides, its web view and page rules,
// the messages of the service's pages, the data requests and the
// invitation pop-up.
#include "game/services/marvolt_sdk.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "build_settings.hpp"
#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/prefs_codec.hpp"
#include "game/services/marvolt_data.hpp"
#include "game/shell/functions.hpp"
#include "game/shell/ui_mng.hpp"
#include "protocol/points.hpp"

namespace talvorine {
namespace {

// The header sits below, and the menu bar above, a tall screen's insets.
constexpr float kTallScreen = 6.4f;
// In canvas units, where y grows downward: Initialize puts the header at +40 and the menu bar at
// -40.
constexpr float kInset = 40;
constexpr int kMaxKindChars = 32;

namespace field = tvp::points::field;
namespace answer = tvp::points::answer;
namespace wire = tvp::points::mode;

// The bytes go in as unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A text as it may go into the log: clipped, control characters blanked.
std::string clip(std::string_view text) {
  return tv::log::printable(text, 120);
}

// The result is a view into the caller's text and must not outlive it; Usable copies it into a
// string at once.
std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string esc(std::string_view text) {
  return Functions::escapeUriData(text);
}

// The parts of an address that decide where it lies.
struct Where {
  std::string scheme, host;
  // 0 stands for a scheme without a known default port. A port written as 0 is refused, so the two
  // cases do not mix.
  int port = 0;
  std::string path;
};

// "scheme://host[:port][/path][?query][#fragment]", the host in lower case
// and the port filled in for http and https. None for anything else,
// including an address with a user part ("https://a@b/"), whose host a
// reader could mistake.
std::optional<Where> parseWhere(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Where w{lower(url.substr(0, colon)), "", 0, ""};
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Browsers read a backslash in a web address as a slash, so it ends the host here too. Without a
  // match `end` is npos, and substr then takes the whole rest.
  const std::size_t end = rest.find_first_of("/?#\\");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority, port;
  // The colons inside a bracketed IPv6 host are not port marks, so "]:" is searched there. For
  // "[ab::1]:81" it is found at 6, which puts the colon at 7: the host is "[ab::1]" and the port
  // "81". Other hosts split at the last colon.
  const std::size_t portColon =
      authority.front() == '[' ? authority.find("]:") : authority.rfind(':');
  if (portColon != std::string_view::npos) {
    const std::size_t at = authority.front() == '[' ? portColon + 1 : portColon;
    host = authority.substr(0, at);
    port = authority.substr(at + 1);
  }
  const bool hostOk = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' ||
           c == ']' || c == ':';
  });
  if (!hostOk) return std::nullopt;
  w.host = lower(host);
  // A bare colon with nothing after it counts as no port. Filling in the default makes an https
  // address with ":443" equal to the same one without it in sameOrigin.
  if (port.empty()) {
    w.port = w.scheme == "https" ? 443 : w.scheme == "http" ? 80 : 0;
  } else {
    // The end pointer is checked as well, because from_chars stops at the first non-digit and
    // would take "80a" as 80.
    const auto r = std::from_chars(port.data(), port.data() + port.size(), w.port);
    if (r.ec != std::errc{} || r.ptr != port.data() + port.size() || w.port <= 0 || w.port > 65535)
      return std::nullopt;
  }
  if (end != std::string_view::npos) {
    const std::string_view after = rest.substr(end);
    // The query and fragment are left out, so the path test in OnProvider cannot be met by text
    // behind a "?" or "#".
    w.path = std::string(after.substr(0, after.find_first_of("?#")));
  }
  // push_back, not = "/": GCC 12 at -O3 warns (-Wrestrict) wrongly on the literal.
  if (w.path.empty()) w.path.push_back('/');
  return w;
}

// A plain comparison is enough because parseWhere has already lowered the scheme and host and
// filled in the port.
bool sameOrigin(const Where& a, const Where& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// A decimal number of 1 to `max`, digits only.
std::optional<int> boundedPositive(std::string_view text, int max) {
  // Ten digits fit easily in a long long, so the conversion below cannot overflow and its result
  // needs no check. With a `max` of 100, "0042" gives 42, while "0", "-3" and "101" give none.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  long long v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  if (v < 1 || v > max) return std::nullopt;
  return static_cast<int>(v);
}

// A comma is not allowed, which keeps the "kind,count" text compared in claimItemControl
// unambiguous.
bool isKind(std::string_view kind) {
  return !kind.empty() && kind.size() <= static_cast<std::size_t>(kMaxKindChars) &&
         std::all_of(kind.begin(), kind.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
         });
}

std::string storedToken() {
  return MarvoltData::LoadString(MarvoltData::kToken, "");
}
std::string storedUser() {
  return MarvoltData::LoadString(MarvoltData::kUserID, "");
}

}  // namespace

void MarvoltSDK::resetStatics() {
  mng = nullptr;
  AppSecret.clear();
  MissionSecret.clear();
  Logined = false;
  yetPoint = 0;
  CompleteFlag.clear();
  ActionCount.clear();
  rewardVideoFlag = false;
  CallbackScript = nullptr;
  AppOS = "Android";
  available = false;
}

MarvoltSDK::MarvoltSDK(const PortalScene& s) {
  mng = this;
  available = false;
  AppOS = "Android";
  canvas = s.canvas;
  TopObj = s.top;
  BottomObj = s.bottom;
  WebviewContent = s.content;
  WebviewObjRectTransform = s.webArea;
  BackButton = s.backBtn;
  CloseButton = s.closeBtn;
  InfomationObj = s.infoObj;
  InfoToggle = s.infoToggle;
  // The handlers go through `mng` and do not hold this object, so a tap that comes after the
  // destructor has cleared `mng` does nothing.
  const auto bind = [](tv::Button* b, void (MarvoltSDK::*fn)()) {
    if (b)
      b->onClick = [fn] {
        if (mng) (mng->*fn)();
      };
  };
  bind(s.backBtn, &MarvoltSDK::Back);
  bind(s.closeBtn, &MarvoltSDK::Hide);
  bind(s.infoLoginBtn, &MarvoltSDK::InfoLoginButton);
  bind(s.infoCloseBtn, &MarvoltSDK::InfoCloseButton);
  // The button's index also picks its page, so menuBtns and kPortalPages must keep the same order,
  // and there must be a page for each button. Missing buttons are skipped but still take their
  // place in BotMenus.
  for (std::size_t i = 0; i < s.menuBtns.size(); ++i) {
    BotMenus.emplace_back(s.menuBtns[i]);
    if (tv::Button* b = s.menuBtns[i])
      b->onClick = [page = std::string(kPortalPages[i])] {
        if (mng) mng->Menu(page);
      };
  }
  if (s.infoToggle)
    s.infoToggle->onValueChanged = [](bool) {
      if (mng) mng->InfoToggleValueChange();
    };
}

MarvoltSDK::~MarvoltSDK() {
  if (tv::App::hasCurrent()) {
    tv::App& app = tv::App::current();
    // The slide's callbacks hold this object, so the tween is killed here. At shutdown the app may
    // already be gone, hence the test above.
    app.tweens().kill(slide_);
    for (tv::HttpRequestId id : inFlight_) app.http().cancel(id);
  }
  webView.reset();
  if (mng == this) mng = nullptr;
}

void MarvoltSDK::SetServer(const std::string& backendOrigin) {
  // An origin set in the build wins over the caller's. Trailing slashes are cut before kPath is
  // added, and the provider's fallback below uses the shortened text too. With no origin at all
  // mvurl stays empty, and OnService then matches no page.
  std::string origin = *build_settings::kMvOrigin ? build_settings::kMvOrigin : backendOrigin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  mvurl = origin.empty() ? "" : origin + kPath;
  providerOrigin_ = *build_settings::kMvProviderOrigin ? build_settings::kMvProviderOrigin : origin;
}

std::string MarvoltSDK::DataUrl() const {
  return mvurl + "mysql/" + build_settings::kMvDataScript + ".php";
}

// The canvas is scaled by width, so its height follows the screen's shape: a reference width of
// 640 on a 1080 by 1920 screen gives 640 / 1080 * 1920, about 1138. Before the screen has a width,
// 1.5 times the reference width stands in and avoids a division by zero.
float MarvoltSDK::CanvasHeight() const {
  const tv::App& app = tv::App::current();
  const tv::Canvas* c = canvas.get();
  const float ref = c ? c->referenceResolution.x : 640.0f;
  if (app.screenWidth() <= 0) return ref * 1.5f;
  return ref / static_cast<float>(app.screenWidth()) * static_cast<float>(app.screenHeight());
}

// --- set-up -----------------------------------------------------------------------

void MarvoltSDK::Initialize() {
  tv::Image* top = TopObj.get();
  tv::Image* bottom = BottomObj.get();
  if (UiMng::scrnHeight > kTallScreen && top && bottom) {
    top->rect.position.y = kInset;
    bottom->rect.position.y = -kInset;
  }
  if (tv::Image* panel = WebviewContent.get()) {
    panel->rect.size.y = CanvasHeight();
    panel->rect.position = {0, 0};
    panelY_ = 0;
  }
  if (tv::Image* area = WebviewObjRectTransform.get(); area && top && bottom) {
    // The web area fills the panel less the two bars and their insets, shifted by half their
    // difference because it is placed by its centre. With a header of 100 at y 40 and a bar of 80
    // at y -40, above is 140 and below 120, so the height shrinks by 260 and the centre moves down
    // by 10.
    const float above = top->rect.size.y + std::abs(top->rect.position.y);
    const float below = bottom->rect.size.y + std::abs(bottom->rect.position.y);
    area->rect = tv::RectLayout::fill();
    area->rect.size.y = -(above + below);
    area->rect.position.y = (above - below) / 2;
  }
  if (tv::Button* b = BackButton.get()) b->interactable = false;
  // This platform has no advertising identifier: "AdId" goes out empty.
  appBundle = esc(tv::App::current().device().packageId);
  // A user id kept from an earlier run counts as signed in; the service is asked for the mission
  // states and points again, as they are not stored on the device.
  if (!storedUser().empty()) {
    Logined = true;
    GetData();
    getYetPoint();
  }
  if (MarvoltData::LoadString(MarvoltData::kInfo, "").empty())
    MarvoltData::SaveString(MarvoltData::kInfo, "False");
  tv::log::info("Finish MARVOLT Initialize");
}

// --- missions ---------------------------------------------------------------------

void MarvoltSDK::GetData() {
  // try_emplace keeps the values already there, so a repeated call does not blank a known state
  // while the new answers are on their way.
  for (const std::string& ms : MissionSecret) {
    CompleteFlag.try_emplace(ms, false);
    ActionCount.try_emplace(ms, 0);
    getCompleteCheck(ms);
  }
  // Marks the day the states belong to; postActionData compares it with the day of the post.
  nowTime = date_time::now();
}

void MarvoltSDK::getYetPoint() {
  Start(getYetPointControl());
}

void MarvoltSDK::getCompleteCheck(const std::string& missionSecret) {
  Start(getCompleteCheckControl(missionSecret));
}

void MarvoltSDK::postActionData(const std::string& missionSecret, int count) {
  if (!Logined) {
    tv::log::info("reward points: not signed in; no action posted");
    return;
  }
  // The service's missions are daily: a new day starts with every flag
  // cleared, before this post looks at them, and the states are fetched again.
  const DateTime now = date_time::now();
  // Whole days are compared, not elapsed time: states fetched at 23:50 are out of date at 00:10.
  // GetData renews nowTime, so later posts on the same day skip this block.
  if (date_time::localMidnight(nowTime) != date_time::localMidnight(now)) {
    for (auto& [ms, done] : CompleteFlag) done = false;
    for (auto& [ms, n] : ActionCount) n = 0;
    GetData();
  }
  // operator[] adds a false entry for a mission not seen before, so its post still goes out.
  if (CompleteFlag[missionSecret]) {
    tv::log::debug("reward points: the mission is complete for today; nothing posted");
    return;
  }
  Start(postActionDataControl(missionSecret, count));
}

// The data requests are started through here, so this one test keeps them back while the service
// is off.
bool MarvoltSDK::Start(tv::Routine routine) {
  if (!Enabled()) {
    tv::log::debug("reward points: the service is off; nothing sent");
    return false;
  }
  tv::App::current().routines().start(std::move(routine), this);
  return true;
}

// The caller keeps its own share of `out` and reads the reply from it after the wait. inFlight_ is
// handed along because the destructor cancels the requests listed there.
tv::Routine MarvoltSDK::Post(tv::HttpFields form, std::shared_ptr<Transfer> out) {
  tv::HttpRequest req;
  req.method = tv::HttpRequest::Method::Post;
  req.url = DataUrl();
  req.form = std::move(form);
  req.headers = {{"referer", mvurl}};
  req.timeoutSeconds = timeOut;
  co_await tv::sendAndWait(std::move(req), std::move(out), inFlight_);
}

// None means the request failed, which is not the same as an empty text: getYetPointControl reads
// an empty answer as zero points. Callers must therefore test the optional before its content.
std::optional<std::string> MarvoltSDK::Usable(const char* mode, const Transfer& t) {
  if (!t.reply.ok) {
    const std::string why = !t.reply.error.empty() ? t.reply.error
                            : t.reply.status != 0  ? "HTTP " + std::to_string(t.reply.status)
                                                   : "no reply";
    tv::log::warn("reward points: {} failed: {}", mode, why);
    return std::nullopt;
  }
  const std::string body(trimmed(t.reply.body));
  // The service can report a failure in the body of a successful reply, so the word is searched
  // for anywhere in it, with this exact capital.
  if (body.find("Error") != std::string::npos) {
    tv::log::warn("reward points: {} answered {}", mode, clip(body));
    return std::nullopt;
  }
  return body;
}

// The mission's name is taken by value because the routine runs on after its caller has returned,
// when a reference could dangle.
tv::Routine MarvoltSDK::getCompleteCheckControl(std::string ms) {
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{field::kMode, wire::kComplete}, {field::kAppSecret, AppSecret},
                         {field::kMissionSecret, ms},     {field::kUserId, storedUser()},
                         {field::kAppOS, AppOS},          {field::kToken, storedToken()}};
  co_await Post(std::move(form), t);
  const auto body = Usable(wire::kComplete, *t);
  // A failed or empty answer leaves the earlier flag and count as they were.
  if (!body || body->empty()) co_return;
  if (*body == answer::kTrue) {
    CompleteFlag[ms] = true;
    co_return;
  }
  // An answer other than kTrue means the mission is still open, even if it is not a number; in
  // that case the count keeps its last value.
  CompleteFlag[ms] = false;
  if (auto n = prefs_text::parseInt(*body))
    ActionCount[ms] = *n;
  else
    tv::log::warn("reward points: Complete answered {}, not a count", clip(*body));
}

tv::Routine MarvoltSDK::getYetPointControl() {
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{field::kMode, wire::kYet},
                         {field::kAppSecret, AppSecret},
                         {field::kUserId, storedUser()},
                         {field::kAppOS, AppOS},
                         {field::kToken, storedToken()}};
  co_await Post(std::move(form), t);
  const auto body = Usable(wire::kYet, *t);
  if (!body) co_return;
  // An empty answer means no points, while a failed request or an unreadable number leaves the
  // last known figure.
  if (body->empty())
    yetPoint = 0;
  else if (auto n = prefs_text::parseInt(*body))
    yetPoint = *n;
  else
    tv::log::warn("reward points: Yet answered {}, not a number of points", clip(*body));
}

tv::Routine MarvoltSDK::postActionDataControl(std::string ms, int count) {
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{field::kMode, wire::kAction},  {field::kAppSecret, AppSecret},
                         {field::kMissionSecret, ms},    {field::kCount, std::to_string(count)},
                         {field::kUserId, storedUser()}, {field::kAppOS, AppOS},
                         {field::kToken, storedToken()}};
  co_await Post(std::move(form), t);
  const auto body = Usable(wire::kAction, *t);
  if (!body) co_return;
  // On completion the flag stops further posts for the day, and the points are fetched again since
  // they may have changed. Otherwise the answer is the service's own count, which replaces the
  // local one and is not added to it.
  if (*body == answer::kComplete) {
    CompleteFlag[ms] = true;
    if (CallbackScript) CallbackScript->MVMissionComplete(ms);
    getYetPoint();
  } else if (auto n = prefs_text::parseInt(*body)) {
    ActionCount[ms] = *n;
  } else {
    tv::log::warn("reward points: Action answered {}, not a count", clip(*body));
  }
}

// The service pays an exchange once: the game credits it only when the claim
// names the same item the page asked for.
tv::Routine MarvoltSDK::claimItemControl(int id, std::string kind, int nums) {
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{field::kMode, wire::kClaim},     {field::kAppSecret, AppSecret},
                         {field::kId, std::to_string(id)}, {field::kUserId, storedUser()},
                         {field::kToken, storedToken()},   {field::kAppOS, AppOS}};
  co_await Post(std::move(form), t);
  const auto body = Usable(wire::kClaim, *t);
  if (!body) co_return;
  // For kind "gem" and nums 5 the claim must answer exactly "gem,5". With id 12 the game is then
  // handed "12,gem,5"; a different answer pays nothing.
  const std::string item = kind + "," + std::to_string(nums);
  if (*body != item) {
    tv::log::warn("reward points: the claim of exchange {} answered {}; nothing paid", id,
                  clip(*body));
    co_return;
  }
  if (CallbackScript) CallbackScript->MVExchangeItem(std::to_string(id) + "," + item);
}

// --- the panel --------------------------------------------------------------------

std::string MarvoltSDK::PageUrl(const std::string& page, const std::string& query) const {
  // `query` must be empty or start with "&", with its values already escaped. `page` goes in as it
  // is, so it must be a fixed name or one that Menu has checked.
  return mvurl + page + ".php?AppSecret=" + esc(AppSecret) + query;
}

void MarvoltSDK::Show() {
  if (showFlag) return;
  if (!Enabled()) {
    tv::log::info("reward points: the service is off; the portal stays closed");
    return;
  }
  // Set before the callback, so a second Show from inside MVPortalOpen returns at once.
  showFlag = true;
  hiding_ = false;
  if (CallbackScript) CallbackScript->MVPortalOpen();
  SetWebview();
  if (tv::Button* b = CloseButton.get()) b->interactable = true;
  SetMenusInteractable(true);
  ShowCanvas();
  if (tv::Image* panel = WebviewContent.get()) panel->rect.size.y = CanvasHeight();
  // Gives the new web view its frame at the slide's starting point before it is shown. It needs
  // the view from SetWebview and comes after the canvas is active and the panel has its height.
  ContentMove(panelY_);
  // Without a web view the panel still slides in, and the player can close it again.
  if (webView) {
    // appBundle was escaped in Initialize; escaping it here again would double its percent signs.
    webView->load(
        PageUrl("signin_connect", "&AdId=" + esc(adid) + "&AppBundle=" + appBundle +
                                      "&RewardVideo=" + prefs_text::boolText(rewardVideoFlag) +
                                      "&Token=" + esc(storedToken()) + "&AppOS=" + esc(AppOS)));
    webView->show();
  }
  SlideTo(CanvasHeight(), {});
}

// The handlers hold this object, so the view must not outlive it; HideComplete and the destructor
// both drop it.
void MarvoltSDK::SetWebview() {
  tv::WebViewOptions options;
  options.userAgentSuffix = build_settings::kMvUserAgentSuffix;
  options.spinner = true;
  options.extraSchemes = {kAppIdScheme};
  webView = tv::App::current().webViews().create(options);
  if (!webView) {
    tv::log::warn("reward points: no web view for the portal");
    return;
  }
  webView->onPageStarted = [this](const std::string& url) { OnPageStarted(url); };
  webView->onPageFinished = [this](int status, const std::string& url) {
    OnPageFinished(status, url);
  };
  webView->onMessage = [this](const tv::WebMessage& m) { OnMessage(m); };
  webView->onLoadFailed = [this](const std::string& url, const std::string& error) {
    OnLoadFailed(url, error);
  };
}

// A second call during the closing slide is ignored, so it neither restarts the slide nor reports
// the close twice. The flags stay set until HideComplete, which also keeps Show from opening the
// portal halfway through.
void MarvoltSDK::Hide() {
  if (!showFlag || hiding_) return;
  hiding_ = true;
  SlideTo(0, [this] { HideComplete(); });
}

void MarvoltSDK::HideComplete() {
  webView.reset();
  showFlag = false;
  hiding_ = false;
  const tv::Image* info = InfomationObj.get();
  // The invitation sits on the same canvas, so the canvas stays on while that pop-up is showing.
  if (tv::Canvas* c = canvas.get(); c && !(info && info->activeSelf())) c->setActive(false);
  if (CallbackScript) CallbackScript->MVCloseComplete();
}

// Starts from the panel's present place, so closing during the opening slide turns round without a
// jump. The old tween is killed first, or both would write panelY_.
void MarvoltSDK::SlideTo(float to, std::function<void()> done) {
  tv::Tweens& tweens = tv::App::current().tweens();
  tweens.kill(slide_);
  slide_ = tweens.value(
      panelY_, to, kSlideSeconds, [this](float v) { ContentMove(v); }, std::move(done));
}

// `next` is how far the panel has risen: 300 puts it at y -300. panelY_ is kept even without a web
// view, because SlideTo starts from it.
void MarvoltSDK::ContentMove(float next) {
  panelY_ = next;
  if (tv::Image* panel = WebviewContent.get()) panel->rect.position.y = -next;
  tv::Canvas* c = canvas.get();
  tv::Image* area = WebviewObjRectTransform.get();
  if (!webView || !c || !area) return;
  const tv::App& app = tv::App::current();
  // The web view is placed by a screen rectangle, not by the canvas, so the layout must run after
  // the panel has moved and before the area's rectangle is read. Otherwise the page would trail
  // behind its frame.
  tv::layoutUi(*c, app.screenWidth(), app.screenHeight());
  webView->setFrame(area->screenRect());
}

void MarvoltSDK::ShowCanvas() {
  if (tv::Canvas* c = canvas.get()) c->setActive(true);
}

void MarvoltSDK::SetMenusInteractable(bool on) {
  for (const auto& h : BotMenus)
    if (tv::Button* b = h.get()) b->interactable = on;
}

void MarvoltSDK::Menu(const std::string& page) {
  // The name goes into the address unescaped, so a page outside the fixed list is refused.
  if (std::find(kPortalPages.begin(), kPortalPages.end(), page) == kPortalPages.end()) {
    tv::log::warn("reward points: \"{}\" is not a page of the portal", clip(page));
    return;
  }
  if (webView) webView->load(PageUrl(page, ""));
}

void MarvoltSDK::Back() {
  if (webView) webView->goBack();
}

void MarvoltSDK::Reload() {
  if (webView) webView->reload(true);
}

void MarvoltSDK::videoResult(bool success) {
  // The portal may have been closed while the video ran; the result is then logged and not kept
  // for the next opening.
  if (!webView) {
    tv::log::info("reward points: the portal closed before the video's result");
    return;
  }
  webView->load(
      PageUrl("mission_get", std::string("&VideoResult=") + prefs_text::boolText(success)));
}

void MarvoltSDK::changeItemResult(int id) {
  if (!webView) {
    tv::log::info("reward points: the portal closed before exchange {} was confirmed", id);
    return;
  }
  webView->load(PageUrl("user_app_complete", "&ID=" + std::to_string(id)));
}

// --- pages and messages -----------------------------------------------------------

bool MarvoltSDK::OnService(const std::string& url) const {
  // An address that does not parse, the empty one included, is not on the service. Both sides must
  // be https, as sameOrigin compares the scheme too; the path plays no part.
  const auto page = parseWhere(url);
  const auto service = parseWhere(mvurl);
  return page && service && page->scheme == "https" && sameOrigin(*page, *service);
}

bool MarvoltSDK::OnProvider(const std::string& url) const {
  const auto page = parseWhere(url);
  // Stricter than OnService: the provider's origin may be the service's own, so the path must also
  // begin with "/ap/".
  const auto provider = parseWhere(providerOrigin_);
  return page && provider && page->scheme == "https" && sameOrigin(*page, *provider) &&
         page->path.starts_with("/ap/");
}

bool MarvoltSDK::IsPackageName(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  int segments = 0;
  // Runs once per segment. For "com.a1" the first pass reads "com" and sets `from` to 4, the
  // second reads "a1" and sets it to 7, past the length of 6, which leaves two segments. The test
  // is <= so that a trailing dot, as in "com.", still gets a pass and fails on its empty segment.
  for (std::size_t from = 0; from <= id.size(); ++segments) {
    const std::size_t dot = std::min(id.find('.', from), id.size());
    const std::string_view seg = id.substr(from, dot - from);
    if (seg.empty() || !std::isalpha(static_cast<unsigned char>(seg.front())) ||
        !std::all_of(seg.begin(), seg.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        }))
      return false;
    from = dot + 1;
  }
  return segments >= 2;
}

// Cut at the query because it can carry the login token, as in the address Show builds.
std::string MarvoltSDK::Loggable(const std::string& url) {
  return clip(std::string_view(url).substr(0, url.find_first_of("?#")));
}

void MarvoltSDK::OnPageStarted(const std::string& url) {
  // A web page of another origin is handed to the system and the view steps back; other schemes
  // are stopped without being opened.
  if (!OnService(url) && !OnProvider(url)) {
    const auto where = parseWhere(url);
    if (where && (where->scheme == "https" || where->scheme == "http")) {
      tv::log::info("reward points: {} opens outside the game", Loggable(url));
      std::string error;
      if (!tv::App::current().openUrl(url, error))
        tv::log::warn("reward points: cannot open {}: {}", Loggable(url), error);
    } else {
      tv::log::warn("reward points: page {} stopped", Loggable(url));
    }
    if (webView) webView->goBack();
  }
  // The close control is locked during the sign-in steps; OnPageFinished or OnLoadFailed frees it
  // again.
  const bool signIn = url.find("signin_connect.php") != std::string::npos ||
                      url.find("signin_complete.php") != std::string::npos ||
                      url.find("/ap/signin") != std::string::npos;
  // Without a network the player must still be able to leave.
  if (signIn && tv::App::current().device().networkReachable)
    if (tv::Button* b = CloseButton.get()) b->interactable = false;
  // Keeps a second menu tap from starting another load while this one runs.
  SetMenusInteractable(false);
}

void MarvoltSDK::OnPageFinished(int /*status*/, const std::string& url) {
  // On the provider's pages the menus stay locked, so a tap cannot leave them midway; the next
  // page elsewhere that finishes frees them. The status is ignored, so an error page frees the
  // close control too.
  if (!OnProvider(url)) SetMenusInteractable(true);
  if (tv::Button* b = CloseButton.get()) b->interactable = true;
}

void MarvoltSDK::OnLoadFailed(const std::string& url, const std::string& error) {
  tv::log::warn("reward points: {} did not load: {}", Loggable(url), clip(error));
  // A page that never finishes must not leave the player shut in.
  if (tv::Button* b = CloseButton.get()) b->interactable = true;
  SetMenusInteractable(true);
}

void MarvoltSDK::OnMessage(const tv::WebMessage& m) {
  tv::log::info("{}: {}", clip(m.scheme), clip(m.path));
  // A message is judged by the page now showing, not by what it says of itself. With the web view
  // gone the address is empty and the message is ignored.
  const std::string page = webView ? webView->currentUrl() : "";
  if (!OnService(page)) {
    tv::log::warn("reward points: a message from {} ignored", Loggable(page));
    return;
  }
  if (m.path == "userdata") SignIn(m.arg("token"), m.arg("userid"));
  // With this scheme the path is the store identifier itself, not a command word.
  if (lower(m.scheme) == kAppIdScheme) OpenStore(m.path);
  if (m.path == "videoPlay" && CallbackScript) CallbackScript->MVPlayVideo();
  if (m.path == "changeItem") ChangeItem(m);
  if (m.path == "logout") {
    SignOut();
    Hide();
  }
  // Unlike a logout this leaves the portal open, so the page stays in view.
  if (m.path == "caution") SignOut();
}

void MarvoltSDK::SignIn(const std::string& token, const std::string& userId) {
  if (userId.empty()) {
    tv::log::warn("reward points: a sign-in without a user id ignored");
    return;
  }
  // Saved before the fetches below, since each request reads the user id and token from the store
  // when its form is built. An empty token is accepted; an empty user id is not.
  MarvoltData::SaveString(MarvoltData::kToken, token);
  MarvoltData::SaveString(MarvoltData::kUserID, userId);
  Logined = true;
  GetData();
  getYetPoint();
}

void MarvoltSDK::SignOut() {
  // Local only: the service is not told. The mission states and points stay in memory until a
  // later sign-in fetches them anew, and the empty user id makes the next Initialize start signed
  // out.
  MarvoltData::SaveString(MarvoltData::kUserID, "");
  MarvoltData::SaveString(MarvoltData::kToken, "");
  Logined = false;
}

void MarvoltSDK::ChangeItem(const tv::WebMessage& m) {
  // The values come from the page, so they are checked before a request is built from them.
  // Nothing is paid here: that waits for the service's answer in claimItemControl.
  const auto id = boundedPositive(m.arg("ID"), kMaxItemId);
  const auto nums = boundedPositive(m.arg("Nums"), kMaxItemNums);
  const std::string kind = m.arg("Kind");
  if (!id || !nums || !isKind(kind)) {
    tv::log::warn("reward points: an exchange with a malformed ID, Kind or Nums refused");
    return;
  }
  if (!Logined) {
    tv::log::warn("reward points: an exchange while signed out refused");
    return;
  }
  Start(claimItemControl(*id, kind, *nums));
}

void MarvoltSDK::OpenStore(const std::string& id) {
  if (!IsPackageName(id)) {
    tv::log::warn("reward points: store identifier \"{}\" refused", clip(id));
    return;
  }
  std::string error;
  if (!tv::App::current().openUrl(build_settings::kStoreDetailsPrefix + esc(id), error))
    tv::log::warn("reward points: cannot open the store: {}", error);
}

nlohmann::json MarvoltSDK::State() {
  nlohmann::json missions = nlohmann::json::array();
  // Uses find and not operator[], so taking the state adds no entries; a mission without one reads
  // as open with 0 actions. The missions are listed in order without their secrets.
  for (const std::string& ms : MissionSecret) {
    const auto done = CompleteFlag.find(ms);
    const auto count = ActionCount.find(ms);
    missions.push_back({{"complete", done != CompleteFlag.end() && done->second},
                        {"actions", count == ActionCount.end() ? 0 : count->second}});
  }
  return {{"available", available},
          {"logined", Logined},
          {"yetPoint", yetPoint},
          {"shown", mng && mng->showFlag},
          {"missions", missions}};
}

// --- the invitation ---------------------------------------------------------------

void MarvoltSDK::InfoShow() {
  if (DataMng::Area != "JP" || !available || Logined) return;
  // The first start menu after installing only marks the check as done.
  if (MarvoltData::LoadString(MarvoltData::kPopup, "").empty()) {
    // Stored on the first call that gets this far, so the invitation can appear from the second
    // one on.
    MarvoltData::SaveString(MarvoltData::kPopup, "True");
    return;
  }
  if (MarvoltData::LoadString(MarvoltData::kInfo, "") == "True") return;
  if (CallbackScript) CallbackScript->MVInfoShowComplete();
  ShowCanvas();
  if (tv::Image* info = InfomationObj.get()) info->setActive(true);
}

void MarvoltSDK::InfoLoginButton() {
  if (tv::Image* info = InfomationObj.get()) info->setActive(false);
  Show();
  // Show refuses when the service is off; the canvas that InfoShow switched on would then stay up
  // with nothing on it.
  if (!showFlag)
    if (tv::Canvas* c = canvas.get()) c->setActive(false);
}

void MarvoltSDK::InfoToggleValueChange() {
  const tv::Toggle* t = InfoToggle.get();
  // Saved at each change, not on closing, so the choice holds however the pop-up is left. A
  // missing toggle is saved as off.
  MarvoltData::SaveString(MarvoltData::kInfo, prefs_text::boolText(t && t->isOn()));
}

void MarvoltSDK::InfoCloseButton() {
  if (CallbackScript) CallbackScript->MVInfoCloseComplete();
  if (tv::Image* info = InfomationObj.get()) info->setActive(false);
  // The portal shares this canvas and must stay visible if it is up; HideComplete makes the
  // matching check for the pop-up.
  if (!showFlag)
    if (tv::Canvas* c = canvas.get()) c->setActive(false);
}

}  // namespace talvorine
