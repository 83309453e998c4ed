// The automation command "panel": a step of the online panel called as
// NetMng or one of the panel's controls would call it, so scripts can show
// every view without a room service, and the panel's state in the reply.
//
//   {"cmd": "panel"}                                       the state only
//   {"cmd": "panel", "call": "CreateRoomComplete",
//    "room": "123456789012", "age": 55}                    a created room, 55 s old
//   {"cmd": "panel", "call": "EnterFriendRoomFailed", "reason": "NotFound"}
//   {"cmd": "panel", "call": "Init", "view": "FriendIndex"}
//
// "room" sets the record's room number, "age" the room's creation instant
// (seconds before now), "mode" the play mode, "event" the event flag; each
// is applied before the call. "cycles" sets the fade cycles a random wait
// has left, after the call (which draws them).
//
// The event views: {"cmd": "panel", "call": "EventInit"} opens the event
// view (as Init with "Event"); "OnEventStartButton", "PastInit",
// "OnPastCloseButton" and "EventClosed" are its controls and steps. The
// reply's "event" holds what the event views show: "view" ("loading",
// "before", "running", "closed" or "hidden"), the title, place, caution
// ("" when hidden), tickets, score and time texts, "startEnabled", the
// description, the leaderboard's "rows" and the past events' "past" (top
// first), and "pastShown".
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "engine/app/app.hpp"
#include "engine/automation/automation.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/online_mng.hpp"

