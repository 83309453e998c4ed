#pragma once
// Builds the online panel: a canvas of its own above the start menu and
// under the dialogs, holding the panel (a scrim that takes every tap while
// shown) and its views. The friend frame is one card whose body shows one of
// the three friend views (choose, a created room, the room number entry);
// the waiting view ("MatchingObj", with "WaitText") is a card of its own that
// lies over the friend frame while a friend room waits (and is the event
// view's loading view); the event view is a card with the player's figures,
// the leaderboard's scrolling list and the entry control, and the past
// events view a card with its own list, over the event view. Layout and
// fixed texts are data here; OnlineMng receives the references it drives
// (rows are built into the lists by BuildRankingRow).
//
// Labels follow the device language when the panel is built. The friend
// views' descriptions are built in English with their Japanese forms beside
// them, since the panel swaps them itself when a friend view opens.
#include <array>
#include <string>
#include <vector>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

struct OnlinePanel {
  tv::Canvas* canvas = nullptr;  // "OnlineCanvas"
  tv::Image* panel = nullptr;    // "OnlineObj", the scrim; hidden

  // Views, hidden until opened.
  tv::UiNode* friendContent = nullptr;        // "FriendContent", the friend frame
  tv::UiNode* friendIndexContent = nullptr;   // "FriendIndexContent"
  tv::UiNode* friendCreateContent = nullptr;  // "FriendCreateContent"
  tv::UiNode* friendEnterContent = nullptr;   // "FriendEnterContent"
  tv::UiNode* matchingContent = nullptr;      // "MatchingObj", the waiting view
  tv::UiNode* eventContent = nullptr;         // "EventContent"
  tv::UiNode* pastContent = nullptr;          // "PastContent"

  // The friend frame's close control.
  tv::Button* closeBtn = nullptr;
  // Descriptions of the three friend views, English; Japanese by position.
  std::vector<tv::Text*> discripts;
  std::vector<std::string> discriptJp;

  // Choose.
  tv::Button* createBtn = nullptr;
  tv::Button* enterBtn = nullptr;

  // A created room.
  tv::Text* roomIdText = nullptr;
  tv::Button* shareBtn = nullptr;
  tv::Text* shareNoteText = nullptr;
  tv::Button* createCancelBtn = nullptr;

  // The room number entry.
  tv::TextEntry* inputField = nullptr;
  tv::Text* enterCautionText = nullptr;
  tv::Button* startBtn = nullptr;
  tv::Button* enterBackBtn = nullptr;

  // The waiting view.
  tv::Text* waitText = nullptr;
  tv::Button* waitCancelBtn = nullptr;
  tv::Button* friendWaitCancelBtn = nullptr;

  // Remaining room time: 0 in the created room, 1 in the waiting view.
  std::array<tv::Text*, 2> limitTexts{};

  // The event view.
  tv::Text* eventTitleText = nullptr;
  tv::Text* eventUserRankingText = nullptr;  // the player's place
  tv::Text* eventCautionText = nullptr;      // over the list: "NO DATA", the countdown
  tv::ScrollView* eventRankScroll = nullptr;
  tv::UiNode* eventRankContent = nullptr;  // the leaderboard's rows
  tv::Text* eventDiscriptionText = nullptr;
  tv::Text* eventTicketCountText = nullptr;
  tv::Text* eventScoreText = nullptr;
  tv::Text* eventTimeText = nullptr;
  tv::Button* eventStartButton = nullptr;
  tv::Button* eventPastButton = nullptr;
  tv::Button* eventCloseBtn = nullptr;

  // The past events view.
  tv::ScrollView* pastScroll = nullptr;
  tv::UiNode* pastScrollviewContent = nullptr;  // the past rows
  tv::Text* pastEmptyText = nullptr;            // shown while there is no row
  tv::Button* pastCloseBtn = nullptr;
};

// Sort order of the panel's canvas: above the start menu (0), under the
// dialogs, which open over it.
inline constexpr int kOnlineSortOrder = 10;

OnlinePanel buildOnlinePanel(tv::Scene& scene, bool japanese);

}  // namespace talvorine
