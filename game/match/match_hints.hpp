#pragma once
// MatchHints: the hints of a local match for the player to move. A glowing pad
// on every pole's next cell that wins at once (green) or hands the opponent a
// winning cell right on top (red, a "poisoned" pole), and, once
// the solver worker has proved the position, "forced win in k" or "draw with
// best play" over the turn line. Driven by the match's state each frame, so
// every path into the player's turn (a landed ball, a take-back, the start)
// shows them and every path out hides them.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/solver/hints.hpp"

namespace talvorine {

class GmMng;
struct BoardScene;

class MatchHints {
 public:
  static constexpr double kProofSeconds = 5.0;  // the proof runs while the player thinks

  // Builds the marks beside the board's ball anchors and the proof line on `canvas`.
  void Build(const BoardScene& board, tv::UiNode& canvas);
  // A match is set up: hints follow the setting as it is now.
  void Reset(bool enabled);
  // Once a frame: shows, refreshes or hides the hints for the match's state.
  void Update(GmMng& gm, bool japanese);

  bool enabled() const { return enabled_; }
  bool shown() const { return shown_; }
  // The marks and the proof line, for the automation channel.
  nlohmann::json state() const;

 private:
  void show(GmMng& gm);
  void hide();

  std::array<tv::Handle<tv::MeshObject>, 16> marks_{};
  std::array<tv::Handle<tv::Object>, 64> anchors_{};
  std::shared_ptr<tv::Material> winMaterial_, poisonMaterial_;
  tv::Handle<tv::Text> text_;
  solver::BoardHints hints_{};
  bool enabled_ = false;
  bool shown_ = false;
  bool proving_ = false;
  // What the shown hints are for: the match, its balls and the side to move.
  std::array<int, 3> shownFor_{-1, -1, -1};
};

}  // namespace talvorine