namespace talvorine {
namespace {

using Json = nlohmann::json;

std::string textOf(const tv::Handle<tv::Text>& h) {
  const tv::Text* t = h.get();
  return t ? t->text : "";
}
bool shownOf(const tv::UiNode* n) {
  return n && n->activeInHierarchy();
}
std::string stringField(const Json& req, const char* key) {
  if (!req.contains(key) || !req[key].is_string())
    throw tv::AutomationError(std::string("\"") + key + "\" must be a string");
  return req[key].get<std::string>();
}

bool shownOf(const tv::Handle<tv::Text>& h) {
  return shownOf(h.get());
}
int numberOf(const tv::Handle<tv::Text>& h) {
  try {
    return std::stoi(textOf(h));
  } catch (const std::exception&) {
    return 0;
  }
}

const char* eventView(const OnlineMng& p) {
  const tv::UiNode* view = p.contentsDict.at(online_view::kEvent).get();
  if (p.EventLoading() && p.IsShown()) return "loading";
  if (!shownOf(view)) return "hidden";
  const tv::Button* start = p.EventStartButton.get();
  if (start && start->interactable) return "running";
  return textOf(p.EventTimeText) == "CLOSED" ? "closed" : "before";
}

Json eventState(const OnlineMng& p) {
  Json rows = Json::array();
  for (const RankingNodeMng& n : p.NodeList) {
    const tv::Text* name = n.UserNameText.get();
    rows.push_back({{"rank", numberOf(n.RankText)},
                    {"name", textOf(n.UserNameText)},
                    {"score", numberOf(n.ScoreText)},
                    {"icon", n.IconShown()},
                    {"own", name && name->color == RankingNodeMng::kOwnColor}});
  }
  // Top first: the rows are placed by their position in the list.
  std::vector<const RankingNodeMng*> shown;
  for (const RankingNodeMng& n : p.PastNodeList) shown.push_back(&n);
  const auto y = [](const RankingNodeMng* n) {
    const tv::UiNode* r = n->Root.get();
    return r ? r->rect.position.y : 0.0f;
  };
  std::sort(shown.begin(), shown.end(),
            [&y](const RankingNodeMng* a, const RankingNodeMng* b) { return y(a) < y(b); });
  Json past = Json::array();
  for (const RankingNodeMng* n : shown)
    past.push_back({{"period", textOf(n->EventDateText)},
                    {"title", textOf(n->EventTitleText)},
                    {"rank", numberOf(n->RankText)},
                    {"icon", n->IconShown()},
                    {"score", numberOf(n->ScoreText)}});
  const tv::Button* start = p.EventStartButton.get();
  return Json{{"view", eventView(p)},
              {"title", textOf(p.EventTitleText)},
              {"place", textOf(p.EventUserRankingText)},
              {"caution", shownOf(p.EventCautionText) ? textOf(p.EventCautionText) : ""},
              {"tickets", textOf(p.EventTicketCountText)},
              {"score", textOf(p.EventScoreText)},
              {"time", textOf(p.EventTimeText)},
              {"startEnabled", start && start->interactable},
              {"description", textOf(p.EventDiscriptionText)},
              {"rows", rows},
              {"past", past},
              {"pastShown", shownOf(p.contentsDict.at(online_view::kPast).get())}};
}

Json panelState(const OnlineMng& p) {
  const tv::Text* wait = p.WaitText.get();
  return Json{{"shown", p.IsShown()},
              {"contType", p.contType},
              {"waitingFlag", OnlineMng::waitingFlag},
              {"waitText", textOf(p.WaitText)},
              {"waitAlpha", wait ? wait->color.a : 0.0f},
              {"waitCnt", p.waitCnt},
              {"matching", shownOf(p.contentsDict.at("Matching").get())},
              {"waitCancel", shownOf(p.WaitCancelBtn.get())},
              {"friendWaitCancel", shownOf(p.FriendWaitCancelBtn.get())},
              {"limit", {textOf(p.LimitTexts[0]), textOf(p.LimitTexts[1])}},
              {"roomId", textOf(p.RoomIdText)},
              {"caution", shownOf(p.EnterCautionText.get()) ? textOf(p.EnterCautionText) : ""},
              {"playMode", GmMng::playMode},
              {"event", eventState(p)}};
}

}  // namespace

void AddPanelCommand(tv::Automation& automation, OnlineMng& panel) {
  OnlineMng* p = &panel;
  const std::map<std::string, std::function<void(const Json&)>> calls = {
      {"Init", [p](const Json& r) { p->Init(stringField(r, "view")); }},
      {"OnFriendMenuButton", [p](const Json& r) { p->OnFriendMenuButton(stringField(r, "type")); }},
      {"EnterFriendRoomFailed",
       [p](const Json& r) { p->EnterFriendRoomFailed(stringField(r, "reason")); }},
      {"WaitingRoomConnect", [p](const Json&) { p->WaitingRoomConnect(); }},
      {"WaitingRoomSearch", [p](const Json&) { p->WaitingRoomSearch(); }},
      {"WaitingRoomCreate", [p](const Json&) { p->WaitingRoomCreate(); }},
      {"WaitingRoomComplete", [p](const Json&) { p->WaitingRoomComplete(); }},
      {"CreateRoomComplete", [p](const Json&) { p->CreateRoomComplete(); }},
      {"CreateRoomFailed", [p](const Json&) { p->CreateRoomFailed(); }},
      {"EnterRoomWait", [p](const Json&) { p->EnterRoomWait(); }},
      {"OfflineStart", [p](const Json&) { p->OfflineStart(); }},
      {"StartGmControl", [p](const Json&) { p->StartGmControl(); }},
      {"CancelFriendRoom", [p](const Json&) { p->CancelFriendRoom(); }},
      {"CloseControl", [p](const Json&) { p->CloseControl(); }},
      {"OnCancelButton", [p](const Json&) { p->OnCancelButton(); }},
      {"EventInit", [p](const Json&) { p->Init(online_view::kEvent); }},
      {"OnEventStartButton", [p](const Json&) { p->OnEventStartButton(); }},
      {"PastInit", [p](const Json&) { p->PastInit(); }},
      {"OnPastCloseButton", [p](const Json&) { p->OnPastCloseButton(); }},
      {"EventClosed", [p](const Json&) { p->EventClosed(); }},
  };
  automation.registerCommand("panel", [p, calls](const Json& req, tv::App& app) {
    if (req.contains("room")) DataMng::UserData.NetRoomID = stringField(req, "room");
    if (req.contains("mode")) GmMng::playMode = stringField(req, "mode");
    if (req.contains("event")) {
      if (!req["event"].is_boolean()) throw tv::AutomationError("\"event\" must be true or false");
      GmMng::eventFlag = req["event"].get<bool>();
    }
    if (req.contains("age")) {
      if (!req["age"].is_number()) throw tv::AutomationError("\"age\" must be seconds");
      const std::chrono::duration<double> age(req["age"].get<double>());
      OnlineMng::roomLimitTime =
          app.wallClock().now() -
          std::chrono::duration_cast<tv::WallClock::TimePoint::duration>(age);
    }
    if (req.contains("call")) {
      const std::string name = stringField(req, "call");
      auto it = calls.find(name);
      if (it == calls.end()) throw tv::AutomationError("no panel step named " + name);
      it->second(req);
    }
    if (req.contains("cycles")) {
      if (!req["cycles"].is_number_integer())
        throw tv::AutomationError("\"cycles\" must be a whole number");
      p->waitCnt = req["cycles"].get<int>();
    }
    return panelState(*p);
  });
}

}  // namespace talvorine
