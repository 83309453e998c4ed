/*
 * Runs the start-up checks as one routine chain: Init() starts the country step, and each step
 * waits for its request, records what it learned and then waits for the next step. A failed step
 * does not break the chain. It sets a flag, and Decide() weighs the flags together at the end,
 * either starting ShowAlert() for one notice or closing the overlay and going on with start-up.
 * The notice buttons come back in through ButtonControl(), where a retry runs Init() again.
 * SetServer() has to come before Init(), because an empty origin skips the chain.
 */
#include "game/services/zorvane.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include "build_settings.hpp"
#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/data/data_mng.hpp"
#include "game/shell/functions.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/style.hpp"
#include "protocol/appservice.hpp"

namespace talvorine {
namespace {

using Json = nlohmann::json;
namespace wire = tvp::appservice;

// The notices' English texts, for devices that are not Japanese.
namespace en {
constexpr const char* kNetworkIndex = "No Network Connection";
constexpr const char* kNetworkDiscript =
    "Can't connect to the server.\nPlease check your internet connection and retry.";
constexpr const char* kNetworkLink = "Retry";
constexpr const char* kMaintenanceIndex = "Maintenance";
constexpr const char* kMaintenanceDiscript =
    "We are currently performing maintenance.\nFor maintenance period and details,\nPlease check "
    "on our official Twitter account.";
constexpr const char* kMaintenanceLink = "Official Twitter";
constexpr const char* kUpdateIndex = "New Version Available";
constexpr const char* kUpdateDiscript =
    "The latest version has been published in the store\nPlease update from the store";
constexpr const char* kUpdateLink = "Update Now";
constexpr const char* kNewsIndex = "Nortification";
constexpr const char* kNewsCheck = "Check More";
constexpr const char* kNewsClose = "Close";
}  // namespace en

// With no running app there is no device to ask, and the answer is false, which selects the
// English texts.
bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

// A handle whose object is missing or gone is skipped, so callers need not check their scene
// references first.
template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}

template <class T>
void setText(const tv::Handle<tv::Text>& h, const T& value) {
  if (tv::Text* t = h.get()) t->text = value;
}

// A body as it may go into the log.
std::string printable(std::string_view body) {
  return tv::log::printable(body, 200);
}

// A missing key and a value of another type give the same nullopt; a number such as 1 is not
// turned into text.
std::optional<std::string> stringAt(const Json& row, const std::string& key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "true" or "false" in any case.
std::optional<bool> boolText(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F can be in a plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text == wire::kTrue) return true;
  if (text == wire::kFalse) return false;
  return std::nullopt;
}

// The parts of a dotted version as numbers; a part that is not one counts as 0.
std::vector<long> versionParts(const std::string& v) {
  // The result has at least one part: "" gives {0}, "1.4.2" gives {1, 4, 2} and "1.x.3" gives {1,
  // 0, 3}.
  std::vector<long> parts;
  std::size_t i = 0;
  while (true) {
    long n = 0;
    // Digits after the ninth are passed over without being added, which keeps n at 999999999 or
    // below, within even a 32-bit long.
    for (int digits = 0; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i)
      if (++digits <= 9) n = n * 10 + (v[i] - '0');
    parts.push_back(n);
    // Jumps to the next dot, dropping whatever followed the digits: in "4b.2" the part is 4 and
    // reading goes on at 2.
    i = v.find('.', i);
    if (i == std::string::npos) return parts;
    ++i;
  }
}

}  // namespace

void Zorvane::resetStatics() {
  mng = nullptr;
  AppID.clear();
  Version.clear();
  MaintenanceFlag = false;
  OfflinePermission = false;
}

