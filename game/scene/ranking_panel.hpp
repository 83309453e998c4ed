#pragma once
// Builds the ranking panel: a canvas of its own above the start menu and the
// online panel and under the dialogs, holding a scrim that takes every tap
// while shown, the framed area (kept clear of the screen's insets by UiMng)
// and in it one card with a trophy badge and the close control. The card
// shows one of two views: the period choice (six period controls, in the
// order of the period keys, and the note under them) and the ranking of one
// period (its title, the scrolling rows, the note for a period without rows
// and the player's own row pinned under the list). Layout and fixed texts
// are data here; RankingMng receives the references it drives.
#include <array>
#include <string>
#include <string_view>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

struct RankingPanel {
  tv::Canvas* canvas = nullptr;    // "RankingCanvas"
  tv::Image* panel = nullptr;      // "RankingObj", the scrim; hidden
  tv::UiNode* safeArea = nullptr;  // "RankingSafeArea", the framed area
  tv::Button* closeBtn = nullptr;  // "RankingCloseBtn"

  // The period choice.
  tv::UiNode* topContent = nullptr;         // "RankingTopContent"
  std::array<tv::Button*, 6> periodBtns{};  // "RankingPeriodBtn0".."RankingPeriodBtn5"
  tv::Text* attentionText = nullptr;        // "AttentionText"

  // The ranking of one period.
  tv::UiNode* rankingContent = nullptr;  // "RankingContent"
  tv::Text* titleText = nullptr;         // "RankingTitleText"
  tv::Text* cautionText = nullptr;       // "RankingCautionText"
  tv::ScrollView* scroll = nullptr;      // "RankingScroll"
  tv::UiNode* scrollContent = nullptr;   // "RankingScrollviewContent"

  // The player's own row.
  tv::Text* userRankText = nullptr;     // "RankingUserRankText"
  tv::Image* userIconImage = nullptr;   // "RankingUserIconImage"
  tv::Image* userBallImage = nullptr;   // "RankingUserBallImage"
  tv::Text* userLevelText = nullptr;    // "RankingUserLevelText"
  tv::Text* userNameText = nullptr;     // "RankingUserNameText"
  tv::Text* userScoreText = nullptr;    // "RankingUserScoreText"
  std::array<tv::Color, 3> iconColors;  // the own place icon's, places 1..3
};

// Sort order of the panel's canvas: above the online panel (10), under the
// dialogs (20), which open over it.
inline constexpr int kRankingSortOrder = 15;

RankingPanel buildRankingPanel(tv::Scene& scene, bool japanese);

// A period key as the panel shows it: upper-cased ("this week" -> "THIS WEEK").
std::string PeriodLabel(std::string_view key);

// A trophy drawn from panels in `color`, centred in `rect` (sized by its
// width); for the panel's badge and the start menu's ranking control.
tv::UiNode* trophyIcon(tv::Object& parent, const std::string& name, tv::RectLayout rect,
                       tv::Color color);

}  // namespace talvorine
