// The promotional clip's scene: built once per showing, posed every frame
// from the clip's clock.
#include "engine/ads/promo_clip.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/ads/promo_art.hpp"
#include "engine/ads/promo_video.hpp"
#include "engine/assets/textures.hpp"
#include "engine/scene/ui.hpp"

namespace tv {
namespace {

using promo::BoardGeometry;

constexpr Color kCoral = Color::rgb(0xF25F5C);
constexpr Color kOcean = Color::rgb(0x2D7DD2);
constexpr Color kGold = Color::rgb(0xF6C453);
constexpr Color kText = Color::rgb(0xF4F1EA);
constexpr Color kDim = Color::rgb(0xA9B1C6);
constexpr float kPi = std::numbers::pi_v<float>;

// The match the clip plays: coral completes the front row's staircase
// (column c at level c) with its seventh ball; neither side has a line before.
struct Move {
  int row, col;
  bool coral, line;
};
// Order matters twice: it decides the level each ball lands on, and the last move must be the
// winning one, because its landing starts the celebration. Four balls go to pole (3, 3), at levels
// 0 to 3, and coral's is the top one.
constexpr Move kMoves[] = {{3, 0, true, true},   {3, 1, false, false}, {1, 1, true, false},
                           {3, 2, false, false}, {3, 1, true, true},   {3, 2, false, false},
                           {3, 3, true, false},  {3, 3, false, false}, {2, 2, true, false},
                           {3, 3, false, false}, {3, 2, true, true},   {0, 3, false, false},
                           {3, 3, true, true}};
constexpr int kMoveCount = static_cast<int>(std::size(kMoves));

struct Texts {
  const char* ad;
  const char* tagline;
  const char* timerBefore;  // the seconds go between these two
  const char* timerAfter;
  const char* earnedShort;
  const char* earned;
  const char* hint;
  const char* howTo;
  const char* caption;
  const char* footer;
};
const Texts kEnglish{"Ad",
                     "Four in a row, in three dimensions",
                     "Reward in ",
                     " s",
                     "Reward earned",
                     "Reward earned",
                     "Close with \u00d7 to return to the game",
                     "Drop balls on the poles and line up four",
                     "Four in a row!",
                     "Free to play"};
const Texts kJapanese{"広告",
                      "立体で4つ並べ！",
                      "報酬まであと",
                      "秒",
                      "報酬獲得",
                      "報酬を獲得しました",
                      "×で閉じてゲームに戻ります",
                      "柱にボールを落として4つそろえよう",
                      "4つ並んだ！",
                      "基本プレイ無料"};

// When each ball drops: the match fills about 60% of the clip, and the
// winning line blinks for the rest.
struct Timing {
  float first, step, drop;
  float start(int i) const { return first + step * static_cast<float>(i); }
  float landed(int i) const { return start(i) + drop; }
};
Timing timingFor(float length) {
  // Steps stay between 0.1 and 0.75 seconds. A 15-second clip gets 0.6 * 15 / 13, about 0.69, so
  // its last ball starts near 9.1 seconds and lands near 9.6.
  const float step = std::clamp(0.6f * length / kMoveCount, 0.1f, 0.75f);
  // A drop takes at most 90% of a step, so a ball has landed before the next one starts.
  return {std::min(0.8f, length * 0.06f), step, std::min(0.5f, step * 0.9f)};
}

// Both anchors are the same point, so the rect keeps its own size and pos is an offset from that
// point of the parent.
RectLayout at(Vec2 anchor, Vec2 pos, Vec2 size, Vec2 pivot = {0.5f, 0.5f}) {
  return {anchor, anchor, pivot, pos, size};
}

Image* image(Object& parent, const char* name, RectLayout rect, Color color, float radius = 0,
             std::shared_ptr<Texture> sprite = nullptr) {
  auto* i = parent.add<Image>(name);
  i->rect = rect;
  i->color = color;
  i->cornerRadius = radius;
  i->sprite = std::move(sprite);
  return i;
}

Text* text(Object& parent, const char* name, RectLayout rect, const std::string& value, float size,
           Color color, bool bold = false) {
  auto* t = parent.add<Text>(name);
  t->rect = rect;
  t->text = value;
  t->fontSize = size;
  t->color = color;
  t->bold = bold;
  return t;
}

// Eases from 0 to 1 with a gentle start and end; 0.25 gives about 0.16. Clamping lets callers pass
// (t - start) / duration for any t, before the start or long after the end.
float smooth(float k) {
  k = std::clamp(k, 0.0f, 1.0f);
  return k * k * (3 - 2 * k);
}

// Soft lights drifting behind everything: anchor, size, colour.
struct Glow {
  Vec2 anchor;
  float size;
  Color color;
};
constexpr Glow kGlows[] = {{{0.15f, 0.12f}, 300, Color::rgb(0xF25F5C, 0.22f)},
                           {{0.9f, 0.25f}, 360, Color::rgb(0x2D7DD2, 0.28f)},
                           {{0.2f, 0.55f}, 260, Color::rgb(0x2D7DD2, 0.18f)},
                           {{0.85f, 0.7f}, 320, Color::rgb(0xF25F5C, 0.18f)},
                           {{0.5f, 0.92f}, 420, Color::rgb(0xF6C453, 0.12f)},
                           {{0.6f, 0.4f}, 200, Color::rgb(0xF6C453, 0.10f)}};

}  // namespace

// Handles to the nodes that move or change, together with the resting values they are posed from.
// The pose methods test each handle before use, so a node that is gone is passed over.
struct PromoClip::Parts {
  float length = 15;
  const Texts* texts = &kEnglish;
  Timing timing{};
  Handle<Canvas> canvas;
  Handle<Text> title, tagline, timer, howTo, caption;
  Handle<Image> timerPill, progress, scrim, endCard;
  std::vector<Handle<Image>> lights;
  std::array<Handle<Image>, kMoveCount> balls;
  // Final place and size of each ball, indexed by move. poseBalls() works from these and not from
  // the last frame's rect, so offsets do not add up.
  std::array<Vec2, kMoveCount> rest{};
  std::array<float, kMoveCount> diameter{};
  // No real countdown shows -1, so the first pose always writes the timer text.
  int shownSeconds = -1;
  bool shownEnd = false;

