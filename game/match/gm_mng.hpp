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
  static inline std::string playMode = "pvp";
  static inline int turnNo = 1;
  static inline int playerTurn = 1;
  static inline int rivalTurn = 1;
  static inline bool playFlag = false;
  static inline bool overFlag = false;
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
  tv::Routine GameOverControl();
  std::string TurnText() const;

  // True while a dropped ball has not landed.
  bool BallFalling() const;
  // Bumped at every set-up; routines of an older match stop acting.
  int matchSerial() const { return matchSerial_; }

 private:
  int matchSerial_ = 0;
  int falling_ = 0;
  tv::RoutineHandle overRoutine_;
};

}  // namespace talvorine