Zorvane::Zorvane(const ServiceScene& s) {
  mng = this;
  OS = wire::os::kAndroid;
  Bundle = build_settings::kBundle;
  canvas = s.canvas;
  boxCollider = s.boxCollider;
  AlertObj = s.AlertObj;
  AlertNetwork = s.network.root;
  NetworkIndex = s.network.index;
  NetworkDiscript = s.network.discript;
  NetworkLink = s.NetworkLink;
  AlertUpdate = s.update.root;
  UpdateIndex = s.update.index;
  UpdateDiscript = s.update.discript;
  UpdateLink = s.UpdateLink;
  AlertMaintenance = s.maintenance.root;
  MaintenanceIndex = s.maintenance.index;
  MaintenanceDiscript = s.maintenance.discript;
  MaintenanceLink = s.MaintenanceLink;
  AlertNews = s.news.root;
  NewsIndex = s.news.index;
  NewsDiscript = s.news.discript;
  NewsDiscriptObj = s.news.discriptObj;
  NewsCheck = s.NewsCheck;
  NewsClose = s.NewsClose;
  NewsCheckObj = s.NewsCheckObj;
  NewsCloseObj = s.NewsCloseObj;
  networkButton_ = s.networkButton;

  // The handler looks up mng at the moment of the click instead of holding this object, so a click
  // after destruction does nothing. Keeping the bare type pointer works because the types are
  // string constants that live as long as the program.
  const auto bind = [](tv::Button* b, const char* type) {
    if (b)
      b->onClick = [type] {
        if (mng) mng->ButtonControl(type);
      };
  };
  bind(s.networkButton, kRetry);
  bind(s.updateButton, kStore);
  bind(s.maintenanceButton, kTwitter);
  bind(s.NewsCheckObj, kCheck);
  bind(s.NewsCloseObj, kClose);
  if (!japanese()) SetEnglishTexts();
}

Zorvane::~Zorvane() {
  // Replies that arrive later have nobody to go to.
  if (tv::App::hasCurrent())
    for (tv::HttpRequestId id : inFlight_) tv::App::current().http().cancel(id);
  // A newer instance may already have put itself into mng in its constructor; that one must stay.
  if (mng == this) mng = nullptr;
}

// The news description is left out because its text comes from the service, which sends both
// languages; TakeNortification() picks one.
void Zorvane::SetEnglishTexts() {
  setText(NetworkIndex, en::kNetworkIndex);
  setText(NetworkDiscript, en::kNetworkDiscript);
  setText(NetworkLink, en::kNetworkLink);
  setText(MaintenanceIndex, en::kMaintenanceIndex);
  setText(MaintenanceDiscript, en::kMaintenanceDiscript);
  setText(MaintenanceLink, en::kMaintenanceLink);
  setText(UpdateIndex, en::kUpdateIndex);
  setText(UpdateDiscript, en::kUpdateDiscript);
  setText(UpdateLink, en::kUpdateLink);
  setText(NewsIndex, en::kNewsIndex);
  setText(NewsCheck, en::kNewsCheck);
  setText(NewsClose, en::kNewsClose);
}

void Zorvane::SetServer(const std::string& origin) {
  origin_ = origin;
  if (origin_.empty())
    tv::log::info("app service: off (no server set); the start-up checks pass at once");
  else
    tv::log::info("app service: {}", origin_);
}

// The handle covers all four steps, since each is awaited inside the one before. ShowAlert() is
// started as a routine of its own, so a notice on screen does not count as a run and its retry
// button can start a new one.
bool Zorvane::Running() const {
  return chain_.id != 0 && tv::App::hasCurrent() && tv::App::current().routines().running(chain_);
}

// --- the chain -------------------------------------------------------------------

void Zorvane::Init() {
  // "Retry" stays on screen while the checks run again; one run at a time.
  if (Running()) {
    tv::log::info("app service: the checks are already running");
    return;
  }
  // Cleared for each run; otherwise a failure from the previous attempt would bring the network
  // notice back after a successful retry.
  NonNetworkFlag = false;
  if (tv::Canvas* c = canvas.get())
    c->referenceResolution = {static_cast<float>(UiMng::targetWidth), 960};
  tv::App& app = tv::App::current();
  // The app's own identifier and version are the starting values. When the property step fails
  // they stay in place, and comparing the app with itself then reports no update.
  AppID = app.device().packageId;
  Version = app.device().appVersion;
  if (!Enabled()) {
    // Nothing to ask: the country by the time zone, the layout pass, and on.
    tv::log::info("app service: off; start-up goes on without its checks");
    TimeZoneFallback();
    if (UiMng::mng) UiMng::mng->UIControl();
    CloseOverlay();
    ProcessContinue();
    return;
  }
  // Decide() enables the button again; the chain gets there whether its requests succeed or fail.
  if (tv::Button* b = networkButton_.get()) b->interactable = false;
  chain_ = app.routines().start(CountryCode(), this);
}

