#pragma once
// Builds the modal dialog layer: one canvas above everything, holding the
// host (a full-screen scrim that swallows every pointer hit while shown) and
// one container per dialog, each a centred card. Layout and the dialogs'
// fixed texts are data here; ModalMng receives the references it drives.
//
// Static labels follow the device language when the scene is built (it does
// not change while the app runs). The Retry, how-to and review texts come in
// both languages, since those dialogs swap them themselves when they open.
// The how-to, settings, review and event-video cards are built by
// menu_dialogs.cpp.
#include <array>
#include <string>
#include <vector>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

struct ModalScene {
  tv::Canvas* canvas = nullptr;  // "ModalCanvas"
  tv::Image* host = nullptr;     // "ModalObj", the scrim

  // Containers, hidden until their dialog opens.
  tv::UiNode* retryContent = nullptr;
  tv::UiNode* resultContent = nullptr;
  tv::UiNode* coinGetContent = nullptr;
  tv::UiNode* noticeContent = nullptr;
  tv::UiNode* designContent = nullptr;  // built by buildDesignScene
  tv::UiNode* howtoContent = nullptr;
  tv::UiNode* settingContent = nullptr;
  tv::UiNode* reviewContent = nullptr;
  tv::UiNode* eventAdContent = nullptr;
  tv::UiNode* shopContent = nullptr;  // built by buildShopScene

  // Retry: title, body and the two button labels, with their Japanese forms.
  std::vector<tv::Text*> retryText;
  std::vector<std::string> retryTextJp;
  tv::Button* retryReturnBtn = nullptr;  // "ReturnBtns[1]", the take-back
  tv::Button* retryDeclineBtn = nullptr;

  // Result.
  tv::Text* resultText = nullptr;
  tv::UiNode* resultScoreContent = nullptr;
  tv::Text* resultScoreText = nullptr;
  tv::Text* resultAdDiscriptText = nullptr;
  tv::Button* resultAdButtonObj = nullptr;
  tv::Button* resultCloseButtonObj = nullptr;

  // Free-coin gift.
  tv::Text* getCoinCnt = nullptr;
  tv::Button* getGetX2Btn = nullptr;

  // Notice.
  tv::Text* noticeText = nullptr;
  tv::Button* noticeCloseBtn = nullptr;

  // How-to: every text in its English form, the Japanese of each by position.
  std::vector<tv::Text*> howtoTexts;
  std::vector<std::string> howtoJp;
  tv::Button* howtoCloseBtn = nullptr;

  // Settings.
  tv::Image* settingCard = nullptr;
  tv::TextEntry* setNameInput = nullptr;
  tv::Button* setNameBtn = nullptr;
  tv::Button* setMusicBtn = nullptr;
  tv::Button* setSoundBtn = nullptr;
  // The computer's strength (Casual, Strong, Master) and the hints switch.
  std::array<tv::Button*, 3> setStrengthBtns{};
  tv::Button* setHintBtn = nullptr;
  tv::Text* setPlayText = nullptr;
  tv::Text* setWinText = nullptr;
  tv::Text* setAveText = nullptr;
  tv::Image* setAveGraph = nullptr;
  tv::Text* setVerText = nullptr;
  tv::Button* setMoreBtn = nullptr;
  tv::Button* setContactBtn = nullptr;
  tv::Button* setPrivacyBtn = nullptr;
  tv::Button* setCloseBtn = nullptr;
  // The reward-point box, last in the card; the card drops its height while it is hidden.
  tv::UiNode* mvltObj = nullptr;
  tv::Button* mvltVideoButton = nullptr;
  tv::Button* mvltPortalButton = nullptr;
  tv::Text* mvltDiscriptText = nullptr;
  tv::Text* mvltClearText = nullptr;
  tv::Text* mvltUngainedText = nullptr;
  float mvltHeight = 0;  // the box and the gap above it

  // Review request: its texts in English, the Japanese by position.
  std::vector<tv::Text*> reviewTexts;
  std::vector<std::string> reviewTextJp;
  tv::Button* reviewBtn = nullptr;
  tv::Button* feedbackBtn = nullptr;
  tv::Button* reviewCancelBtn = nullptr;

  // Event entry by video.
  tv::Text* eventDiscriptAdText = nullptr;
  tv::Text* eventAdButtonText = nullptr;
  tv::Text* eventAdCountText = nullptr;
  tv::Button* eventAdButton = nullptr;
  tv::Button* eventAdCloseBtn = nullptr;

  // Alert: a text and one button; above the other dialogs, and it takes the
  // hits meant for a dialog left open under it.
  tv::UiNode* alertContent = nullptr;
  tv::Text* alertText = nullptr;
  tv::Button* alertButton = nullptr;
  tv::Text* alertButtonText = nullptr;

  // The loading indicator of backend requests: above everything, taking no hits.
  tv::UiNode* loadingObj = nullptr;
};

// Sort order of the modal canvas: above the match screen and its header.
inline constexpr int kModalSortOrder = 20;

ModalScene buildModalScene(tv::Scene& scene);

// A dialog container over the whole screen, hidden until its dialog opens. It
// takes every hit, so a dialog opened over another keeps the taps from the one below.
tv::UiNode* dialogContainer(tv::Object& host, const std::string& name);

// The how-to, settings, review and event-video dialogs (menu_dialogs.cpp).
void buildMenuDialogs(ModalScene& s, bool japanese);

}  // namespace talvorine
