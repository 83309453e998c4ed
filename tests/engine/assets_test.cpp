// Generated sounds and textures, and the SDL platform and audio on SDL's
// offscreen and dummy drivers (skipped where the machine has neither).
#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <gtest/gtest.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

#include "engine/assets/sounds.hpp"
#include "engine/assets/textures.hpp"
#include "engine/audio/audio.hpp"
#include "engine/input/input.hpp"
#include "engine/platform/platform.hpp"
#include "engine/scene/object.hpp"

namespace tv {
namespace {

int peakOf(const Sound& s, size_t from = 0, size_t to = std::numeric_limits<size_t>::max()) {
  int peak = 0;
  for (size_t i = from; i < std::min(to, s.samples.size()); ++i)
    peak = std::max(peak, std::abs(static_cast<int>(s.samples[i])));
  return peak;
}

double seconds(const Sound& s) {
  return static_cast<double>(s.samples.size()) / s.sampleRate;
}

struct SoundCase {
  const char* name;
  Sound (*make)();
  double minSeconds, maxSeconds;
};

class SoundsTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundsTest, ShapeLevelAndEnds) {
  const SoundCase& c = GetParam();
  Sound s = c.make();
  EXPECT_EQ(s.name, c.name);
  EXPECT_EQ(s.sampleRate, 44100);
  EXPECT_GE(seconds(s), c.minSeconds);
  EXPECT_LE(seconds(s), c.maxSeconds);
  // Audible, and with headroom: nothing at or near full scale.
  int peak = peakOf(s);
  EXPECT_GT(peak, 3000);
  EXPECT_LT(peak, 32000);
  // Starting and ending at silence means no click when played or cut.
  EXPECT_EQ(s.samples.front(), 0);
  EXPECT_LT(std::abs(s.samples.back()), 100);
  EXPECT_LT(peakOf(s, 0, 20), 2000) << "the first half millisecond jumps";
  // No DC offset: the mean stays near zero relative to the peak.
  double sum = 0;
  for (int16_t v : s.samples) sum += v;
  EXPECT_LT(std::abs(sum / static_cast<double>(s.samples.size())), peak * 0.05);
}

TEST_P(SoundsTest, Deterministic) {
  const SoundCase& c = GetParam();
  EXPECT_EQ(c.make().samples, c.make().samples);
}

INSTANTIATE_TEST_SUITE_P(All, SoundsTest,
                         ::testing::Values(SoundCase{"click", makeClickSound, 0.005, 0.06},
                                           SoundCase{"pole", makePoleSound, 0.1, 0.5},
                                           SoundCase{"landing", makeLandingSound, 0.15, 0.8},
                                           SoundCase{"music", makeMusic, 16, 32}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Music, LoopsWithoutAJump) {
  Sound m = makeMusic();
  const size_t n = m.samples.size();
  // The loop point: the piece ends in near silence and begins from it, and
  // the wrap from the last sample to the first is no bigger a step than
  // the music takes anywhere inside.
  EXPECT_LT(peakOf(m, n - 441), 300) << "last 10 ms";
  EXPECT_LT(std::abs(m.samples[0] - m.samples[n - 1]), 100);
  int largestStep = 0;
  for (size_t i = 1; i < n; ++i)
    largestStep = std::max(largestStep, std::abs(m.samples[i] - m.samples[i - 1]));
  EXPECT_LE(std::abs(m.samples[0] - m.samples[n - 1]), largestStep);
  // But the loop point is only a breath: the music plays on until just
  // before it, and stays calm (loudness well under the peak) throughout.
  auto rms = [&](size_t from, size_t to) {
    double sq = 0;
    for (size_t i = from; i < to; ++i) sq += double(m.samples[i]) * m.samples[i];
    return std::sqrt(sq / static_cast<double>(to - from));
  };
  const double overall = rms(0, n);
  EXPECT_GT(rms(n - 22050, n - 6615), overall * 0.3) << "0.5 s to 0.15 s before the end";
  EXPECT_LT(overall, 6000);
}

// Spread of grey levels, to tell a pattern from a flat fill.
std::pair<int, int> minMaxRed(const Texture& t) {
  int lo = 255, hi = 0;
  for (size_t i = 0; i < t.pixels.size(); i += 4) {
    lo = std::min<int>(lo, t.pixels[i]);
    hi = std::max<int>(hi, t.pixels[i]);
  }
  return {lo, hi};
}

double meanRed(const Texture& t) {
  double sum = 0;
  for (size_t i = 0; i < t.pixels.size(); i += 4) sum += t.pixels[i];
  return sum / static_cast<double>(t.pixels.size() / 4) / 255;
}

TEST(BallTextures, EveryDesignIsLightPatternedAndDistinct) {
  constexpr int designs = 30;  // five rounds of the six patterns
  std::vector<std::shared_ptr<Texture>> made;
  for (int d = 0; d < designs; ++d) {
    SCOPED_TRACE(d);
    auto t = makeBallTexture(d);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 256);
    EXPECT_EQ(t->height, 128);
    ASSERT_EQ(t->pixels.size(), size_t{256 * 128 * 4});
    auto [lo, hi] = minMaxRed(*t);
    EXPECT_EQ(hi, 255) << "the light part must show the material colour itself";
    EXPECT_LT(lo, 235) << "no visible pattern";
    EXPECT_GT(meanRed(*t), 0.6);
    for (size_t i = 3; i < t->pixels.size(); i += 4) ASSERT_EQ(t->pixels[i], 255);
    for (int e = 0; e < d; ++e)
      EXPECT_NE(made[static_cast<size_t>(e)]->pixels, t->pixels) << "same as design " << e;
    made.push_back(t);
  }
  // A second call gives a new texture with the same pixels (and its own uid).
  auto again = makeBallTexture(4);
  EXPECT_NE(again, made[4]);
  EXPECT_NE(again->uid, made[4]->uid);
  EXPECT_EQ(again->pixels, made[4]->pixels);
  // Misuse falls back to the plain ball.
  auto bad = makeBallTexture(-3);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->pixels, made[0]->pixels);
}

