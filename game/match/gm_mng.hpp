#pragma once
// GmMng: the match manager. It runs one match at a time through its flow:
// set-up behind the cover, turns and the computer's answers, the clocks of
// the online-type modes, the end sequence, take-back and the Retry offer,
// the buttons, and what leaving the app does to a running match.
//
// The pieces with one job each sit behind its names: the cells and rules in
// Board (PutNo, PoleCnt, PutHistory and Lines read it), the computer's choice
// in cpu_ai, the results in match_result, the screen's dressing in
// match_screen, the placeholders of a pause in PauseNote.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/match/board.hpp"
#include "game/match/match_hints.hpp"
#include "game/match/pause_note.hpp"
#include "game/names.hpp"
#include "game/solver/player.hpp"

namespace talvorine {

class CameraRotater;
class SolverWorker;

class GmMng : public tv::RoutineOwner {
 public:
  static constexpr int kPoles = Board::kPoles;
  static constexpr int kCells = Board::kCells;
  static constexpr int kLines = Board::kLines;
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

 private:
  Board board_;  // declared before the views below, which read it

 public:
  GmMng();
  ~GmMng() override;
  GmMng(const GmMng&) = delete;
  GmMng& operator=(const GmMng&) = delete;

  // The board of the match; only BallSet, BallReset and set-up change it.
  const Board& board() const { return board_; }
  // Board state, read-only views of the board.
  const std::array<int, kCells>& PutNo = board_.cells();
  const std::array<int, kPoles>& PoleCnt = board_.counts();
  const std::vector<int>& PutHistory = board_.history();
  const Board::LineTable& Lines = Board::lines();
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

  // Computer opponent. "Casual" is the rule player; "Strong" and "Master"
  // think on the solver worker while the rule player's waits run.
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

  // App focus. A pause notes its placeholders and the resume, or the match's
  // end, settles them; a quit charges a running match once and takes the
  // result of one whose end is decided.
  void OnApplicationPause(bool paused);
  void OnApplicationQuit();

  // The solver's thread, made on first use; its job is dropped whenever a
  // match is set up, left or ends.
  SolverWorker& Worker();
  MatchHints& Hints() { return hints_; }
  // The solver worker has a job queued or running.
  bool Thinking() const;
  solver::Strength cpuLevel() const { return cpuLevel_; }
  // Limits of a search of `seconds`; with thinkNodes set, that many nodes
  // instead, so scripted runs play the same on any machine.
  solver::SearchLimits ThinkLimits(double seconds) const;
  std::uint64_t thinkNodes = 0;

  // True while a dropped ball has not landed.
  bool BallFalling() const { return falling_ > 0; }
  // Bumped at every set-up; routines of an older match stop acting.
  int matchSerial() const { return matchSerial_; }

 private:
  // Starts a routine of the current match; it ends if the match is left.
  void startMatchRoutine(tv::Routine r);
  // Drops the running match without a result and leaves through the cover.
  void leaveMatch(const char* coverType);
  // Takes back a pause's placeholders; saves if there were any.
  void settlePause();
  void afterBall();
  int ballsOnBoard() const { return board_.balls(); }

  // Stops what the solver worker is doing for the match.
  void dropThinking();

  int matchSerial_ = 0;
  int falling_ = 0;
  solver::Strength cpuLevel_ = solver::Strength::kCasual;
  std::unique_ptr<SolverWorker> worker_;
  MatchHints hints_;
  std::vector<tv::RoutineHandle> matchRoutines_;
  PauseNote pause_;
};

}  // namespace talvorine
