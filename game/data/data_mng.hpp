#pragma once
// DataMng: the only owner of the player record, plus the design tables, the
// shared materials and the sounds that every screen uses.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio.hpp"
#include "engine/core/math.hpp"
#include "engine/scene/resources.hpp"
#include "game/data/user_data.hpp"

namespace talvorine {

class GmMng;

class DataMng {
 public:
  static constexpr int kBallDesigns = 27;
  static constexpr int kStageDesigns = 15;
  static constexpr int kBackgrounds = 20;

  static inline DataMng* mng = nullptr;
  static inline UserDataClass UserData;
  static inline std::string RivalName;
  static inline GmMng* gmMng = nullptr;

  DataMng();
  static void resetStatics();

  // Design tables, indexed by design number.
  std::vector<std::shared_ptr<tv::Texture>> BallSprite;
  std::vector<std::shared_ptr<tv::Texture>> BallTexture;
  std::vector<tv::Color> BallClrHome, BallClrAway;
  std::vector<tv::Color> StgBottomClr, StgPoleClr;
  std::vector<std::shared_ptr<tv::Texture>> Backgrounds;

  // Shared materials of the board.
  std::shared_ptr<tv::Material> BallGmHome, BallGmAway, StgBottom, StgPole;

  // Sounds.
  tv::Sound MainBgm, ClickSound, PoleSound, PutSound;

  // Plays an effect only while the player's sound setting is on.
  void PlayEffect(const tv::Sound& s) const;
  // Dresses the shared materials with the record's chosen designs.
  void ApplyDesigns();
  // The background picture chosen by the record.
  std::shared_ptr<tv::Texture> CurrentBackground() const;
};

}  // namespace talvorine
