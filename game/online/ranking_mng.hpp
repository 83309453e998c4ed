#pragma once
// RankingMng: the ranking panel, an overlay above the start menu. It opens on
// a choice of six periods; choosing one fetches that period's ranking from
// the game backend, shows one row per ranked player (the event
// leaderboard's row element) and, pinned below, the player's own place,
// level, name and score. Each period's answer stays cached while the panel
// is open, so going back and forth between periods asks the backend once a
// period; closing the panel from the period choice forgets them all.
//
// The three buffers of the last ranking answer are statics here: the
// backend's reply processing writes them (DatabaseMng::DataProcessing) and
// the ranking routine reads them when its request has ended.
//
// Depends on DatabaseMng (the request), DataMng (the record, the design
// tables, the click sound), CmnMng (the input lock) and the shared row
// element (ranking_node_mng.hpp); a missing manager is logged and skipped.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/online/ranking_node_mng.hpp"

namespace tv {
class Automation;
}

namespace talvorine {

struct RankingPanel;

class RankingMng : public tv::RoutineOwner {
 public:
  using RowList = std::vector<nlohmann::json>;

  static inline RankingMng* mng = nullptr;
  // The last ranking answer: its rows (none when the member was absent or
  // null), the player's place (0 = none) and score.
  static inline std::optional<RowList> getIListData;
  static inline int getUserRank = 0;
  static inline int getUserScore = 0;
  static void resetStatics();

  // The note under the period choice, in each language.
  static const char* const kAttentionEn;
  static const char* const kAttentionJp;

  // Takes the panel's references, wires its controls and hides it.
  explicit RankingMng(const RankingPanel& panel);
  ~RankingMng() override;
  RankingMng(const RankingMng&) = delete;
  RankingMng& operator=(const RankingMng&) = delete;

  // The start menu's ranking control: the panel on the period choice.
  void Init();
  // A period control of the choice; `type` is a period key.
  void GetRanking(const std::string& type);
  // The ranking routine: one run per period choice, filling the ranking view.
  tv::Routine RankingRoutine(std::string type);
  // Adds one row to the ranking view.
  void CreateNode(int userId, int rank, int ballNo, int userRank, const std::string& userName,
                  int score);
  // The panel's close control: back to the choice, or the panel closed.
  void OnCloseButton();

  bool IsShown() const;
  // A period's request is under way (neither view is shown).
  bool Loading() const { return loading_; }

  // Scene references.
  tv::Handle<tv::Image> PanelObj;
  tv::Handle<tv::UiNode> TopContent, RankingContent;
  tv::Handle<tv::Text> AttentionText, TitleText;
  tv::Handle<tv::UiNode> CautionTextObj;
  tv::Handle<tv::ScrollView> RankingScroll;
  tv::Handle<tv::UiNode> RankingScrollviewContent;
  tv::Handle<tv::Text> UserRankText;
  tv::Handle<tv::Image> UserIconImage;
  std::array<tv::Color, 3> IconColors{};
  tv::Handle<tv::Image> UserBallImage;
  tv::Handle<tv::Text> UserLevelText, UserNameText, UserScoreText;
  std::vector<RankingNodeMng> NodeList;

  // The caches, one entry per period key: rows (absent until fetched), own
  // place (0 = none) and own score.
  std::map<std::string, std::optional<RowList>> RankingDataDict;
  std::map<std::string, int> UserRankDict, UserScoreDict;

 private:
  void ClearCaches();
  void ClearNodes();
  void ShowOwnRow(const std::string& type);
  std::vector<tv::Handle<tv::Button>> wired_;
  // Bumped by every period choice and close: a routine whose view has moved
  // on leaves it alone.
  int viewSerial_ = 0;
  // Bumped when the caches are emptied: an answer that arrives after it is
  // not cached.
  int cacheSerial_ = 0;
  bool loading_ = false;
};

// The automation command "ranking": calls a step of the panel as its
// controls would, and answers the panel's state.
void AddRankingCommand(tv::Automation& automation, RankingMng& panel);

}  // namespace talvorine
