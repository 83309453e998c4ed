#pragma once
// GmMng: the board of a match and its rules. Poles 0..15 stand on a 4 x 4
// grid (pole = 4 * row + column), levels 0..3 from the bottom, cell =
// 4 * pole + level. The 76 winning lines are built once, in their binding
// order: judgement reports the first complete line in that order.
//
// Match flow around the board (set-up, turns, end sequence) lives here too;
// results and menus join it later.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/names.hpp"

namespace talvorine {

class CameraRotater;

class GmMng : public tv::RoutineOwner {
 public:
  static constexpr int kPoles = 16;
  static constexpr int kCells = 64;
  static constexpr int kLines = 76;
  static constexpr float kDropDelay = 0.08f;  // seconds before a ball starts to fall
  static constexpr float kDropSpeed = 80.0f;  // units per second
  static constexpr float kDropLift = 1.0f;    // start height above the pole's top anchor
  static constexpr float kBlinkWait = 0.4f;

  static inline GmMng* mng = nullptr;

  // Match statics (one match at a time).
  static inline std::string playMode = mode::kPvp;
  static inline int turnNo = 1;
  static inline int playerTurn = 1;
  static inline int rivalTurn = 1;
  static inline bool playFlag = false;
  static inline bool overFlag = false;
  static inline int stgNo = 0, backNo = 0;
  static inline bool eventFlag = false;
  static inline bool winFlag = false;
  static inline bool giveUpFlag = false;
  static inline int giveUpTurn = 0;
  static inline bool timeOverFlag = false;
  static inline int getCoins = 0, getScore = 0;
  static inline std::vector<tv::Handle<tv::MeshObject>> balls;

  static void resetStatics();
  static const std::array<std::array<int, 4>, kLines>& BuildLines();

  GmMng();
  ~GmMng() override;

  // Board state.
  std::vector<int> PutNo = std::vector<int>(kCells, 0);
  std::vector<int> PoleCnt = std::vector<int>(kPoles, 0);
  std::vector<int> PutHistory;
  std::vector<std::array<int, 4>> Lines;
  int overNo = 0;

  // Scene references.
  tv::Handle<tv::Object> GameCube;
  tv::Handle<tv::MeshObject> BallTemplate;
  std::array<std::shared_ptr<tv::Material>, 3> BallMaterials;  // slots 1 and 2
  std::vector<tv::Handle<tv::Object>> BallPosiObj;             // 64 anchors by cell
  tv::Handle<tv::Object> BallsObj;
  tv::Handle<tv::Text> InfoText;
  CameraRotater* cameraRotater = nullptr;

  // Match state of this manager.
  bool resultFlag = false;
  bool destroyFlag = false;
  bool exitFlag = false;
  bool countFlag = false;
  float LimitTimes[3] = {0, 0, 0};

  // Match screen references, by turn number (slots 1 and 2).
  tv::Handle<tv::Text> TopNames[3], TopRanks[3];
  tv::Handle<tv::Image> TopBalls[3], TimeBars[3];
  tv::Handle<tv::UiNode> TimeBarObj;
  tv::Handle<tv::Button> RetryBtn, GiveUpBtn, ExitBtn;
  tv::Handle<tv::Button> ReturnBtns[2];  // take-back: 0 match screen, 1 Retry dialog

  // Board operations.
  void BallSet(int poleNo);
  void BallSetEnd(int putNo);
  void JudgmentCheck(int putNo);
  void ChangeTurn();
  void ChangeData();
  void ClearBoard();

  // Match flow.
  void Init();
  void StartGame();
  void Update(float dt);  // the clocks
  tv::Routine GameOverControl();
  void RetryCheck();
  void BallReset();
  tv::Routine DisconnectNet();
  std::string TurnText() const;

  // Computer opponent.
  tv::Routine CpuWait();
  void CpuAI();
  tv::Routine CpuWaitTime(int putPole, bool thinkingFlag);

  // Buttons.
  void GiveUpBtnControl(bool destroy);
  void ExitBtnControl();
  void BackBtnControl();
  void RetryBtnControl();
  void ShareBtnControl();

  // Results.
  void ResultManage(bool destroy);
  tv::Routine ResultModalCheck();
  void ResultContinue();
  std::string ShareText() const;

  // App focus.
  void OnApplicationPause(bool paused);
  void OnApplicationQuit();

  // True while a dropped ball has not landed.
  bool BallFalling() const;
  // Bumped at every set-up; routines of an older match stop acting.
  int matchSerial() const { return matchSerial_; }

 private:
  // Starts a routine of the current match; it ends if the match is left.
  void startMatchRoutine(tv::Routine r);
  void highlightTurn();
  // Takes back exactly the placeholders the last pause recorded.
  void undoPause();
  void afterBall();
  int ballsOnBoard() const { return static_cast<int>(PutHistory.size()); }

  int matchSerial_ = 0;
  int falling_ = 0;
  std::vector<tv::RoutineHandle> matchRoutines_;
  // What a pause changed, so a resume or a quit undoes exactly that.
  struct PauseNote {
    bool active = false;
    bool keepCoinSet = false;
    bool eventScore = false;
    int eventAmount = 0;
    bool ranking = false;
    std::string previousPlayTime;
  } pauseNote_;
};

}  // namespace talvorine
