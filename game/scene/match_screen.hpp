#pragma once
// The screen's canvases around the board: the start header and menu (built
// by title_screen), the match header with both sides, the match and result
// menus, the line under the board, the look-back panel, the note and the
// black cover.
#include "engine/scene/ui.hpp"
#include "game/scene/look_back_panel.hpp"

namespace talvorine {

struct MatchScreen {
  tv::Canvas* canvas = nullptr;
  tv::Canvas* coverCanvas = nullptr;
  tv::UiNode* startTop = nullptr;
  tv::UiNode* startMenus = nullptr;
  tv::UiNode* gmTop = nullptr;
  tv::UiNode* gmMenus = nullptr;
  tv::UiNode* resultMenus = nullptr;
  tv::UiNode* gmInfo = nullptr;
  tv::UiNode* logoImage = nullptr;
  tv::Text* infoText = nullptr;
  tv::Text* topNames[3] = {};
  tv::Text* topRanks[3] = {};
  tv::Image* topBalls[3] = {};
  tv::Image* timeBars[3] = {};
  tv::UiNode* timeBarObj = nullptr;
  tv::Button* retryBtn = nullptr;
  tv::Button* giveUpBtn = nullptr;
  tv::Button* exitBtn = nullptr;
  tv::Button* returnBtn = nullptr;  // take-back in the match screen
  tv::Button* resultRetryBtn = nullptr;
  tv::Button* resultBackBtn = nullptr;
  tv::Button* shareBtn = nullptr;
  tv::Button* lookBackBtn = nullptr;  // on the result menu after a local match
  LookBackPanel lookBack;
  tv::Button* cpuBtn = nullptr;
  tv::Button* pvpBtn = nullptr;
  tv::Button* onlineBtn = nullptr;
  tv::UiNode* onlineBtns = nullptr;  // the online panel's buttons
  tv::Button* friendBtn = nullptr;
  tv::Button* eventBtn = nullptr;
  tv::Button* presentBtn = nullptr;
  tv::Button* settingBtn = nullptr;  // the settings dialog
  tv::Button* howtoBtn = nullptr;    // the how-to dialog
  tv::Button* designBtn = nullptr;   // the design collection
  tv::Button* rankingBtn = nullptr;  // the ranking panel
  tv::UiNode* presentImage = nullptr;
  tv::UiNode* clockObj = nullptr;
  tv::Text* presentMinText = nullptr;
  tv::Text* presentSecText = nullptr;
  tv::Text* holdCoinTexts[2] = {};
  tv::Text* userNameText = nullptr;
  tv::Text* userRankText = nullptr;
  tv::Image* userRankMeter = nullptr;
  tv::Image* userBallImage = nullptr;
  tv::Text* noteText = nullptr;
  tv::Image* cover = nullptr;
};

MatchScreen buildMatchScreen(tv::Scene& scene, bool japanese);

// The result menu's buttons with the look back among them (narrower, so the
// four fit the row) or without it.
void ArrangeResultMenus(tv::UiNode& resultMenus, bool withLookBack);

}  // namespace talvorine
