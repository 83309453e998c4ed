// The automation command "ranking": a step of the ranking panel called as
// its controls would call it, and the panel's state in the reply, so
// scripts can show every view and check what a period holds.
//
//   {"cmd": "ranking"}                                        the state only
//   {"cmd": "ranking", "call": "Init"}                        the period choice
//   {"cmd": "ranking", "call": "GetRanking", "type": "this week"}
//   {"cmd": "ranking", "call": "OnCloseButton"}
//
// "GetRanking" answers once its request has ended (the view is the
// period's ranking); with "wait": false it answers at once, "loading" while
// the request is under way.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app/app.hpp"
#include "engine/automation/automation.hpp"
#include "game/online/ranking_mng.hpp"
#include "protocol/backend.hpp"

namespace talvorine {
namespace {

using Json = nlohmann::json;

template <class T>
bool shownOf(const tv::Handle<T>& h) {
  const T* o = h.get();
  return o && o->activeInHierarchy();
}
std::string textOf(const tv::Handle<tv::Text>& h) {
  const tv::Text* t = h.get();
  return t ? t->text : "";
}
// A place as the row shows it: its number, or "" while the icon stands for it.
std::string placeOf(const tv::Handle<tv::Text>& number) {
  return shownOf(number) ? textOf(number) : "";
}
// The place icon's place (1..3, by its colour), 0 when hidden.
int iconOf(const tv::Handle<tv::Image>& icon, const std::array<tv::Color, 3>& colors) {
  const tv::Image* i = icon.get();
  if (!i || !i->activeInHierarchy()) return 0;
  for (size_t k = 0; k < colors.size(); ++k)
    if (i->color == colors[k]) return static_cast<int>(k) + 1;
  return -1;  // shown in a colour of no place
}

std::string viewOf(const RankingMng& r) {
  if (!r.IsShown()) return "hidden";
  if (shownOf(r.TopContent)) return "top";
  if (shownOf(r.RankingContent)) return "ranking";
  return "loading";
}

Json rowsOf(const RankingMng& r) {
  Json rows = Json::array();
  for (const RankingNodeMng& n : r.NodeList) {
    const tv::Text* name = n.UserNameText.get();
    rows.push_back({{"rank", placeOf(n.RankText)},
                    {"icon", iconOf(n.IconImage, n.IconColors)},
                    {"name", textOf(n.UserNameText)},
                    {"score", textOf(n.ScoreText)},
                    {"level", textOf(n.UserRankText)},
                    // The player's own row is the one in the highlight colour.
                    {"own", name && name->color == RankingNodeMng::kOwnColor}});
  }
  return rows;
}

Json rankingState(const RankingMng& r) {
  Json cached = Json::object();
  for (std::string_view key : tvp::backend::period::kAll) {
    auto it = r.RankingDataDict.find(std::string(key));
    cached[std::string(key)] = it != r.RankingDataDict.end() && it->second.has_value();
  }
  const auto caution = [&r] {
    const tv::Text* t = dynamic_cast<const tv::Text*>(r.CautionTextObj.get());
    return t && t->activeInHierarchy() ? t->text : std::string();
  };
  return Json{{"shown", r.IsShown()},
              {"view", viewOf(r)},
              {"title", textOf(r.TitleText)},
              {"caution", caution()},
              {"rows", rowsOf(r)},
              {"own",
               {{"rank", placeOf(r.UserRankText)},
                {"icon", iconOf(r.UserIconImage, r.IconColors)},
                {"level", textOf(r.UserLevelText)},
                {"name", textOf(r.UserNameText)},
                {"score", textOf(r.UserScoreText)}}},
              {"cached", cached},
              {"attention", textOf(r.AttentionText)}};
}

}  // namespace

void AddRankingCommand(tv::Automation& automation, RankingMng& panel) {
  RankingMng* r = &panel;
  automation.registerCommand("ranking", [r](const Json& req, tv::App&) -> tv::Automation::Reply {
    if (!req.contains("call")) return rankingState(*r);
    if (!req["call"].is_string()) throw tv::AutomationError("\"call\" must be a string");
    const std::string call = req["call"].get<std::string>();
    if (call == "Init") {
      r->Init();
    } else if (call == "OnCloseButton") {
      r->OnCloseButton();
    } else if (call == "GetRanking") {
      if (!req.contains("type") || !req["type"].is_string())
        throw tv::AutomationError("\"type\" must be a period key");
      const std::string type = req["type"].get<std::string>();
      bool known = false;
      for (std::string_view key : tvp::backend::period::kAll) known = known || key == type;
      if (!known) throw tv::AutomationError("no ranking period named " + type);
      r->GetRanking(type);
      if (req.value("wait", true) && r->Loading())
        return tv::Automation::Reply::after([r](tv::App&) -> std::optional<Json> {
          if (r->Loading()) return std::nullopt;
          return rankingState(*r);
        });
    } else {
      throw tv::AutomationError("no ranking step named " + call);
    }
    return rankingState(*r);
  });
}

}  // namespace talvorine
