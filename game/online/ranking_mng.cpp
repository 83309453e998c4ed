/*
 * Runs the ranking panel, from the choice of a period to the filled list and the player's own
 * line. A choice starts RankingRoutine, which asks the backend client when the period has no
 * cached rows, moves the answer from the static buffers into the per-period dictionaries and then
 * builds the view from those. Because the routine suspends during the request, it compares two
 * serials when it resumes: one tells whether its answer may still be cached, the other whether the
 * view is still its own. The constructor connects the buttons and the destructor disconnects them,
 * since their handlers hold a pointer to the panel.
 */
#include "game/online/ranking_mng.hpp"

#include <functional>
#include <iterator>
#include <string_view>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/scene/ranking_panel.hpp"
#include "protocol/backend.hpp"

namespace talvorine {
namespace {

namespace period = tvp::backend::period;

constexpr const char* kNoPlace = "-";

template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}
// Reads the object's own active flag, unlike IsShown, which is also false when a parent is hidden.
template <class T>
bool shown(const tv::Handle<T>& h) {
  const T* o = h.get();
  return o && o->activeSelf();
}
void setText(const tv::Handle<tv::Text>& h, const std::string& text) {
  if (tv::Text* t = h.get()) t->text = text;
}

void click() {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

// Without a current app this is false, so the note falls back to English.
bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

}  // namespace

const char* const RankingMng::kAttentionEn =
    "Results of CPU, ONLINE and EVENT matches count.\n"
    "Gains and losses through videos do not count.\n"
    "The date changes at 09:00 (JST).";
const char* const RankingMng::kAttentionJp =
    "PVC/ONLINE/EVENTでのプレイ結果が集計対象となります。\n"
    "広告閲覧による増減の影響は受けません。\n"
    "日付は09: 00(JST)に更新されます。";

void RankingMng::resetStatics() {
  mng = nullptr;
  getIListData.reset();
  getUserRank = 0;
  getUserScore = 0;
}

RankingMng::RankingMng(const RankingPanel& p) {
  mng = this;
  PanelObj = p.panel;
  TopContent = p.topContent;
  RankingContent = p.rankingContent;
  AttentionText = p.attentionText;
  TitleText = p.titleText;
  CautionTextObj = p.cautionText;
  RankingScroll = p.scroll;
  RankingScrollviewContent = p.scrollContent;
  UserRankText = p.userRankText;
  UserIconImage = p.userIconImage;
  IconColors = p.iconColors;
  UserBallImage = p.userBallImage;
  UserLevelText = p.userLevelText;
  UserNameText = p.userNameText;
  UserScoreText = p.userScoreText;
  ClearCaches();
  setText(AttentionText, japanese() ? kAttentionJp : kAttentionEn);

  // The panel sets the input lock itself, so its controls are not guarded.
  const auto wire = [this](tv::Button* b, std::function<void()> fn) {
    if (!b) return;
    b->onClick = std::move(fn);
    // Remembered so that the destructor can remove the handler, which captures this.
    wired_.emplace_back(b);
  };
  // Button i gets key i, so the panel's buttons must stand in the order of kAll; the shorter of
  // the two lists ends the loop.
  for (size_t i = 0; i < p.periodBtns.size() && i < std::size(period::kAll); ++i)
    wire(p.periodBtns[i], [this, key = std::string(period::kAll[i])] { GetRanking(key); });
  wire(p.closeBtn, [this] { OnCloseButton(); });
  show(PanelObj, false);
}

// A button may outlive the panel, so its handler is removed here. The static pointer is cleared
// only if it still names this panel, as a later one may have replaced it.
RankingMng::~RankingMng() {
  for (const auto& b : wired_)
    if (tv::Button* btn = b.get()) btn->onClick = nullptr;
  if (mng == this) mng = nullptr;
}

bool RankingMng::IsShown() const {
  const tv::Image* p = PanelObj.get();
  return p && p->activeInHierarchy();
}

void RankingMng::ClearCaches() {
  ++cacheSerial_;
  for (std::string_view key : period::kAll) {
    // An empty optional means "not fetched", which differs from a fetched list without rows.
    RankingDataDict[std::string(key)].reset();
    UserRankDict[std::string(key)] = 0;
    UserScoreDict[std::string(key)] = 0;
  }
}

// NodeList holds handles, so the scene nodes must be destroyed before the list is cleared or the
// old rows would stay on screen.
void RankingMng::ClearNodes() {
  for (RankingNodeMng& n : NodeList)
    if (tv::UiNode* root = n.Root.get()) root->destroy();
  NodeList.clear();
  // The rows lay themselves out from the top of an empty list.
  if (tv::UiNode* content = RankingScrollviewContent.get()) content->rect.size.y = 0;
}

// --- Controls -----------------------------------------------------------------

void RankingMng::Init() {
  click();
  CmnMng::processFlag = true;  // released when the panel closes
  show(RankingContent, false);
  show(TopContent, true);
  show(PanelObj, true);
}

// The type must be a key of kAll: the dictionaries insert whatever key they are asked for, while
// ClearCaches resets just the known ones. The ranking view stays hidden until the routine has
// filled it.
void RankingMng::GetRanking(const std::string& type) {
  click();
  show(TopContent, false);
  ClearNodes();
  setText(TitleText, PeriodLabel(type));
  tv::App::current().routines().start(RankingRoutine(type), this);
}

void RankingMng::OnCloseButton() {
  click();
  if (!shown(TopContent)) {
    // From a period's view (or its loading) back to the choice.
    ++viewSerial_;
    // Cleared here because the routine that set it returns at its view check before reaching its
    // own reset. Its answer is still cached, as going back leaves cacheSerial_ alone.
    loading_ = false;
    show(RankingContent, false);
    show(TopContent, true);
    return;
  }
  ClearCaches();
  show(PanelObj, false);
  CmnMng::processFlag = false;
}

// --- The ranking routine ---------------------------------------------------------

tv::Routine RankingMng::RankingRoutine(std::string type) {
  const int view = ++viewSerial_;
  // Emptied before the request, so that rows left by an earlier answer are not taken for this
  // one's.
  getIListData.reset();
  getUserRank = 0;
  getUserScore = 0;
  show(CautionTextObj, false);
  if (tv::ScrollView* sv = RankingScroll.get()) sv->scrollOffset = 0;

  if (!RankingDataDict[type]) {
    const int caches = cacheSerial_;
    loading_ = true;
    if (DatabaseMng::mng)
      co_await DatabaseMng::mng->GetRankingData(type);
    else
      tv::log::warn("RankingMng: no backend client to ask for '{}'", type);
    // The panel was closed meanwhile: its caches are gone, and so is this answer.
    if (caches != cacheSerial_) co_return;
    // A failed request leaves no rows, so the next choice asks again.
    if (getIListData) RankingDataDict[type] = std::move(*getIListData);
    // Stored even when no rows came; the buffers then still hold 0 unless a reply set them, which
    // shows as no place and a score of 0.
    UserRankDict[type] = getUserRank;
    UserScoreDict[type] = getUserScore;
    // Moving the rows out leaves the optional engaged with a moved-from list, so it needs an
    // explicit reset.
    getIListData.reset();
  }
  // Another choice or a close has taken the view over.
  if (view != viewSerial_) co_return;
  loading_ = false;

  const std::optional<RowList>& rows = RankingDataDict[type];
  if (rows)
    for (const nlohmann::json& entry : *rows) {
      // An entry that does not read as a row is left out.
      if (auto row = ParseRankingRow(entry))
        CreateNode(row->userId, row->rank, row->ballNo, row->userRank, row->userName, row->score);
      else
        tv::log::warn("RankingMng: a ranking row of '{}' does not parse; skipped", type);
    }
  // Covers a failed request, an empty list and a list whose entries were all skipped.
  if (NodeList.empty()) show(CautionTextObj, true);
  ShowOwnRow(type);
  show(RankingContent, true);
}

void RankingMng::CreateNode(int userId, int rank, int ballNo, int userRank,
                            const std::string& userName, int score) {
  // Checked before NodeList grows, so a missing list adds no node and the caution text appears.
  tv::UiNode* content = RankingScrollviewContent.get();
  if (!content) return;
  const RankingRow row{userId, rank, ballNo, userRank, userName, score};
  // The reference holds until NodeList next grows, so the row is built and filled before another
  // is added.
  RankingNodeMng& node = NodeList.emplace_back();
  const int index = static_cast<int>(NodeList.size()) - 1;
  BuildRankingRow(*content, "RankingNode" + std::to_string(index), index, RowKind::Leaderboard,
                  node);
  // Rankings show a score as it is, below zero too.
  node.Fill(row, DataMng::UserData.ID, false);
}

// Starts from the "no place" look and then overrides it: place 2 shows the icon in IconColors[1],
// place 7 shows "7", and 0 or less keeps the dash. Place and score come from the cached answer;
// ball, level and name come from the local player record.
void RankingMng::ShowOwnRow(const std::string& type) {
  const int place = UserRankDict[type];
  show(UserIconImage, false);
  show(UserRankText, true);
  setText(UserRankText, kNoPlace);
  if (place >= 1 && place <= 3) {
    if (tv::Image* icon = UserIconImage.get()) {
      icon->color = IconColors[static_cast<size_t>(place - 1)];
      icon->setActive(true);
    }
    show(UserRankText, false);
  } else if (place > 0) {
    setText(UserRankText, std::to_string(place));
  }
  const UserDataClass& u = DataMng::UserData;
  if (tv::Image* ball = UserBallImage.get(); ball && DataMng::mng) {
    const size_t i = DesignAssets::BallIndex(u.BallNo);
    ball->sprite = DataMng::mng->BallSprite[i];
    ball->color = DataMng::mng->BallClrHome[i];
  }
  // Rank in the player record is the level, not the place in the ranking.
  setText(UserLevelText, std::to_string(u.Rank));
  setText(UserNameText, u.Name);
  setText(UserScoreText, std::to_string(UserScoreDict[type]));
}

}  // namespace talvorine