// The form and the shared exchange are taken by value so that they live in the routine while it is
// suspended. The caller keeps its own pointer to the exchange and reads the reply from it
// afterwards.
tv::Routine Zorvane::Fetch(bool post, const char* path, tv::HttpFields form,
                           std::shared_ptr<Transfer> out) {
  tv::HttpRequest req;
  req.method = post ? tv::HttpRequest::Method::Post : tv::HttpRequest::Method::Get;
  req.url = origin_ + path;
  req.form = std::move(form);
  req.timeoutSeconds = timeOut;
  // Passing inFlight_ along lets the destructor cancel a request that is still open.
  co_await tv::sendAndWait(std::move(req), std::move(out), inFlight_);
}

// Tests go from the transfer to the body's text to its structure, and the returned reason is meant
// for the log. The rows are written only on success; a caller that needs just the verdict passes
// null. An empty array "[]" passes, so callers have to cope with zero rows.
std::optional<std::string> Zorvane::Failure(const Transfer& t, std::vector<Json>* rows) {
  const std::string& body = t.reply.body;
  if (!t.reply.ok) {
    std::string why = t.reply.error.empty() ? "no reply" : t.reply.error;
    if (!body.empty()) why += "; Failed: " + printable(body);
    return why;
  }
  if (body.empty() || body.find(wire::kErrorWord) != std::string::npos)
    return "Failed: " + printable(body);
  // With exceptions switched off, malformed text yields a discarded value instead of a throw.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_array() ||
      !std::all_of(j.begin(), j.end(), [](const Json& r) { return r.is_object(); }))
    return "Failed: " + printable(body);
  if (rows) rows->assign(j.begin(), j.end());
  return std::nullopt;
}

void Zorvane::LogFailure(const char* step, const std::string& why) {
  tv::log::warn("app service: {} failed: {}", step, why);
  NonNetworkFlag = true;
}

tv::Routine Zorvane::CountryCode() {
  auto t = std::make_shared<Transfer>();
  co_await Fetch(false, wire::kCountryPath, tv::HttpFields{}, t);
  // The country step never counts as a failure: the time zone decides instead.
  if (t->reply.ok && t->reply.body.size() == 2) {
    // The body is taken exactly as sent, with no trimming: "JP" has two bytes and is used, while
    // "JP" plus a line break has three and leaves the choice to the time zone.
    DataMng::Area = t->reply.body;
    tv::log::info("country_code: {}", printable(DataMng::Area));
  } else {
    TimeZoneFallback();
  }
  // Awaited, not started separately, so that chain_ goes on standing for the whole run.
  co_await GetCommonInfo();
}

void Zorvane::TimeZoneFallback() {
  tv::App& app = tv::App::current();
  // A device outside Japan time leaves Area as it was; no other country is derived from the
  // offset.
  if (OnJapanTime(app.wallClock().now(), app.device().utcOffsetMinutes)) DataMng::Area = "JP";
  tv::log::info("LanguageSetting: {}", DataMng::Area);
}

tv::Routine Zorvane::GetCommonInfo() {
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{wire::field::kMode, wire::mode::kCommonInfo}};
  co_await Fetch(true, wire::kPropertyPath, std::move(form), t);
  // The rows are not asked for: this reply matters only for whether it failed.
  if (auto why = Failure(*t, nullptr)) LogFailure(wire::mode::kCommonInfo, *why);
  // The layout pass runs whether or not the request succeeded.
  if (UiMng::mng)
    UiMng::mng->UIControl();
  else
    tv::log::warn("app service: no layout manager for the layout pass");
  co_await GetProperty();
}

tv::Routine Zorvane::GetProperty() {
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{wire::field::kMode, wire::mode::kProperty},
                         {wire::field::kBundle, Bundle}};
  co_await Fetch(true, wire::kPropertyPath, std::move(form), t);
  std::vector<Json> rows;
  if (auto why = Failure(*t, &rows))
    LogFailure(wire::mode::kProperty, *why);
  else if (!TakeProperty(rows))
    LogFailure(wire::mode::kProperty, "Failed: " + printable(t->reply.body));
  // Compared after the rows are applied, so Version is now the service's value if one was taken.
  // With the app at 1.4 and the service at 1.4.1 the flag is set; with the app at 1.4.2 and the
  // service at 1.4 it is not.
  const std::string& own = tv::App::current().device().appVersion;
  if (own != Version && Newer(own, Version)) UpdateFlag = true;
  co_await GetNortification();
}

