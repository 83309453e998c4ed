#pragma once
// ShopMng: the content of the "Shop" dialog. Stones, the shop's currency,
// are earned one a video up to FreeStoneMax a day; stones buy ticket packs.
// One scrolling panel with a section per kind of goods; the tabs jump to a
// section. A cover lies over the panel while a transaction runs; it goes
// with the next DataSet(), and also when a free-stone video closes without
// its reward or cannot be shown (VideoAdReleased).
//
// Depends on DataMng (record, saves, click sound, reminders) and CmnMng (the
// rewarded video); either may be missing (tests): that is logged and skipped.
#include <array>
#include <map>
#include <string>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

struct ShopScene;

class ShopMng {
 public:
  static constexpr const char* kStone = "Stone";
  static constexpr const char* kTicket = "Ticket";
  static constexpr std::array<int, 3> TicketBaseCount = {1, 3, 5};
  static constexpr std::array<int, 3> TicketBonusCount = {0, 2, 5};
  static constexpr std::array<int, 3> TicketPriceCount = {3, 10, 15};
  static constexpr float kCoverAlpha = 178.0f / 255.0f;

  static inline ShopMng* mng = nullptr;
  static void resetStatics() { mng = nullptr; }

  ShopMng();
  // Takes the scene's references and wires its buttons.
  explicit ShopMng(const ShopScene& scene);
  ~ShopMng();
  ShopMng(const ShopMng&) = delete;
  ShopMng& operator=(const ShopMng&) = delete;

  // The dialog opens: the stone section at the top, texts built once.
  void Init();
  // Shows the holdings and which goods can be had now; hides the cover.
  void DataSet();
  // Scrolls so that the section of `type` is at the top.
  void OnTopMenus(const std::string& type);
  void CoverObjControl(bool flag);
  void OnStoneVideoButton();
  // A free-stone video was watched: one stone.
  void ResultVideoAdEnd();
  void OnTicketBuyButton(int no);
  // A free-stone video closed without its reward or could not be shown.
  void VideoAdReleased();
  // Once a frame: the free-stone button follows the video's readiness, which
  // the service reports again after each showing.
  void Update();

  bool initFlag = false;
  std::string nowContent = kStone;
  std::map<std::string, tv::Handle<tv::UiNode>> contentDict;
  std::map<std::string, tv::Handle<tv::Button>> menuDict;

  tv::Handle<tv::ScrollView> ScrollView;
  tv::Handle<tv::Image> CoverObj;
  tv::Handle<tv::Text> HeaderStoneText, StoneHoldText, FreeStoneText, FreeStoneCountText;
  tv::Handle<tv::Button> FreeStoneBtn;
  tv::Handle<tv::Text> TicketHoldText;
  std::array<tv::Handle<tv::Text>, 3> TicketCountTexts, TicketBonusTexts, TicketPriceTexts;
  std::array<tv::Handle<tv::Button>, 3> TicketBuyBtns;

 private:
  void Click() const;
  static bool FreeStoneOffered();
};

}  // namespace talvorine
