#pragma once
// StartMng: the start menu, reached from the title and after every match.
// It offers a match against the computer, a match between two players on
// one device, a random online match, the online panel's pages (a friend's
// room, the event page) and shows the header (name, level, coins, ball) with
// the present button. Its event button takes taps only while an event is
// known and still shown (its display end not yet passed).
//
// Depends on UiMng (the cover, the board), DataMng (the header, the click
// sound, the event), GmMng (the play mode), NetMng (a random match started
// here) and OnlineMng (the online panel).
#include <string>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class StartMng {
 public:
  // Pages of the online panel that OnlineBtnControl opens.
  static constexpr const char* kMatchingPage = "Matching";
  static constexpr const char* kFriendPage = "FriendIndex";
  static constexpr const char* kEventPage = "Event";
  // The board's scale behind the start menu.
  static constexpr float kBoardScale = 0.8f;

  static inline StartMng* mng = nullptr;
  static void resetStatics() { mng = nullptr; }

  StartMng();
  ~StartMng();
  StartMng(const StartMng&) = delete;
  StartMng& operator=(const StartMng&) = delete;

  // Scene references.
  tv::Handle<tv::UiNode> StartTop, StartMenus, LogoImage;
  tv::Handle<tv::Button> EventButton;
  // The start menu has been opened before in this run.
  bool firstFlag = false;

  // Shows the start menu and opens the cover onto it: "start" the first
  // time, "fromStart" afterwards.
  void Init();
  // The event button's rule: an event is known and its display end has not
  // passed (UTC).
  static bool EventOpen();
  // "pvc", "pvp": a match through the cover; "online": a random match.
  void GmStartBtnControl(const std::string& mode);
  // Opens the online panel on a page.
  void OnlineBtnControl(const std::string& mode);
};

}  // namespace talvorine