// Works in two passes: the first reads and checks every row into a local list, the second applies
// them. One unreadable row therefore leaves AppID, Version and MaintenanceFlag untouched. An empty
// list succeeds and changes nothing.
bool Zorvane::TakeProperty(const std::vector<Json>& rows) {
  struct Row {
    bool all = false, maintenance = false;
    std::string id, version;
  };
  std::vector<Row> read;
  for (const Json& row : rows) {
    const auto bundle = stringAt(row, wire::row::kBundle);
    const auto text = stringAt(row, wire::row::kMaintenance);
    const auto maintenance = text ? boolText(*text) : std::nullopt;
    if (!bundle || !maintenance) return false;
    Row r{*bundle == wire::kAll, *maintenance};
    // A row for all apps needs just its maintenance value; an app's row must also carry an
    // identifier and a version under keys that begin with the OS name.
    if (!r.all) {
      const auto id = stringAt(row, OS + wire::row::kIdSuffix);
      const auto version = stringAt(row, OS + wire::row::kVerSuffix);
      if (!id || !version || !IsVersion(*version)) return false;
      r.id = *id;
      r.version = *version;
    }
    read.push_back(std::move(r));
  }
  for (const Row& r : read) {
    if (r.all) {
      MaintenanceFlag = r.maintenance;
      continue;
    }
    // It goes into the store's address: package-name characters only.
    if (IsAppId(r.id))
      AppID = r.id;
    else
      tv::log::warn("app service: store identifier \"{}\" refused; the app's own is kept",
                    printable(r.id));
    // Taken even if the identifier was refused, so a bad identifier does not hide an update.
    Version = r.version;
    // An app's row can raise the flag but not lower it: after a row for all apps with true, an
    // app's row with false leaves it true. The row for all apps assigns the flag outright, so the
    // order of rows counts.
    if (!MaintenanceFlag) MaintenanceFlag = r.maintenance;
  }
  return true;
}

tv::Routine Zorvane::GetNortification() {
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{wire::field::kMode, wire::mode::kNortification},
                         {wire::field::kOS, OS},
                         {wire::field::kBundle, Bundle}};
  co_await Fetch(true, wire::kPropertyPath, std::move(form), t);
  std::vector<Json> rows;
  // Tested before Failure(), which accepts nothing but a JSON array and would otherwise judge the
  // service's plain no-notice answer by that rule.
  if (t->reply.ok && t->reply.body == wire::kNoNotice) {
    tv::log::info("Notification is {}", t->reply.body);
  } else if (auto why = Failure(*t, &rows)) {
    LogFailure(wire::mode::kNortification, *why);
  } else if (rows.empty()) {
    // No row, no text: there is nothing to show.
    tv::log::info("Notification is an empty list");
  } else if (!TakeNortification(rows)) {
    LogFailure(wire::mode::kNortification, "Failed: " + printable(t->reply.body));
  }
  Decide();
}

bool Zorvane::TakeNortification(const std::vector<Json>& rows) {
  // Every row must have both texts, whatever the device's language, and a link, if present, must
  // be a string. Checking all rows first means no flag or text changes on a bad list, and the
  // dereference below relies on it.
  for (const Json& row : rows) {
    const bool link = row.contains(wire::notice::kLinkURL);
    if (!stringAt(row, wire::notice::kDiscriptJP) || !stringAt(row, wire::notice::kDiscriptEN) ||
        (link && !stringAt(row, wire::notice::kLinkURL)))
      return false;
  }
  NewsFlag = true;
  const bool jp = japanese();
  // Later rows overwrite earlier ones: the last row's text stays on screen, together with the last
  // link that any row gave.
  for (const Json& row : rows) {
    setText(NewsDiscript,
            *stringAt(row, jp ? wire::notice::kDiscriptJP : wire::notice::kDiscriptEN));
    if (auto link = stringAt(row, wire::notice::kLinkURL)) {
      NewsLinkFlag = true;
      LinkURL = *link;
    }
  }
  return true;
}

