#pragma once
// Builds the modal dialog layer: one canvas above everything, holding the
// host (a full-screen scrim that swallows every pointer hit while shown) and
// one container per dialog, each a centred card. Layout and the dialogs'
// fixed texts are data here; ModalMng receives the references it drives.
//
// Static labels follow the device language when the scene is built (it does
// not change while the app runs). The Retry texts come in both languages,
// since that dialog swaps them itself when it opens.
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

}  // namespace talvorine