  void buildBackdrop();
  void buildTopBar(std::function<void()> onClose);
  void buildBoard();
  void buildFooter();
  void poseBalls(float t);
  void poseTexts(float t);
};

void PromoClip::Parts::buildBackdrop() {
  Canvas& c = *canvas.get();
  // Added first, so the rest of the clip is drawn over it.
  Image* back = image(c, "PromoBackdrop", RectLayout::fill(), {1, 1, 1, 1}, 0,
                      makeGradientTexture(Color::rgb(0x243260), Color::rgb(0x0C101C)));
  back->raycastTarget = true;  // the clip takes every tap
  auto glow = promo::makeGlowSprite();
  for (const Glow& l : kGlows)
    lights.emplace_back(
        image(c, "PromoLight", at(l.anchor, {}, {l.size, l.size}), l.color, 0, glow));
  title = text(c, "PromoTitle", at({0.5f, 0}, {0, 170}, {600, 100}), "TALVORINE", 84, kText, true);
  tagline = text(c, "PromoTagline", at({0.5f, 0}, {0, 242}, {600, 50}), texts->tagline, 30, kDim);
}

void PromoClip::Parts::buildTopBar(std::function<void()> onClose) {
  Canvas& c = *canvas.get();
  Image* ad = image(c, "PromoAdTag", at({0, 0}, {24, 44}, {64, 34}, {0, 0.5f}),
                    Color::rgb(0xFFFFFF, 0.16f), 10);
  text(*ad, "PromoAdLabel", RectLayout::fill(), texts->ad, 20, kText, true);
  Image* pill = image(c, "PromoTimerPill", at({0, 0}, {100, 44}, {300, 44}, {0, 0.5f}),
                      Color::rgb(0x000000, 0.35f), 22);
  timerPill = pill;
  // Left empty here; poseTexts() fills it.
  timer = text(*pill, "PromoTimer", RectLayout::fill(), "", 22, kText, true);

  auto* close = c.add<Button>("PromoClose");
  close->rect = at({1, 0}, {-52, 44}, {64, 64});
  close->color = Color::rgb(0x000000, 0.45f);
  close->cornerRadius = 32;
  close->onClick = std::move(onClose);
  text(*close, "Label", RectLayout::fill(), "\u00d7", 44, kText);
}

void PromoClip::Parts::buildBoard() {
  using G = BoardGeometry;
  auto* board = canvas.get()->add<UiNode>("PromoBoard");
  board->rect = at({0.5f, 0.5f}, {0, 10}, {620, 460});
  // The glow sprite tinted black and stretched flat makes the shadow under the base.
  image(*board, "PromoShadow", at({0.5f, 0.5f}, {0, 200}, {720, 110}), Color::rgb(0x000000, 0.7f),
        0, promo::makeGlowSprite());
  promo::BaseArt base = promo::makeBoardBase();
  image(*board, "PromoBase", at({0.5f, 0.5f}, base.centre, base.size), {1, 1, 1, 1}, 0,
        base.texture);

  auto ball = promo::makeBallSprite();
  int levels[4][4] = {};
  std::array<int, kMoveCount> level{};
  // Levels are worked out in playing order before anything is drawn, because the loops below visit
  // the poles in another order. Each move takes the number of balls already on its pole.
  for (int i = 0; i < kMoveCount; ++i) level[i] = levels[kMoves[i].row][kMoves[i].col]++;
  // Back rows first, so nearer poles and balls cover farther ones; on a
  // pole its balls from the bottom up.
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      const float s = G::scaleAt(static_cast<float>(r));
      const Vec2 foot = G::foot(static_cast<float>(r), static_cast<float>(col));
      const float h = G::poleHeight(r);
      // The pole runs from 4 * s below its foot to 226 * s above it. Four stacked balls reach 214
      // * s, so a full pole still shows its tip.
      image(*board, "PromoPole", at({0.5f, 0.5f}, {foot.x, foot.y + 4 * s - h / 2}, {10 * s, h}),
            Color::rgb(0xF1E6D2), 5 * s);
      for (int l = 0; l < 4; ++l)
        for (int i = 0; i < kMoveCount; ++i) {
          const Move& m = kMoves[i];
          // Picks the one move, if there is one, that put a ball at this level of this pole.
          if (m.row != r || m.col != col || level[i] != l) continue;
          rest[i] = G::ball(r, col, l);
          diameter[i] = 2 * G::kBallRadius * s;
          Image* b = image(*board, ("PromoBall" + std::to_string(i)).c_str(),
                           at({0.5f, 0.5f}, rest[i], {diameter[i], diameter[i]}),
                           m.coral ? kCoral : kOcean, 0, ball);
          // Hidden until poseBalls() reaches the moment of its drop.
          b->setActive(false);
          balls[i] = b;
        }
    }
}