void Zorvane::Decide() {
  if (tv::Button* b = networkButton_.get()) b->interactable = true;
  tv::App& app = tv::App::current();
  // OfflinePermission waives just the network failure; an update, maintenance or news still stops
  // here.
  if ((NonNetworkFlag && !OfflinePermission) || UpdateFlag || MaintenanceFlag || NewsFlag) {
    app.routines().start(ShowAlert(), this);
    return;
  }
  CloseOverlay();
  ProcessContinue();
}

void Zorvane::ProcessContinue() {
  // This is reached from Init() with the service off, from Decide() and from the news notice's
  // close button, so a repeat must not run the rest of start-up twice.
  if (continued_) {
    tv::log::info("app service: start-up has already gone on");
    return;
  }
  continued_ = true;
  tv::log::info("app service: checks passed; start-up goes on");
  if (DataMng::mng)
    DataMng::mng->AdSetting();
  else
    tv::log::warn("app service: no data manager to go on with start-up");
}

// --- notices ---------------------------------------------------------------------

void Zorvane::HideNotices() {
  for (const auto* h : {&AlertNetwork, &AlertUpdate, &AlertMaintenance, &AlertNews})
    show(*h, false);
  // The two news buttons are switched separately from their notice because ShowAlert() keeps them
  // hidden until the text box has its size.
  show(NewsCheckObj, false);
  show(NewsCloseObj, false);
}

void Zorvane::CloseOverlay() {
  HideNotices();
  if (tv::Text* t = NewsDiscript.get()) collapseDescription(*t);
  show(AlertObj, false);
  show(canvas, false);
  show(boxCollider, false);
}

tv::Routine Zorvane::ShowAlert() {
  show(AlertObj, true);
  show(canvas, true);
  HideNotices();
  // The order is the priority when several flags are set: network, update, maintenance, news. Of
  // these only the news notice has a button that goes on with start-up; the store and account
  // buttons just open an address, and retry runs the checks again.
  if (NonNetworkFlag) {
    show(AlertNetwork, true);
  } else if (UpdateFlag) {
    show(AlertUpdate, true);
  } else if (MaintenanceFlag) {
    show(AlertMaintenance, true);
  } else if (NewsFlag) {
    const tv::UiNode* box = NewsDiscriptObj.get();
    // Measured before the news notice is switched on, because LateUpdate() fits a box only while
    // its notice is active. Growth beyond this height is the sign that the text has been laid out.
    const float noted = box ? box->screenRect().h : 0;
    show(AlertObj, true);
    show(AlertNews, true);
    // The buttons wait until the layout has grown the box to its text.
    tv::Handle<tv::UiNode> watched = NewsDiscriptObj;
    while (watched.get() && !(watched.get()->screenRect().h > noted)) co_await tv::EndOfFrame{};
    // The check button appears only when some row brought a link.
    show(NewsCheckObj, NewsLinkFlag);
    show(NewsCloseObj, true);
    // Arranged last, once it is settled which of the two buttons are on.
    if (tv::Button* b = NewsCloseObj.get(); b && b->parent()) style::arrangeRow(*b->parent(), 20);
  }
}

void Zorvane::LateUpdate() {
  // Pairs each notice with its own text so that one loop serves all four; a notice that is
  // switched off, itself or through a parent, is skipped. ShowAlert() depends on this running
  // while it waits for the news box to grow.
  const std::pair<const tv::Handle<tv::UiNode>*, const tv::Handle<tv::Text>*> notices[] = {
      {&AlertNetwork, &NetworkDiscript},
      {&AlertUpdate, &UpdateDiscript},
      {&AlertMaintenance, &MaintenanceDiscript},
      {&AlertNews, &NewsDiscript}};
  for (const auto& [root, discript] : notices) {
    const tv::UiNode* r = root->get();
    tv::Text* t = discript->get();
    if (r && t && r->activeInHierarchy()) fitDescription(*t);
  }
}