TEST(WoodTexture, GrainedAndTiles) {
  auto t = makeWoodTexture();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->width, 256);
  ASSERT_EQ(t->height, 256);
  ASSERT_EQ(t->pixels.size(), size_t{256 * 256 * 4});
  auto [lo, hi] = minMaxRed(*t);
  EXPECT_GT(hi - lo, 20);
  EXPECT_GT(meanRed(*t), 0.7);
  // Across each edge the step is like a step inside the texture.
  auto red = [&](int x, int y) { return int(t->pixels[(size_t(y) * 256 + size_t(x)) * 4]); };
  double inner = 0, seamX = 0, seamY = 0;
  for (int i = 0; i < 256; ++i) {
    inner += std::abs(red(127, i) - red(128, i)) + std::abs(red(i, 127) - red(i, 128));
    seamX += std::abs(red(255, i) - red(0, i));
    seamY += std::abs(red(i, 255) - red(i, 0));
  }
  EXPECT_LT(seamX, inner + 256 * 3);
  EXPECT_LT(seamY, inner + 256 * 3);
}

TEST(GradientTexture, RunsFromTopToBottom) {
  auto t = makeGradientTexture(Color::rgb(0x2b3a55), Color::rgb(0xf0e0d0, 0.5f));
  ASSERT_TRUE(t);
  ASSERT_GT(t->height, 64);
  ASSERT_EQ(t->pixels.size(), size_t(t->width) * size_t(t->height) * 4);
  auto px = [&](int x, int y) {
    return &t->pixels[(size_t(y) * size_t(t->width) + size_t(x)) * 4];
  };
  const uint8_t* top = px(0, 0);
  const uint8_t* bottom = px(t->width - 1, t->height - 1);
  EXPECT_EQ((std::array<int, 4>{top[0], top[1], top[2], top[3]}),
            (std::array<int, 4>{0x2b, 0x3a, 0x55, 255}));
  EXPECT_EQ((std::array<int, 4>{bottom[0], bottom[1], bottom[2], bottom[3]}),
            (std::array<int, 4>{0xf0, 0xe0, 0xd0, 128}));
  // Row averages rise steadily (the dither only wobbles single texels).
  double prev = -1;
  for (int y = 0; y < t->height; y += 8) {
    double avg = 0;
    for (int x = 0; x < t->width; ++x) avg += px(x, y)[0];
    EXPECT_GE(avg, prev);
    prev = avg;
  }
}