void PromoClip::Parts::buildFooter() {
  Canvas& c = *canvas.get();
  // The instruction and the caption share one spot; poseBalls() fades one out as the other comes
  // in.
  howTo = text(c, "PromoHowTo", at({0.5f, 0.5f}, {0, 270}, {600, 50}), texts->howTo, 28, kText);
  caption = text(c, "PromoCaption", at({0.5f, 0.5f}, {0, 270}, {600, 60}), texts->caption, 44,
                 kGold, true);
  text(c, "PromoFooter", at({0.5f, 1}, {0, -56}, {600, 40}), texts->footer, 24, kDim);
  // Anchored to both bottom corners, so it stretches across the canvas at a height of 8.
  Image* track = image(c, "PromoTrack", {{0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, 8}},
                       Color::rgb(0xFFFFFF, 0.15f));
  progress = image(*track, "PromoProgress", RectLayout::fill(), kGold);

  // Added after the board and footer so that it dims them; the card follows and stays above it.
  scrim = image(c, "PromoScrim", RectLayout::fill(), Color::rgb(0x05070D, 0.6f));
  Image* card = image(c, "PromoEndCard", at({0.5f, 0.5f}, {0, 0}, {520, 300}),
                      Color::rgb(0x1E2738, 0.97f), 24);
  endCard = card;
  Image* badge = image(*card, "PromoEndBall", at({0.5f, 0}, {0, 70}, {88, 88}), kGold, 0,
                       promo::makeBallSprite());
  text(*badge, "PromoEndCheck", RectLayout::fill(), "\u2713", 52, kText, true);
  text(*card, "PromoEarned", at({0.5f, 0}, {0, 160}, {500, 60}), texts->earned, 44, kGold, true);
  text(*card, "PromoHint", at({0.5f, 0}, {0, 230}, {500, 40}), texts->hint, 24, kDim);
}