void Zorvane::ButtonControl(const std::string& type) {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
  if (type == kRetry) {
    Init();
  } else if (type == kTwitter) {
    Open(build_settings::kOfficialAccountUrl);
  } else if (type == kStore) {
    Open(StoreUrl());
  } else if (type == kCheck) {
    // The link is checked at the tap, not when the notice arrives, so a notice with an
    // unacceptable link is still shown and can still be closed.
    if (LinkURL && IsHttpsUrl(*LinkURL))
      Open(*LinkURL);
    else
      tv::log::warn("app service: the notice's link is not an https address; not opened");
  } else if (type == kClose) {
    OnClose();
    // Closing the news is the end of the checks: start-up goes on.
    ProcessContinue();
  } else {
    tv::log::warn("app service: no notice button \"{}\"", type);
  }
}

void Zorvane::OnClose() {
  // The notice disappears at once, but the overlay and its tap blocker stay for another
  // kCloseSeconds (0.25 s) until OnCloseEnd(). ButtonControl() does not wait for that before going
  // on with start-up.
  HideNotices();
  tv::App::current().routines().start(OnCloseEnd(), this);
}

tv::Routine Zorvane::OnCloseEnd() {
  co_await tv::WaitSeconds{kCloseSeconds};
  CloseOverlay();
}

void Zorvane::Open(const std::string& url) {
  std::string error;
  if (!tv::App::current().openUrl(url, error))
    tv::log::warn("app service: cannot open {}: {}", url, error);
}

std::string Zorvane::StoreUrl() {
  return build_settings::kStoreDetailsPrefix + Functions::escapeUriData(AppID);
}

// --- reply rules -----------------------------------------------------------------

bool Zorvane::OnJapanTime(tv::WallClock::TimePoint now, int utcOffsetMinutes) {
  using namespace std::chrono;
  if (utcOffsetMinutes % 60 != 0) return false;
  const auto hourOf = [](system_clock::time_point t) {
    // floor rounds down to midnight even for times before 1970, so the hour stays within 0 to 23.
    const auto sinceMidnight = t - floor<days>(t);
    return static_cast<int>(duration_cast<hours>(sinceMidnight).count());
  };
  const int local = hourOf(now + minutes(utcOffsetMinutes));
  const int utc = hourOf(now);
  // At 10:00 UTC an offset of 540 minutes gives 19, and 19 - 10 = 9. At 20:00 UTC the local day
  // has already changed: 5 - 20 = -15. An offset of 480 gives 8 or -16 and matches neither.
  return local - utc == 9 || local - utc == -15;
}

bool Zorvane::Newer(const std::string& app, const std::string& service) {
  const std::vector<long> a = versionParts(app), s = versionParts(service);
  // The first differing part decides. For app 1.9 and service 1.10 it compares 9 with 10 and
  // reports an update, where comparing the texts would put "1.10" first.
  for (std::size_t i = 0; i < std::max(a.size(), s.size()); ++i) {
    const long x = i < a.size() ? a[i] : 0, y = i < s.size() ? s[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

bool Zorvane::IsVersion(const std::string& text) {
  // Counts the digits of the current part. A dot straight after nothing refuses ".1" and "1..2",
  // and the final test refuses "" and "1.". The limit of nine digits matches versionParts(), so
  // each accepted part is read in full.
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 9) {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0;
}

bool Zorvane::IsHttpsUrl(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  // At least one character must follow the scheme, and the whole address may have at most 2048.
  if (url.size() <= kScheme.size() || url.size() > 2048) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  // A backslash is refused along with blanks and controls because some address parsers read it as
  // a slash, which would end the host at a different place than the check below.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return false;
  // The host: no user part, which could dress one address up as another.
  const std::string_view rest = std::string_view(url).substr(kScheme.size());
  // The host runs to the first slash, question mark or hash, or to the end if there is none. It
  // still includes a port, which is why the colon is allowed below; the square brackets allow IPv6
  // hosts.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.find('@') != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
}

bool Zorvane::IsAppId(const std::string& id) {
  // Letters, digits, dots and underscores pass, up to 255 of them: "com.sample.app_2" is accepted,
  // while "", "a-b" and "a&b" are refused.
  return !id.empty() && id.size() <= 255 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
  });
}

}  // namespace talvorine
