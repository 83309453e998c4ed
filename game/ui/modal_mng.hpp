#pragma once
// ModalMng: the single host of the modal dialogs. One overlay shows one
// dialog at a time, chosen by its key; opening one sets the app-wide input
// lock (CmnMng::processFlag) and closing it releases the lock. This file
// holds the host and the Retry, Result, CoinGet and Notice dialogs; the other
// keys are known to the host and get their containers as they are built.
// A dialog opened over another leaves it open; closing an alert keeps the
// host and the lock while a dialog is left open under it.
//
// Depends on DataMng (record, click sound, saves), GmMng (match results),
// UiMng (coin count-up), DatabaseMng (event scores) and the rewarded-video
// entry. Any of those managers may be missing (tests): that is logged and
// the step is skipped.
#include <map>
#include <string>
#include <vector>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/names.hpp"
#include "game/scene/modal_scene.hpp"

namespace talvorine {

class ModalMng : public tv::RoutineOwner {
 public:
  // Every dialog key, in the host's table order.
  static constexpr const char* kTypes[] = {dialog::kHowto,  dialog::kDesign,  dialog::kSetting,
                                           dialog::kRetry,  dialog::kCoinGet, dialog::kReview,
                                           dialog::kNotice, dialog::kResult,  dialog::kShop,
                                           dialog::kAlert,  dialog::kEventAd};

  static inline ModalMng* mng = nullptr;
  // The notice "Notice" shows: "FriendCancel" or "ErrorEnd".
  static inline std::string NoticeType;
  // The alert "Alert" shows.
  static inline std::string AlertType;
  static void resetStatics();

  // Takes the scene's references, wires the dialogs' buttons and hides the host.
  explicit ModalMng(const ModalScene& scene);
  ~ModalMng() override;

  // Host.
  void Init(const std::string& type);
  void CloseBtnControl();
  void Update();  // once a frame
  bool IsShown() const;

  // Retry.
  void RetryInit();
  void RetryCloseControl(bool result);

  // Result.
  void ResultInit();
  void ResultVideoAd();
  void ResultVideoAdEnd();
  tv::Routine ResultVideoAdEndContinue();
  void ResultClose();

  // Free-coin gift.
  void GetCoinInit();
  void GetCoinX2BtnControl();

  // Notice.
  void NorticeInit();

  // Alert: the texts of AlertType; its button repeats what can be repeated.
  void AlertInit();
  void OnAlertButton();

  std::string contType;
  std::map<std::string, tv::Handle<tv::UiNode>> contentsDict;
  tv::Handle<tv::UiNode> nowObject;
  tv::Handle<tv::Image> ModalObj;

  std::vector<tv::Handle<tv::Text>> RetryText;
  std::vector<std::string> RetryTextJp;
  tv::Handle<tv::Button> RetryReturnBtn, RetryDeclineBtn;

  tv::Handle<tv::Text> ResultText, ResultScoreText, ResultAdDiscriptText;
  tv::Handle<tv::UiNode> ResultScoreContent;
  tv::Handle<tv::Button> ResultAdButtonObj, ResultCloseButtonObj;
  int ResultVideoCount = 0;
  int tempScore = 0;

  tv::Handle<tv::Text> GetCoinCnt;
  tv::Handle<tv::Button> GetGetX2Btn;
  int getCoin = 0;

  tv::Handle<tv::Text> NoticeText;
  tv::Handle<tv::Button> NoticeCloseBtn;

  tv::Handle<tv::Text> AlertText, AlertButtonText;
  tv::Handle<tv::Button> AlertButton;

 private:
  // Hides the open dialog and the host and releases the lock.
  void Close();
  // Hides the alert; the host and the lock go only when no other dialog is
  // left open under it.
  void CloseAlert();
  // Dialogs open now, the one on top last.
  std::vector<std::string> openDialogs_;
  void Click() const;
  // The Result dialog's buttons: the video offer, or the close button.
  void ShowResultVideo(bool video);
  tv::Routine SendEventScore(int score, const char* type);
};

}  // namespace talvorine
