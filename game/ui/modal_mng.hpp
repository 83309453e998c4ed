#pragma once
// ModalMng: the single host of the modal dialogs. One overlay shows one
// dialog at a time, chosen by its key; opening one sets the app-wide input
// lock (CmnMng::processFlag) and closing it releases the lock. Dialogs
// stack: one opened over another keeps the one below, and closing the top
// one shows the one below again with the host and the lock still held.
// modal_mng.cpp holds the host and the Retry, Result, CoinGet, Notice and
// Alert dialogs; modal_dialogs.cpp the how-to, settings, review request and
// event-video dialogs. The design collection and the shop fill their own
// containers (contentsDict) and are opened and closed here.
//
// Depends on DataMng (record, click sound, saves), GmMng (match results),
// UiMng (coin count-up), DatabaseMng (event scores), NetMng (event matches),
// CustomMng and ShopMng and the rewarded-video entry. Any of those managers
// may be missing (tests): that is logged and the step is skipped.
#include <array>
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

  // How-to.
  void HowtoInit();

  // Settings.
  void SettingInit();
  void SetUserNameBtnControl();
  void SetSoundBtnControl(const std::string& type);  // "Sound" or "Music"
  void SetChangeSound();
  // The computer's strength (0 Casual, 1 Strong, 2 Master) and the hints
  // switch: stored at once; SetChangePlay shows what is stored.
  void SetStrengthBtnControl(int level);
  void SetHintBtnControl();
  void SetChangePlay();
  void SetOtherBtnControl(const std::string& type);  // "More", "Contact" or "Privacy"
  void SetMarvoltObjControl();
  // The settings dialog's per-frame step of the reward-point box.
  void MarvoltObjUpdate();
  void MarvoltVideoBtnControl();
  void MarvoltPortalOpen();
  // "42.86 %" for 3 of 7; "0.00 %" when nothing was played.
  static std::string RateText(int played, int won);
  static float Rate(int played, int won);  // 0..100
  // The maker's app list page on the app-service origin ("" without one).
  static std::string MoreUrl(const std::string& origin);

  // Review request (docs/review-request.md).
  void ReviewInit();
  void ReviewBtnControl(const std::string& type);  // "review", "feedback" or "cancel"
  // Opens the request when its conditions hold; false otherwise.
  bool ReviewCheck();
  // The request's conditions: 5 wins, another version than the one last
  // asked, and 5 more wins than at that answer.
  static bool ReviewDue(int winCnt, const std::string& askedVersion, int askedWins,
                        const std::string& version);
  static std::string ReviewStoreUrl();
  static std::string FeedbackMailLink();

  // Event entry by video.
  void EventAdInit();
  void EventAdVideoAd();
  void EventAdVideoAdEnd();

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

  std::vector<tv::Handle<tv::Text>> HowtoTexts;
  std::vector<std::string> HowtoJp;

  tv::Handle<tv::TextEntry> SetNameInput;
  tv::Handle<tv::Button> SetMusicBtn, SetSoundBtn;
  std::array<tv::Handle<tv::Button>, 3> SetStrengthBtn;
  tv::Handle<tv::Button> SetHintBtn;
  tv::Handle<tv::Text> SetPlayText, SetWinText, SetAveText, SetVerText;
  tv::Handle<tv::Image> SetAveGraph;
  tv::Handle<tv::UiNode> MvltObj;
  tv::Handle<tv::Button> MvltVideoButton;
  tv::Handle<tv::Text> MvltDiscriptText, MvltClearText, MvltUngainedText;
  bool mvltPlayFlag = false;
  bool mvltGetFlag = false;

  std::vector<tv::Handle<tv::Text>> ReviewText;
  std::vector<std::string> ReviewTextJp;

  tv::Handle<tv::Text> EventDiscriptAdText, EventAdButtonText, EventAdCountText;

 private:
  // Hides the dialog `type`; the dialog left on top (if any) keeps the host
  // and the lock, else both go.
  void Close(const std::string& type);
  void Close() { Close(contType); }
  // The open step of a key.
  void OpenStep(const std::string& type);
  // The design collection's close: the player's own designs back on the
  // board, the start header and menus shown.
  void RestorePreview();
  void WireMenuDialogs(const ModalScene& scene);
  // Dialogs open now, the one on top last.
  std::vector<std::string> openDialogs_;
  // Buttons wired here, unhooked when the host goes.
  std::vector<tv::Handle<tv::Button>> wired_;
  void Wire(const tv::Handle<tv::Button>& b, std::function<void()> fn);
  tv::Handle<tv::Image> settingCard_;
  float settingCardHeight_ = 0, mvltHeight_ = 0;
  bool reviewShown_ = false;    // asked in this run
  int reviewCheckedWins_ = -1;  // the wins when the conditions were last read
  void Click() const;
  // The Result dialog's buttons: the video offer, or the close button.
  void ShowResultVideo(bool video);
  tv::Routine SendEventScore(int score, const char* type);
};

}  // namespace talvorine
