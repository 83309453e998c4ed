// OnlineMng's event views: the current event (loading, before the start,
// running, closed) with its leaderboard, the entry by ticket or by video,
// and the past events list; and the texts of their times.
//
// The entry stops at the "EventEnd" alert once the event is over. A ticket
// entry that starts the day's recovery (tickets were at the daily number)
// reschedules the reminders after the ticket is spent, so that the refill
// reminder is among them. How the entry was paid is kept in
// NetMng::paidWithVideo, so that a start that fails gives back the same.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/scene/online_panel.hpp"
#include "game/ui/modal_mng.hpp"

namespace talvorine {
namespace {

using namespace std::chrono;

constexpr const char* kLoading = "Loading...";
constexpr const char* kNoData = "NO DATA";
constexpr const char* kNone = "-";
constexpr const char* kClosed = "CLOSED";

// With no current app the answer is false, so texts fall back to English instead of reaching for a
// device that is not there.
bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

void click() {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

// A handle whose object is gone gives null and the call does nothing, so callers may pass handles
// the panel never filled.
template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}

void setText(const tv::Handle<tv::Text>& h, const std::string& value) {
  if (tv::Text* t = h.get()) t->text = value;
}

// The type is stored before Init because the alert dialog shows what AlertType holds.
void alertOf(const char* type) {
  ModalMng::AlertType = type;
  if (ModalMng::mng)
    ModalMng::mng->Init(dialog::kAlert);
  else
    tv::log::warn("event view: no dialog host for the alert '{}'", type);
}

// Whole days, hours of the day and minutes of the hour of a span (never below zero).
struct Parts {
  long long days, hours, minutes;
};
// Integer division drops the seconds: 93784 s gives 1 day, 2 hours and 3 minutes. A span already
// past counts as zero.
Parts partsOf(seconds span) {
  const long long s = std::max<long long>(span.count(), 0);
  return {s / 86400, s / 3600 % 24, s / 60 % 60};
}

// "yyyy/MM/dd HH:mm" of a UTC text moved by the device's offset; "-" when it does not read.
std::string localMinute(const std::string& utc, int offsetMinutes) {
  // The offset is added before the date is split off, so the date can change too: 20:30 on 31
  // December with an offset of 540 minutes becomes 05:30 on 1 January of the next year.
  const auto t = date_time::parse(utc);
  if (!t) return kNone;
  const auto local = *t + minutes{offsetMinutes};
  // floor rounds towards the earlier day, which keeps the remainder between 0 and 24 hours even
  // for a time before 1970.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d/%02u/%02u %02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return out;
}

}  // namespace

// --- Texts -----------------------------------------------------------------------------

std::string OnlineMng::StartCautionText(seconds untilStart, bool ja) {
  // Leading units of zero are left out, but hours stay once days are shown: 1 day and 5 minutes
  // reads "1D 0h5m", and 59 seconds reads "0m".
  const Parts p = partsOf(untilStart);
  std::string out = ja ? "イベント開始まで\n" : "UNTIL EVENT START\n";
  if (p.days > 0) out += std::to_string(p.days) + (ja ? "日" : "D ");
  if (p.days > 0 || p.hours > 0) out += std::to_string(p.hours) + (ja ? "時間" : "h");
  return out + std::to_string(p.minutes) + (ja ? "分" : "m");
}

// Shows at most the two largest units, without padding: 90000 s reads "1D 1h", 3900 s reads "1 :
// 5" and 59 s reads "0min". At zero or below the text is "CLOSED" in both languages.
std::string OnlineMng::TimeLeftText(seconds left, bool ja) {
  if (left.count() <= 0) return kClosed;
  const Parts p = partsOf(left);
  if (p.days > 0)
    return std::to_string(p.days) + (ja ? "日" : "D ") + std::to_string(p.hours) +
           (ja ? "時間" : "h");
  if (p.hours > 0) return std::to_string(p.hours) + " : " + std::to_string(p.minutes);
  return std::to_string(p.minutes) + (ja ? "分" : "min");
}

// The two ends are converted separately, so one that does not read shows "-" while the other keeps
// its date.
std::string OnlineMng::PastPeriodText(const std::string& startUtc, const std::string& endUtc,
                                      int utcOffsetMinutes) {
  return localMinute(startUtc, utcOffsetMinutes) + " \u301C " +
         localMinute(endUtc, utcOffsetMinutes);
}

// --- Set-up ------------------------------------------------------------------------------

void OnlineMng::TakeEventViews(const OnlinePanel& p) {
  EventTitleText = p.eventTitleText;
  EventUserRankingText = p.eventUserRankingText;
  EventCautionText = p.eventCautionText;
  EventRankScroll = p.eventRankScroll;
  EventRankContent = p.eventRankContent;
  EventDiscriptionText = p.eventDiscriptionText;
  EventTicketCountText = p.eventTicketCountText;
  EventScoreText = p.eventScoreText;
  EventTimeText = p.eventTimeText;
  EventStartButton = p.eventStartButton;
  PastScroll = p.pastScroll;
  PastScrollviewContent = p.pastScrollviewContent;
  PastEmptyText = p.pastEmptyText;
  // The callbacks capture a bare `this`, so they rely on this object being alive when a button is
  // pressed.
  Wire(p.eventStartButton, [this] { OnEventStartButton(); });
  Wire(p.eventPastButton, [this] { PastInit(); });
  Wire(p.eventCloseBtn, [this] { CloseBtnControl(); });
  Wire(p.pastCloseBtn, [this] { OnPastCloseButton(); });
}

// --- The event view ----------------------------------------------------------------------

void OnlineMng::EventInit() {
  CmnMng::processFlag = true;  // released when the panel closes
  contType = online_view::kEvent;
  nowObject = contentsDict[contType];
  ShowView(online_view::kEvent, false);
  ShowView(online_view::kPast, false);
  // The matching view doubles as the loading screen until EventGetData swaps it for the event
  // view.
  SetWaitText(kLoading);
  ShowView(online_view::kMatching, true);
  // The button starts disabled and ShowRunningEvent alone enables it here, so it stays off while
  // loading, before the start and after the end.
  if (tv::Button* b = EventStartButton.get()) b->interactable = false;
  setText(EventDiscriptionText,
          japanese() ? "ランキングは1時間ごとに更新されます" : "Leaderboard refreshes every hour");
  show(PanelObj, true);
  // Counted up before the routine starts: the new routine copies this number, while an older one
  // still waiting for an answer finds a different number and stops.
  ++eventSession_;
  tv::App::current().routines().start(EventGetData(), this);
}

// Fills the view in two passes: placeholders first, then either the countdown to the start or the
// leaderboard and scores. The views are swapped last, so the player does not see a half-filled
// panel.
tv::Routine OnlineMng::EventGetData() {
  const int session = eventSession_;
  eventLoading_ = true;
  // A reference into DataMng, so what the requests below store there is seen after each wait
  // without fetching it again.
  EventDataClass& e = DataMng::EventData;
  // An ID of 0 means that no event is held, so each opening searches again until one is; otherwise
  // the one in hand is used.
  if (e.ID == 0 && DatabaseMng::mng) {
    co_await DatabaseMng::mng->SearchEventData();
    if (session != eventSession_) co_return;  // the view was closed or opened again
  }
  const bool ja = japanese();
  setText(EventTitleText, e.EventTitle.value_or(""));
  setText(EventUserRankingText, kNone);
  setText(EventCautionText, kNoData);
  show(EventCautionText, true);
  setText(EventTicketCountText, std::to_string(DataMng::UserData.Ticket));
  setText(EventScoreText, kNone);
  setText(EventTimeText, kNone);
  DateTime now = date_time::now();
  if (now < e.StartTime) {
    // Before the start no ranking is requested and the start button keeps its disabled state.
    setText(EventCautionText, StartCautionText(e.StartTime - now, ja));
  } else {
    // Once per clock hour: an hour of another day is another hour.
    if (!e.RankingIList || floor<hours>(e.RankingGetTime) != floor<hours>(now)) {
      // The rows go before the request, since CreateNodes below runs only on an empty list. A list
      // fetched at 10:59 is replaced at 11:00, one fetched at 11:01 is kept until 12:00.
      ClearEventRows();
      if (DatabaseMng::mng) {
        co_await DatabaseMng::mng->GetEventRankingData();
        if (session != eventSession_) co_return;
        // Read again because the event may have ended while the request was under way.
        now = date_time::now();
      }
    }
    if (NodeList.empty()) CreateNodes();
    // When no row could be built, the "NO DATA" set above stays visible.
    if (!NodeList.empty()) show(EventCautionText, false);
    ShowRunningEvent(now);
  }
  eventLoading_ = false;
  ShowView(online_view::kMatching, false);
  ShowView(online_view::kEvent, true);
}

void OnlineMng::ShowRunningEvent(DateTime now) {
  const EventDataClass& e = DataMng::EventData;
  // Without a rank the "-" written by EventGetData remains.
  if (e.UserRank > 0) setText(EventUserRankingText, std::to_string(e.UserRank));
  setText(EventScoreText, std::to_string(DataMng::UserData.EventScore));
  if (now < e.EndTime) {
    setText(EventTimeText, TimeLeftText(e.EndTime - now, japanese()));
    if (tv::Button* b = EventStartButton.get()) b->interactable = true;
  } else {
    EventClosed();
  }
}

// The limit counts rows built, not entries read, so an entry that does not parse takes no place
// from a later one.
void OnlineMng::CreateNodes() {
  const auto& list = DataMng::EventData.RankingIList;
  if (!list) return;
  int skipped = 0;
  for (const nlohmann::json& entry : *list) {
    if (NodeList.size() >= kMaxEventRows) break;
    if (auto row = ParseRankingRow(entry))
      CreateNode(row->userId, row->rank, row->ballNo, row->userRank, row->userName, row->score);
    else
      ++skipped;
  }
  if (skipped > 0)
    tv::log::warn("event view: {} leaderboard entries do not read; skipped", skipped);
}

void OnlineMng::CreateNode(int userId, int rank, int ballNo, int userRank,
                           const std::string& userName, int score) {
  // Without a content node nothing joins NodeList, so the caller still sees an empty list and
  // keeps its caution.
  tv::UiNode* content = EventRankContent.get();
  if (!content) return;
  RankingNodeMng node;
  // Taken before the push, so the first row gets 0; the same number serves as the row's name and
  // its position.
  const int index = static_cast<int>(NodeList.size());
  BuildRankingRow(*content, "EventRankNode" + std::to_string(index), index, RowKind::Leaderboard,
                  node);
  node.Fill({userId, rank, ballNo, userRank, userName, score}, DataMng::UserData.ID, true);
  NodeList.push_back(node);
}

// The nodes are destroyed before the list is cleared, because the list holds the handles needed to
// reach them.
void OnlineMng::ClearEventRows() {
  for (const RankingNodeMng& n : NodeList)
    if (tv::UiNode* r = n.Root.get()) r->destroy();
  NodeList.clear();
  // Height and scroll offset return to zero so that the next rows start at the top.
  if (tv::UiNode* c = EventRankContent.get()) c->rect.size.y = 0;
  if (tv::ScrollView* v = EventRankScroll.get()) v->scrollOffset = 0;
}

void OnlineMng::EventClosed() {
  setText(EventTimeText, kClosed);
  if (tv::Button* b = EventStartButton.get()) b->interactable = false;
  UserDataClass& u = DataMng::UserData;
  const int rank = DataMng::EventData.UserRank;
  // The final rank is set once: with rank 12 and none stored it becomes 12, and a later opening
  // that reads 15 leaves it at 12.
  if (rank > 0 && u.EventFinalRank == 0) u.EventFinalRank = rank;
}

// --- Entry -------------------------------------------------------------------------------

void OnlineMng::OnEventStartButton() {
  click();
  const EventDataClass& e = DataMng::EventData;
  // Checked again at the press, since a button enabled while the event ran may still be on screen
  // after it. The end instant itself counts as over.
  if (!(date_time::now() < e.EndTime)) {
    alertOf(alert::kEventEnd);  // the entry stops here: nothing is spent
    return;
  }
  UserDataClass& u = DataMng::UserData;
  if (u.Ticket > 0) {
    // At the daily number, this ticket starts the recovery: the refill
    // reminder is due once the count is below it.
    const bool recoveryStarts = u.Ticket == e.PlayCount;
    // The comparison above must come before this decrement. With a daily number of 5, going from 5
    // to 4 reschedules the reminders and going from 4 to 3 does not.
    --u.Ticket;
    if (DataMng::mng) DataMng::mng->Save(false);
    setText(EventTicketCountText, std::to_string(u.Ticket));
    if (recoveryStarts && DataMng::mng) DataMng::mng->SetPushNotifications();
    // Set before the start, because RefundEntry reads it to choose between a ticket and a video
    // play.
    NetMng::paidWithVideo = false;
    EventGameStart();
    return;
  }
  // Readiness is tested first, so a player with no video plays left still hears "not ready" while
  // no video is loaded. Nothing is spent on this path; the dialog takes over.
  if (!CmnMng::RewardVideoIsReady)
    alertOf(alert::kEventAdNotReady);
  else if (u.EventAdPlay > 0 && ModalMng::mng)
    ModalMng::mng->Init(dialog::kEventAd);
  else if (u.EventAdPlay > 0)
    tv::log::warn("event view: no dialog host for the event video");
  else
    alertOf(alert::kEventAdOver);
}

// The entry must be paid before this call. The event flag has to be set before Init, which copies
// it to know whether a failed start owes a refund.
void OnlineMng::EventGameStart() {
  GmMng::playMode = mode::kOnline;
  GmMng::eventFlag = true;
  ShowView(online_view::kEvent, false);
  ShowView(online_view::kPast, false);
  net->Init(NetMng::kOnline);
}

// --- Past events -------------------------------------------------------------------------

void OnlineMng::PastInit() {
  click();
  tv::UiNode* content = PastScrollviewContent.get();
  // Rows are built only while the list is empty; later openings reuse them.
  if (PastNodeList.empty() && content) {
    const int offset = tv::App::current().device().utcOffsetMinutes;
    const int n = static_cast<int>(DataMng::PastEventDataDict.size());
    // With three records k runs through 0, 1 and 2 and gives the positions 2, 1 and 0.
    int k = 0;
    for (const auto& [id, past] : DataMng::PastEventDataDict) {
      // Each record goes first among the rows, so the last one is on top.
      const int at = n - 1 - k++;
      RankingNodeMng node;
      BuildRankingRow(*content, "PastNode" + std::to_string(at), at, RowKind::Past, node);
      if (tv::UiNode* r = node.Root.get()) r->setSiblingIndex(0);
      setText(node.EventDateText, PastPeriodText(past.StartTimeStr, past.EndTimeStr, offset));
      setText(node.EventTitleText, past.Title);
      node.SetPlace(past.Rank);
      setText(node.ScoreText, std::to_string(past.Score));
      PastNodeList.push_back(node);
    }
  }
  show(PastEmptyText, PastNodeList.empty());
  if (tv::ScrollView* v = PastScroll.get()) v->scrollOffset = 0;
  ShowView(online_view::kPast, true);
}

// Hiding this view is enough to return to the event, because PastInit left the event view shown
// beneath it.
void OnlineMng::OnPastCloseButton() {
  click();
  ShowView(online_view::kPast, false);
}

}  // namespace talvorine
