#pragma once
// Builds the shop's dialog: a card with the stone count, the close control,
// two tabs and one scrolling panel holding the stone section (holdings and
// the free stone by video) and the ticket section (holdings and three packs),
// with a cover over the whole card for transactions. ShopMng drives it.
#include <array>

#include "engine/scene/ui.hpp"
#include "game/scene/modal_scene.hpp"

namespace talvorine {

struct ShopScene {
  tv::UiNode* content = nullptr;  // "ShopContent", hidden until the dialog opens
  tv::Button* closeBtn = nullptr;
  tv::ScrollView* scrollView = nullptr;
  tv::UiNode* scrollContent = nullptr;
  tv::Image* cover = nullptr;  // "ShopCover"
  tv::Text* headerStoneText = nullptr;
  std::array<tv::Button*, 2> tabs{};      // "ShopTabStone", "ShopTabTicket"
  std::array<tv::UiNode*, 2> sections{};  // "StoneContent", "TicketContent"
  tv::Text* stoneHoldText = nullptr;
  tv::Text* freeStoneText = nullptr;       // the description
  tv::Text* freeStoneCountText = nullptr;  // stones taken today
  tv::Button* freeStoneBtn = nullptr;
  tv::Text* ticketHoldText = nullptr;
  std::array<tv::Text*, 3> ticketCountTexts{}, ticketBonusTexts{}, ticketPriceTexts{};
  std::array<tv::Button*, 3> ticketBuyBtns{};
};

// The start header's shop button ("ShopBtn"), under the present button.
tv::Button* buildShopButton(tv::UiNode& startTop, bool japanese);

// Builds the dialog under the modal host and records its container in
// `modal.shopContent`.
ShopScene buildShopScene(ModalScene& modal, bool japanese);

}  // namespace talvorine