TEST(BallIcon, ARoundLitPictureOfTheDesign) {
  auto icon = makeBallIcon(2);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, 96);
  ASSERT_EQ(icon->height, 96);
  auto px = [&](int x, int y) { return &icon->pixels[(size_t(y) * 96 + size_t(x)) * 4]; };
  // Clear in the corners, solid in the middle, soft at the rim.
  for (auto [x, y] : {std::pair{0, 0}, {95, 0}, {0, 95}, {95, 95}}) EXPECT_EQ(px(x, y)[3], 0);
  EXPECT_EQ(px(48, 48)[3], 255);
  int soft = 0;
  for (int x = 0; x < 48; ++x) soft += px(x, 48)[3] > 0 && px(x, 48)[3] < 255;
  EXPECT_GE(soft, 1);
  // Lit from the upper left: brighter there than at the lower right.
  EXPECT_GT(px(30, 30)[0] + px(34, 30)[0], px(66, 66)[0] + px(62, 66)[0]);
  // Each design its own picture; misuse falls back to the plain ball.
  EXPECT_NE(makeBallIcon(1)->pixels, icon->pixels);
  EXPECT_EQ(makeBallIcon(-1)->pixels, makeBallIcon(0)->pixels);
}

TEST(BackgroundTexture, PatternsStayFaintOverTheGradient) {
  const Color top = Color::rgb(0x2b3a55), bottom = Color::rgb(0x121826);
  auto plain = makeBackgroundTexture(top, bottom, kBackPlain);
  ASSERT_EQ(plain->width, 180);
  ASSERT_EQ(plain->height, 320);
  for (int p = kBackDiagonal; p < kBackPatternCount; ++p) {
    SCOPED_TRACE(p);
    auto t = makeBackgroundTexture(top, bottom, static_cast<BackPattern>(p));
    ASSERT_EQ(t->pixels.size(), plain->pixels.size());
    int most = 0;
    for (size_t i = 0; i < t->pixels.size(); ++i)
      most = std::max(most, std::abs(int(t->pixels[i]) - int(plain->pixels[i])));
    EXPECT_GT(most, 2) << "no pattern";
    EXPECT_LE(most, 20) << "a pattern this strong would fight the balls";
  }
  // Out of range is the nearest pattern.
  EXPECT_EQ(makeBackgroundTexture(top, bottom, static_cast<BackPattern>(-4))->pixels,
            plain->pixels);
}

TEST(StageTexture, LightFinishesThatTile) {
  for (int f = 0; f < kStageFinishCount; ++f) {
    SCOPED_TRACE(f);
    auto t = makeStageTexture(static_cast<StageFinish>(f));
    ASSERT_EQ(t->width, 128);
    ASSERT_EQ(t->height, 128);
    auto [lo, hi] = minMaxRed(*t);
    EXPECT_GT(hi - lo, 8) << "no finish";
    EXPECT_GT(meanRed(*t), 0.8) << "too dark for the stage colour to show";
  }
}

// The offscreen SDL platform: real SDL, events and GL, no display.
class SdlPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformOptions o;
    o.width = 320;
    o.height = 480;
    o.offscreen = true;
    std::string error;
    platform = createSdlPlatform(o, error);
    if (!platform) GTEST_SKIP() << "no offscreen platform here: " << error;
  }

  // Polls the platform into input and runs one input frame.
  std::vector<InputEvent> frame() {
    platform->pollEvents(input);
    return input.beginFrame(scene, platform->width(), platform->height());
  }

  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static SDL_Event mouseButton(Uint32 type, int x, int y, Uint32 which = 0) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.which = which;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  static SDL_Event finger(Uint32 type, float x, float y, SDL_FingerID id) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
  }
  static SDL_Event windowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
  }

  std::unique_ptr<Platform> platform;
  Scene scene;
  Input input;
};

TEST_F(SdlPlatformTest, SizeClockAndClipboard) {
  EXPECT_EQ(platform->width(), 320);
  EXPECT_EQ(platform->height(), 480);
  double a = platform->seconds();
  platform->present();
  EXPECT_GE(platform->seconds(), a);
  EXPECT_TRUE(platform->setClipboard("TALVORINE"));
}

// Offscreen frames are read back from the default framebuffer (no FBO).
TEST_F(SdlPlatformTest, OffscreenFrameIsCaptured) {
  auto* cam = scene.root().add<Camera>("Camera");
  cam->clearColor = Color::rgb(0x336699);
  platform->renderer().render(scene, platform->width(), platform->height());
  const auto file = std::filesystem::temp_directory_path() / "tv_assets_test_capture.png";
  std::string error;
  ASSERT_TRUE(platform->renderer().capturePng(file.string(), error)) << error;
  platform->present();
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(file.string().c_str(), &w, &h, &n, 4);
  std::filesystem::remove(file);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 480);
  const unsigned char* mid = px + (static_cast<size_t>(h / 2) * static_cast<size_t>(w) + w / 2) * 4;
  EXPECT_EQ((std::array<int, 3>{mid[0], mid[1], mid[2]}), (std::array<int, 3>{0x33, 0x66, 0x99}));
  stbi_image_free(px);
}

