#include "game/match/match_hints.hpp"

#include "game/match/gm_mng.hpp"
#include "game/match/solver_worker.hpp"
#include "game/names.hpp"
#include "game/scene/anchors.hpp"
#include "game/scene/board_scene.hpp"
#include "game/solver/bitboard.hpp"
#include "game/ui/style.hpp"

namespace talvorine {

namespace {

std::shared_ptr<tv::Material> glow(const char* name, tv::Color c) {
  auto m = std::make_shared<tv::Material>();
  m->name = name;
  m->color = style::withAlpha(c, 0.8f);
  m->unlit = true;
  return m;
}

// A mark is a flat pad where the next ball would rest: it reads as a place on
// the board, never as a ball of either side.
constexpr float kPadRadius = BoardLayout::kBallRadius * 0.95f;
constexpr float kPadHeight = 0.8f;
constexpr tv::Vec3 kPadOffset{0, -BoardLayout::kBallRadius + kPadHeight / 2 + 0.15f, 0};

}  // namespace

void MatchHints::Build(const BoardScene& board, tv::UiNode& canvas) {
  winMaterial_ = glow("HintWin", tv::Color::rgb(0x4ADE80));
  poisonMaterial_ = glow("HintPoisoned", tv::Color::rgb(0xFF2D55));
  auto mesh = tv::makeCylinder(kPadRadius, kPadHeight, 40);
  tv::Object* parent = board.anchors[0] ? board.anchors[0]->parent() : board.gameCube;
  for (int cell = 0; cell < 64; ++cell) anchors_[static_cast<size_t>(cell)] = board.anchors[cell];
  for (int p = 0; p < 16; ++p) {
    auto* m = parent->add<tv::MeshObject>("HintMark" + std::to_string(p));
    m->mesh = mesh;
    m->setActive(false);
    marks_[static_cast<size_t>(p)] = m;
  }
  text_ = style::text(canvas, "HintText", anchor::bottom(254, 640, 44), "", style::kFontSmall + 2,
                      style::kAccent, true);
  text_->setActive(false);
}

void MatchHints::Reset(bool enabled) {
  enabled_ = enabled;
  hide();
}

void MatchHints::Update(GmMng& gm, bool japanese) {
  const bool playersTurn = GmMng::playMode == mode::kPvp || GmMng::turnNo == GmMng::playerTurn;
  // Hints help a player learn the cube on this device; matches shown as online
  // stay unaided.
  const bool want = enabled_ && !mode::online(GmMng::playMode) && GmMng::playFlag &&
                    !GmMng::overFlag && !gm.BallFalling() && playersTurn;
  if (!want) {
    if (shown_) hide();
    return;
  }
  const std::array<int, 3> now{gm.matchSerial(), gm.board().balls(), GmMng::turnNo};
  if (!shown_ || now != shownFor_) show(gm);
  if (!proving_) return;
  if (auto proof = gm.Worker().takeProof()) {
    proving_ = false;
    const std::string line = solver::ProvedText(*proof, japanese);
    if (auto* t = text_.get()) {
      t->text = line;
      t->setActive(!line.empty());
    }
  }
}

void MatchHints::show(GmMng& gm) {
  const Board& board = gm.board();
  hints_ = solver::Hints(solver::Position::fromBoard(board, GmMng::turnNo));
  for (int p = 0; p < 16; ++p) {
    auto* m = marks_[static_cast<size_t>(p)].get();
    if (!m) continue;
    const solver::PoleHints& h = hints_[static_cast<size_t>(p)];
    const bool on = !h.full && (h.winsNow || h.poisoned);
    m->setActive(on);
    if (!on) continue;
    m->materials = {h.winsNow ? winMaterial_ : poisonMaterial_};
    if (auto* a = anchors_[static_cast<size_t>(4 * p + board.count(p))].get())
      m->position = a->position + kPadOffset;
  }
  if (auto* t = text_.get()) t->setActive(false);
  // Posting forgets every answer not yet taken: no proof of an earlier turn
  // reaches this one.
  gm.Worker().prove(board, GmMng::turnNo, gm.ThinkLimits(kProofSeconds));
  proving_ = true;
  shownFor_ = {gm.matchSerial(), board.balls(), GmMng::turnNo};
  shown_ = true;
}

void MatchHints::hide() {
  for (auto& h : marks_)
    if (auto* m = h.get()) m->setActive(false);
  if (auto* t = text_.get()) {
    t->text = "";
    t->setActive(false);
  }
  // The worker's next job (the computer's move) replaces the proof; the
  // answer of this one is never read.
  proving_ = false;
  shown_ = false;
  shownFor_ = {-1, -1, -1};
}

nlohmann::json MatchHints::state() const {
  nlohmann::json winsNow = nlohmann::json::array(), poisoned = nlohmann::json::array();
  if (shown_)
    for (int p = 0; p < 16; ++p) {
      const auto& h = hints_[static_cast<size_t>(p)];
      if (h.full) continue;
      if (h.winsNow) winsNow.push_back(p);
      if (h.poisoned) poisoned.push_back(p);
    }
  const auto* t = text_.get();
  return {{"enabled", enabled_}, {"shown", shown_},
          {"winsNow", winsNow},  {"poisoned", poisoned},
          {"proving", proving_}, {"text", t && t->activeSelf() ? t->text : ""}};
}

}  // namespace talvorine
