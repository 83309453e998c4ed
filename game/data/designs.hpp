#pragma once
// DesignAssets: the design tables (27 ball designs, 15 stages, 20
// backgrounds), the four shared board materials and the game's sounds. The
// tables are made once, by code; the materials are dressed in place, so every
// mesh that holds one changes with it. DataMng carries these under their
// names; nothing here reads the player record.
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <vector>

#include "engine/audio/audio.hpp"
#include "engine/core/math.hpp"
#include "engine/scene/resources.hpp"

namespace talvorine {

class DesignAssets {
 public:
  static constexpr int kBallDesigns = 27;
  static constexpr int kStageDesigns = 15;
  static constexpr int kBackgrounds = 20;

  // Makes the tables, the materials and the effects, and starts the music.
  DesignAssets();
  DesignAssets(const DesignAssets&) = delete;
  DesignAssets& operator=(const DesignAssets&) = delete;

  // Designs whose two sides differ by pattern as well as by colour, for
  // players who tell the colours apart poorly.
  static constexpr int kColourSafeBalls[] = {25, 26};

  // Design tables, indexed by design number. The away side has its own
  // picture and texture: the same as the home side's except for the
  // colour-safe designs.
  std::vector<std::shared_ptr<tv::Texture>> BallSprite, BallSpriteAway;
  std::vector<std::shared_ptr<tv::Texture>> BallTexture, BallTextureAway;
  std::vector<tv::Color> BallClrHome, BallClrAway;
  std::vector<tv::Color> StgBottomClr, StgPoleClr;
  // The slab's finish (none for a smooth one) and the poles' shine per stage.
  std::vector<std::shared_ptr<tv::Texture>> StgBottomTexture;
  std::vector<float> StgPoleShine;
  std::vector<std::shared_ptr<tv::Texture>> Backgrounds;

  // Shared materials of the board.
  std::shared_ptr<tv::Material> BallGmHome, BallGmAway, StgBottom, StgPole;

  // Sounds. The music is ready once Music() has returned it.
  tv::Sound MainBgm, ClickSound, PoleSound, PutSound;
  const tv::Sound& Music();
  bool MusicReady() const;

  // The board's ball materials: texture and home colour of design `home`,
  // away texture and away colour of design `away`.
  void DressBalls(std::size_t home, std::size_t away);
  // The base and pole materials in the colours and finish of a stage design.
  void DressStage(std::size_t stage);

  // A design number as an index into its table; numbers outside it give the
  // nearest design.
  static std::size_t BallIndex(int ballNo);
  static std::size_t StageIndex(int stageNo);
  static std::size_t BackIndex(int backNo);

 private:
  std::shared_future<tv::Sound> musicFuture_;
};

}  // namespace talvorine