TEST_F(SdlPlatformTest, MouseClickArrivesInPixels) {
  push(mouseButton(SDL_MOUSEBUTTONDOWN, 100, 200));
  frame();
  EXPECT_TRUE(input.mouseButtonHeld());
  EXPECT_EQ(input.mousePosition(), (Vec2{100, 200}));

  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 130;
  move.motion.y = 150;
  push(move);
  // A mouse event made from a touch is dropped: the touch itself counts.
  push(mouseButton(SDL_MOUSEBUTTONUP, 5, 5, SDL_TOUCH_MOUSEID));
  frame();
  EXPECT_TRUE(input.mouseButtonHeld());
  EXPECT_EQ(input.mousePosition(), (Vec2{130, 150}));
  EXPECT_EQ(input.mouseAxis(), (Vec2{30, 50})) << "y grows upwards";

  push(mouseButton(SDL_MOUSEBUTTONUP, 130, 150));
  frame();
  EXPECT_FALSE(input.mouseButtonHeld());
}

TEST_F(SdlPlatformTest, FingersArriveInPixelsWithTheirIds) {
  push(finger(SDL_FINGERDOWN, 0.5f, 0.25f, 7));
  frame();
  ASSERT_EQ(input.touchCount(), 1);
  EXPECT_EQ(input.touch(0).finger, 7);
  EXPECT_EQ(input.touch(0).position, (Vec2{160, 120}));
  EXPECT_EQ(input.touch(0).phase, TouchPhase::Began);

  push(finger(SDL_FINGERUP, 0.5f, 0.5f, 7));
  frame();
  ASSERT_EQ(input.touchCount(), 1);
  EXPECT_EQ(input.touch(0).phase, TouchPhase::Ended);
  EXPECT_EQ(input.touch(0).position, (Vec2{160, 240}));
}

TEST_F(SdlPlatformTest, AppEventsOncePerTransition) {
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_ESCAPE;
  push(key);
  push(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
  push(windowEvent(SDL_WINDOWEVENT_MINIMIZED));  // already paused
  push(windowEvent(SDL_WINDOWEVENT_RESTORED));
  push(windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));  // already running
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  auto events = frame();
  using T = InputEvent::Type;
  std::vector<T> types;
  for (const auto& e : events) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<T>{T::Key, T::Pause, T::Resume, T::Quit}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].key, Key::Back);
  EXPECT_TRUE(input.keyPressedThisFrame(Key::Back));
}

TEST(SdlPlatform, WithoutADisplayTheErrorSaysWhatToDo) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER"))
    GTEST_SKIP() << "a display may be available here";
  std::string error;
  auto p = createSdlPlatform(PlatformOptions{}, error);
  if (p) GTEST_SKIP() << "a window opened (a console video driver?)";
  EXPECT_NE(error.find("no display"), std::string::npos) << error;
  EXPECT_NE(error.find("--headless"), std::string::npos) << error;
  EXPECT_NE(error.find("DISPLAY"), std::string::npos) << error;
}

// SDL's dummy audio driver plays into nothing, so the mixer path runs
// without a sound card.
TEST(SdlAudio, PlaysEffectsAndMusicOnTheDummyDriver) {
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
  std::string error;
  auto audio = createSdlAudio(error);
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  if (!audio) GTEST_SKIP() << "no dummy audio: " << error;

  Sound click = makeClickSound(), music = makePoleSound();
  audio->playEffect(click);
  audio->playEffect(click);  // the cached chunk again
  audio->playMusic(music, true);
  EXPECT_EQ(Mix_Playing(0), 1) << "music plays on the reserved channel";
  audio->setMusicVolume(0.5f);
  EXPECT_FLOAT_EQ(audio->musicVolume(), 0.5f);
  EXPECT_EQ(Mix_Volume(0, -1), MIX_MAX_VOLUME / 2);
  audio->setMusicVolume(3);
  EXPECT_FLOAT_EQ(audio->musicVolume(), 1);
  audio->setMusicVolume(std::nanf(""));
  EXPECT_FLOAT_EQ(audio->musicVolume(), 1);
  audio->stopMusic();
  EXPECT_EQ(Mix_Playing(0), 0);
  Sound empty;
  audio->playEffect(empty);  // logs, plays nothing
}

}  // namespace
}  // namespace tv
