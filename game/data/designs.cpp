#include "game/data/designs.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <vector>

#include "engine/assets/sounds.hpp"
#include "engine/assets/textures.hpp"

namespace talvorine {
namespace {

using tv::Color;

// Ball designs: a home and an away colour each. Design 0 is coral against
// ocean blue, which reads well on the slate board.
constexpr unsigned kBallPairs[DesignAssets::kBallDesigns][2] = {
    {0xF25F5C, 0x2D7DD2}, {0xFFB400, 0x6A4C93}, {0x2EC4B6, 0xE71D36}, {0xF4F1DE, 0x3D405B},
    {0x81B29A, 0xE07A5F}, {0xFF006E, 0x3A86FF}, {0xFB8500, 0x219EBC}, {0x8AC926, 0x1982C4},
    {0xFFCA3A, 0xFF595E}, {0xE9C46A, 0x264653}, {0xF72585, 0x4CC9F0}, {0xCDB4DB, 0x457B9D},
    {0xFFAFCC, 0x023047}, {0x90BE6D, 0xF94144}, {0xF8961E, 0x277DA1}, {0xEF476F, 0x06D6A0},
    {0xFFD166, 0x118AB2}, {0xB5179E, 0x4361EE}, {0xD62828, 0x003049}, {0xFCBF49, 0x5F0F40},
    {0x43AA8B, 0xF3722C}, {0xE63946, 0xA8DADC}, {0xFFFFFF, 0x222222}, {0xC9ADA7, 0x4A4E69},
    {0x9D4EDD, 0xFF9E00}, {0xE69F00, 0x56B4E9}, {0xF0E442, 0x0072B2},
};

// The colour-safe designs: orange against sky blue and yellow against deep
// blue (hues that stay apart for the common kinds of colour blindness), the
// home side smooth and the away side patterned.
struct ColourSafe {
  int design, homeTexture, awayTexture;  // textures by makeBallTexture number
};
constexpr ColourSafe kColourSafe[] = {{25, 18, 25}, {26, 24, 29}};
static_assert(std::size(kColourSafe) == std::size(DesignAssets::kColourSafeBalls));

// Stage designs: base and pole colours.
constexpr unsigned kStages[DesignAssets::kStageDesigns][2] = {
    {0x3A4556, 0xECE8E1}, {0x6B4F3A, 0xF2E3C9}, {0x2F3E46, 0xCAD2C5}, {0x1D3557, 0xF1FAEE},
    {0x5E548E, 0xE0B1CB}, {0x283618, 0xFEFAE0}, {0x463F3A, 0xF4F3EE}, {0x22223B, 0xC9ADA7},
    {0x344E41, 0xDAD7CD}, {0x582F0E, 0xEDE0D4}, {0x0B3954, 0xBFD7EA}, {0x3C1642, 0xF7D6E0},
    {0x2B2D42, 0xEDF2F4}, {0x4A4E69, 0xF2E9E4}, {0x1B4332, 0xD8F3DC},
};

// Stage finishes: the slab's texture (a StageFinish, or -1 for smooth, or
// kWood) and the poles' shine.
constexpr int kWood = tv::kStageFinishCount;
constexpr int kStageFinishes[DesignAssets::kStageDesigns] = {
    tv::kStageGrid,
    kWood,
    tv::kStageBrushed,
    tv::kStageStone,
    -1,
    kWood,
    tv::kStageGrid,
    tv::kStageBrushed,
    tv::kStageStone,
    kWood,
    tv::kStageGrid,
    -1,
    tv::kStageBrushed,
    tv::kStageStone,
    tv::kStageGrid,
};
constexpr float kPoleShines[] = {0.4f, 0.15f, 0.8f};

// Backgrounds: a vertical gradient each, top then bottom, dark to mid so the
// balls stand out; the pattern cycles through tv::BackPattern.
constexpr unsigned kBacks[DesignAssets::kBackgrounds][2] = {
    {0x2B3A55, 0x121826}, {0x3D5A80, 0x1B263B}, {0x4A3F6B, 0x1A1423}, {0x355C7D, 0x6C5B7B},
    {0x0F4C5C, 0x08252D}, {0x5F6F52, 0x2C3424}, {0x7B4B94, 0x2A1E3A}, {0x335C67, 0x12282E},
    {0x6D597A, 0x2E2A3B}, {0x3E5641, 0x1C2A1E}, {0x8E5572, 0x3B2335}, {0x1F4E79, 0x0B1D2E},
    {0x495867, 0x1E252C}, {0x5C4D7D, 0x22193A}, {0x2D6A4F, 0x10261C}, {0x7F5539, 0x2F2016},
    {0x3A506B, 0x0B132B}, {0x6B705C, 0x2A2C23}, {0x4D194D, 0x1A081A}, {0x264653, 0x0E1A1F},
};

std::shared_ptr<tv::Material> material(const char* name, float specular) {
  auto m = std::make_shared<tv::Material>();
  m->name = name;
  m->specular = specular;
  return m;
}

std::size_t index(int number, int count) {
  return static_cast<std::size_t>(std::clamp(number, 0, count - 1));
}

}  // namespace

DesignAssets::DesignAssets() {
  // The pictures are the bulk of start-up: each ball design and background
  // is drawn on a task of its own, and the tables take them in order.
  struct BallPictures {
    std::shared_ptr<tv::Texture> texture, textureAway, sprite, spriteAway;
  };
  std::vector<std::future<BallPictures>> balls;
  for (int i = 0; i < kBallDesigns; ++i) {
    int home = i, away = i;
    for (const ColourSafe& c : kColourSafe)
      if (c.design == i) home = c.homeTexture, away = c.awayTexture;
    balls.push_back(std::async(std::launch::async, [home, away] {
      BallPictures b;
      b.texture = tv::makeBallTexture(home);
      b.textureAway = away == home ? b.texture : tv::makeBallTexture(away);
      b.sprite = tv::makeBallIcon(home);
      b.spriteAway = away == home ? b.sprite : tv::makeBallIcon(away);
      return b;
    }));
  }
  std::vector<std::future<std::shared_ptr<tv::Texture>>> backs;
  for (int i = 0; i < kBackgrounds; ++i)
    backs.push_back(std::async(std::launch::async, [i] {
      return tv::makeBackgroundTexture(Color::rgb(kBacks[i][0]), Color::rgb(kBacks[i][1]),
                                       static_cast<tv::BackPattern>(i % tv::kBackPatternCount));
    }));
  for (int i = 0; i < kBallDesigns; ++i) {
    BallClrHome.push_back(Color::rgb(kBallPairs[i][0]));
    BallClrAway.push_back(Color::rgb(kBallPairs[i][1]));
  }
  std::shared_ptr<tv::Texture> finishes[tv::kStageFinishCount + 1];
  for (int f = 0; f < tv::kStageFinishCount; ++f)
    finishes[f] = tv::makeStageTexture(static_cast<tv::StageFinish>(f));
  finishes[kWood] = tv::makeWoodTexture();
  for (int i = 0; i < kStageDesigns; ++i) {
    StgBottomClr.push_back(Color::rgb(kStages[i][0]));
    StgPoleClr.push_back(Color::rgb(kStages[i][1]));
    const int f = kStageFinishes[i];
    StgBottomTexture.push_back(f < 0 ? nullptr : finishes[f]);
    StgPoleShine.push_back(kPoleShines[static_cast<size_t>(i) % std::size(kPoleShines)]);
  }
  for (auto& f : balls) {
    BallPictures b = f.get();
    BallTexture.push_back(std::move(b.texture));
    BallTextureAway.push_back(std::move(b.textureAway));
    BallSprite.push_back(std::move(b.sprite));
    BallSpriteAway.push_back(std::move(b.spriteAway));
  }
  for (auto& f : backs) Backgrounds.push_back(f.get());

  BallGmHome = material("BallGmHome", 0.55f);
  BallGmHome->shininess = 48;
  BallGmAway = std::make_shared<tv::Material>(*BallGmHome);
  BallGmAway->name = "BallGmAway";
  StgBottom = material("StgBottom", 0.15f);
  StgPole = material("StgPole", 0.4f);

  // The music takes a while to render; it is made on a worker thread and
  // picked up the first time it plays.
  musicFuture_ = std::async(std::launch::async, [] { return tv::makeMusic(); }).share();
  ClickSound = tv::makeClickSound();
  PoleSound = tv::makePoleSound();
  PutSound = tv::makeLandingSound();
}

const tv::Sound& DesignAssets::Music() {
  if (MainBgm.samples.empty() && musicFuture_.valid()) MainBgm = musicFuture_.get();
  return MainBgm;
}

bool DesignAssets::MusicReady() const {
  return !MainBgm.samples.empty() ||
         (musicFuture_.valid() &&
          musicFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
}

void DesignAssets::DressBalls(std::size_t home, std::size_t away) {
  BallGmHome->texture = BallTexture[home];
  BallGmHome->color = BallClrHome[home];
  BallGmAway->texture = BallTextureAway[away];
  BallGmAway->color = BallClrAway[away];
}

void DesignAssets::DressStage(std::size_t stage) {
  StgBottom->color = StgBottomClr[stage];
  StgPole->color = StgPoleClr[stage];
  StgBottom->texture = StgBottomTexture[stage];
  StgPole->specular = StgPoleShine[stage];
}

std::size_t DesignAssets::BallIndex(int ballNo) {
  return index(ballNo, kBallDesigns);
}
std::size_t DesignAssets::StageIndex(int stageNo) {
  return index(stageNo, kStageDesigns);
}
std::size_t DesignAssets::BackIndex(int backNo) {
  return index(backNo, kBackgrounds);
}

}  // namespace talvorine