void PromoClip::Parts::poseBalls(float t) {
  const float winAt = timing.landed(kMoveCount - 1);
  for (int i = 0; i < kMoveCount; ++i) {
    Image* b = balls[i].get();
    if (!b) continue;
    const float start = timing.start(i);
    b->setActive(t >= start);
    if (t < start) continue;
    // Share of the drop that is done; it goes past 1 once the ball has landed.
    const float u = (t - start) / timing.drop;
    Vec2 p = rest[i];
    float size = diameter[i];
    // Fades in over the first quarter of the fall.
    b->alpha = std::min(1.0f, u * 4);
    if (u < 1) {
      // Starts 420 units above the resting place; halfway through the time it is still 315 above,
      // as in free fall.
      p.y -= 420 * (1 - u * u);  // falling, faster and faster
    } else if (float since = t - timing.landed(i); since < 0.2f) {
      // Half a sine wave over 0.2 seconds lifts the ball by up to a quarter of its diameter, 13
      // units in the front row, and brings it back to rest.
      p.y -= std::sin(kPi * since / 0.2f) * 0.25f * diameter[i];  // a little hop
    }
    if (kMoves[i].line && t >= winAt) {
      const float w = t - winAt;
      // The colour changes every 0.2 seconds, starting with gold. Only the four coral balls of the
      // line get here, so the other colour is their own.
      b->color = static_cast<int>(w / 0.2f) % 2 == 0 ? kGold : kCoral;
      // Swells and shrinks by 8%, one and a half times a second. The centre stays put because the
      // rect's pivot is its middle.
      size *= 1 + 0.08f * std::sin(w * 2 * kPi * 1.5f);
    }
    b->rect.position = p;
    b->rect.size = {size, size};
  }
  if (Text* c = caption.get()) {
    // Zero until the winning ball lands, then up to 1 in 0.3 seconds, while the caption rises from
    // y = 290 to 270.
    const float k = smooth((t - winAt) / 0.3f);
    c->alpha = k;
    c->rect.position.y = 270 + 20 * (1 - k);
    // Comes in between 1 and 1.5 seconds; the second factor takes it away in step with the
    // caption.
    if (Text* h = howTo.get()) h->alpha = smooth((t - 1) / 0.5f) * (1 - k);
  }
}

void PromoClip::Parts::poseTexts(float t) {
  const float intro = smooth(t / 0.5f);
  if (Text* x = title.get()) {
    x->alpha = intro;
    x->rect.position.y = 170 - 40 * (1 - intro);
  }
  if (Text* x = tagline.get()) x->alpha = smooth((t - 0.3f) / 0.5f);
  for (size_t i = 0; i < lights.size(); ++i)
    if (Image* l = lights[i].get()) {
      const float f = static_cast<float>(i);
      // The index shifts the phase, so the lights do not move together. Each strays at most 24
      // units sideways and 30 up or down from its anchor.
      l->rect.position = {std::cos(t * 0.3f + f * 1.7f) * 24, std::sin(t * 0.4f + f) * 30};
    }
  if (Image* p = progress.get()) p->fillAmount = std::clamp(t / length, 0.0f, 1.0f);

  const bool ended = t >= length;
  // Rounds up, so a 15-second clip opens on 15. The small subtraction keeps a rounding residue
  // from showing one second too many: 10.00001 left still reads 10.
  const int seconds = static_cast<int>(std::ceil(std::max(0.0f, length - t) - 1e-4f));
  // The text is rebuilt only when what it shows changes. The end is compared separately, because
  // the count can already be 0 just before the clip ends.
  if (Text* x = timer.get(); x && (seconds != shownSeconds || ended != shownEnd)) {
    x->text = ended ? texts->earnedShort
                    : texts->timerBefore + std::to_string(seconds) + texts->timerAfter;
    x->color = ended ? kGold : kText;
    shownSeconds = seconds;
    shownEnd = ended;
  }
  const float k = ended ? smooth((t - length) / 0.3f) : 0;
  if (Image* s = scrim.get()) {
    // Before the end this keeps the scrim, and below it the card, out of the picture; both then
    // fade in over 0.3 seconds.
    s->setActive(ended);
    s->alpha = k;
  }
  if (Image* e = endCard.get()) {
    e->setActive(ended);
    e->alpha = k;
  }
}

PromoClip::PromoClip(Object& root, float length, bool japanese, std::function<void()> onClose)
    : parts_(std::make_unique<Parts>()) {
  // Language and timing are set before the builders, which copy the texts into the nodes. The
  // order of the builders is the stacking order, so the close button stays visible and within
  // reach when the scrim and the end card appear.
  Parts& p = *parts_;
  p.length = length;
  p.texts = japanese ? &kJapanese : &kEnglish;
  p.timing = timingFor(length);
  auto* c = root.add<Canvas>("PromoVideo");
  c->rect = RectLayout::fill();
  c->sortOrder = PromoVideo::kSortOrder;
  p.canvas = c;
  p.buildBackdrop();
  p.buildBoard();
  p.buildFooter();
  p.buildTopBar(std::move(onClose));  // last: above the end card
}

PromoClip::~PromoClip() {
  // The canvas belongs to the scene and may have been destroyed with it; the handle then gives
  // null and nothing is left to do.
  if (Canvas* c = parts_->canvas.get()) c->destroy();
}

// t is seconds since the clip began and may run past its length, which is when the end card shows.
void PromoClip::pose(float t) {
  parts_->poseBalls(t);
  parts_->poseTexts(t);
}

// Null once the canvas has been destroyed.
Canvas* PromoClip::canvas() const {
  return parts_->canvas.get();
}

}  // namespace tv
