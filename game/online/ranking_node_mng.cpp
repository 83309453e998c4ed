/*
 * Reads, builds and fills the rows of the leaderboards. ParseRankingRow turns a JSON entry into a
 * RankingRow or rejects it, BuildRankingRow creates the scene nodes and stores their handles in a
 * RankingNodeMng, and Fill writes a row's values through those handles. Building must come before
 * filling, because an empty handle is skipped without a message; this also lets the two row kinds
 * share one class although each lacks some parts. The place icon is a crown computed in code as a
 * grey texture, which SetPlace tints through the image's colour.
 */
#include "game/online/ranking_node_mng.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "game/backend/response.hpp"
#include "game/data/data_mng.hpp"
#include "game/scene/anchors.hpp"
#include "protocol/text.hpp"

namespace talvorine {
namespace {

using anchor::left;
using anchor::right;
using tv::RectLayout;
namespace s = style;

constexpr float kLeaderboardH = 76, kPastH = 112;
constexpr float kSide = 12;     // the list's margin left and right of a row
constexpr float kListPad = 10;  // above the first row and below the last
constexpr tv::Color kPlain = s::kText;

template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}

void setText(const tv::Handle<tv::Text>& h, const std::string& value, tv::Color color) {
  if (tv::Text* t = h.get()) {
    t->text = value;
    t->color = color;
  }
}

// --- The crown ----------------------------------------------------------------------

struct P {
  float x, y;
};

// Even-odd test: each edge that crosses the point's height to its right flips the result, and an
// odd number of flips means inside. An edge must have its ends on different sides of p.y to count,
// so a horizontal one never reaches the division. j trails i and starts at the last corner, which
// closes the outline.
bool inside(const P* poly, int n, P p) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++)
    if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
        p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  return in;
}

bool inCircle(P c, float r, P p) {
  return (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) <= r * r;
}

// The grey of the crown at a point of the unit square (y down), or -1 off it.
float crownShade(P p) {
  // The outline runs from the lower left over three points and two notches to the lower right; the
  // circles of kTips sit on the three points.
  static constexpr P kBody[] = {{0.16f, 0.70f}, {0.08f, 0.30f}, {0.33f, 0.50f}, {0.50f, 0.20f},
                                {0.67f, 0.50f}, {0.92f, 0.30f}, {0.84f, 0.70f}};
  static constexpr P kTips[] = {{0.08f, 0.26f}, {0.50f, 0.15f}, {0.92f, 0.26f}};
  // The order of the tests settles overlaps: the band covers the body's lower edge between y 0.66
  // and 0.70, and the tips keep their full brightness where they meet the darker right half.
  if (p.x >= 0.16f && p.x <= 0.84f && p.y >= 0.66f && p.y <= 0.86f) {
    // The band, with a jewel in its middle.
    return inCircle({0.5f, 0.76f}, 0.055f, p) ? 0.55f : 0.80f;
  }
  for (P t : kTips)
    if (inCircle(t, 0.07f, p)) return 1.0f;
  if (inside(kBody, 7, p)) return p.x < 0.5f ? 1.0f : 0.90f;  // a light from the left
  // Negative, so that drawCrown can tell a point off the crown from any grey.
  return -1;
}

// Takes 4 x 4 samples per pixel to smooth the edges. The grey is averaged over the samples that
// hit the crown and the alpha is the share that hit: 8 hits of shade 1.0 out of 16 give grey 255
// and alpha 128. Averaging over all 16 would darken the rim.
std::shared_ptr<tv::Texture> drawCrown() {
  constexpr int size = 64, ss = 4;
  auto t = std::make_shared<tv::Texture>();
  t->name = "place_crown";
  t->width = t->height = size;
  t->pixels.assign(static_cast<size_t>(size * size) * 4, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float shade = 0, cover = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          // Samples lie in the middle of their sub-cells: the first of pixel 0 is at 0.125 / 64 of
          // the unit square.
          const P p{(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / ss) / size,
                    (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / ss) / size};
          if (float g = crownShade(p); g >= 0) {
            shade += g;
            cover += 1;
          }
        }
      // Leaves the pixel transparent and avoids dividing by zero below.
      if (cover == 0) continue;
      uint8_t* px = &t->pixels[(static_cast<size_t>(y) * size + static_cast<size_t>(x)) * 4];
      px[0] = px[1] = px[2] = static_cast<uint8_t>(std::lround(shade / cover * 255));
      px[3] = static_cast<uint8_t>(std::lround(cover / (ss * ss) * 255));
    }
  return t;
}

// --- Row parts ------------------------------------------------------------------------

// The place at the row's left: the crown and the number share one slot.
void placeSlot(tv::Image& row, RankingNodeMng& out) {
  auto* icon = row.add<tv::Image>("IconImage");
  icon->rect = left(14, 0, 52, 52);
  icon->sprite = PlaceIconTexture();
  icon->preserveAspect = true;
  out.IconImage = icon;
  out.RankText = s::text(row, "RankText", left(10, 0, 60, 44), "", s::kFontBody, kPlain, true);
  icon->setActive(false);
}

void leaderboardParts(tv::Image& row, RankingNodeMng& out) {
  placeSlot(row, out);
  auto* ball = row.add<tv::Image>("UserBallImage");
  ball->rect = left(80, 0, 48, 48);
  // Half the side of 48, which rounds the square into a disc.
  ball->cornerRadius = 24;
  ball->color = s::kLine;
  out.UserBallImage = ball;
  // The level badge: a pill behind "Lv" and the level, all parts of the row.
  s::panel(row, "LevelBadge", left(138, 0, 70, 30), s::kInk, 15);
  s::text(row, "LevelLabel", left(145, 0, 24, 24), "Lv", 15, s::kAccent, true, tv::TextAlign::Left);
  out.UserRankText = s::text(row, "UserRankText", left(168, 0, 34, 24), "", 17, s::kText, true,
                             tv::TextAlign::Right);
  // Stretches with the row: it starts at 220 and is 372 narrower than the row, so it ends 152
  // before the right edge, 4 units short of the score's box.
  out.UserNameText =
      s::text(row, "UserNameText", {{0, 0.5f}, {1, 0.5f}, {0, 0.5f}, {220, 0}, {-372, 36}}, "", 24,
              kPlain, true, tv::TextAlign::Left);
  out.ScoreText =
      s::text(row, "ScoreText", right(18, 0, 130, 36), "", 26, kPlain, true, tv::TextAlign::Right);
}

void pastParts(tv::Image& row, RankingNodeMng& out) {
  placeSlot(row, out);
  // Date and title share this span, from 84 to 156 units before the right edge, and differ in y
  // and height. The ball, level and name handles stay empty in a past row.
  const RectLayout wide{{0, 0}, {1, 0}, {0, 0}, {84, 0}, {-240, 0}};
  RectLayout date = wide;
  date.position.y = 20;
  date.size.y = 28;
  out.EventDateText = s::text(row, "EventDateText", date, "", s::kFontSmall - 4, s::kTextDim, true,
                              tv::TextAlign::Left);
  RectLayout title = wide;
  title.position.y = 54;
  title.size.y = 36;
  out.EventTitleText =
      s::text(row, "EventTitleText", title, "", 26, s::kText, true, tv::TextAlign::Left);
  out.ScoreText = s::text(row, "ScoreText", right(18, 0, 140, 40), "", 28, s::kAccent, true,
                          tv::TextAlign::Right);
}

}  // namespace

std::shared_ptr<tv::Texture> PlaceIconTexture() {
  // Drawn once and shared by every row: the renderer keeps one copy.
  static const std::shared_ptr<tv::Texture> crown = drawCrown();
  return crown;
}

std::optional<RankingRow> ParseRankingRow(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto member = [&entry](const char* key) -> const nlohmann::json* {
    auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
  };
  // Gives nullopt both for a missing member and for a value that does not read as a number.
  const auto number = [&member](const char* key) -> std::optional<int> {
    const nlohmann::json* m = member(key);
    return m ? reply::Int(*m) : std::nullopt;
  };
  // Rank is the place in the list, while UserRank is the player's level.
  const auto id = number("UserID"), rank = number("Rank"), ball = number("UserBall"),
             level = number("UserRank"), score = number("Score");
  const nlohmann::json* nameMember = member("UserName");
  const auto name = nameMember ? reply::Text(*nameMember) : std::nullopt;
  if (!id || !rank || !ball || !level || !score || !name) return std::nullopt;
  RankingRow row;
  row.userId = *id;
  row.rank = *rank;
  row.ballNo = static_cast<int>(DesignAssets::BallIndex(*ball));
  row.userRank = *level;
  row.userName = tvp::text::cleanName(*name);
  row.score = *score;
  return row;
}

void RankingNodeMng::SetPlace(int rank) {
  const bool icon = rank >= 1 && rank <= 3;
  if (tv::Image* i = IconImage.get()) {
    i->setActive(icon);
    if (icon) i->color = IconColors[static_cast<size_t>(rank - 1)];
  }
  // The number is written even when the icon hides it, so a reader must check that the text is
  // active before using it.
  if (tv::Text* t = RankText.get()) {
    t->setActive(!icon);
    t->text = std::to_string(rank);
  }
}

bool RankingNodeMng::IconShown() const {
  const tv::Image* i = IconImage.get();
  return i && i->activeSelf();
}

void RankingNodeMng::SetBall(int ballNo) {
  tv::Image* img = UserBallImage.get();
  if (!img || !DataMng::mng) return;
  const size_t n = DesignAssets::BallIndex(ballNo);
  const DataMng& d = *DataMng::mng;
  // Keeps the current picture if either table is too short for the index.
  if (n >= d.BallSprite.size() || n >= d.BallClrHome.size()) return;
  img->sprite = d.BallSprite[n];
  img->color = d.BallClrHome[n];
}

void RankingNodeMng::Fill(const RankingRow& row, int ownId, bool clampNegative) {
  const bool own = row.userId == ownId;
  SetPlace(row.rank);
  SetBall(row.ballNo);
  // SetPlace writes the place's text but not its colour, so that is set here. Both cases assign a
  // colour, so a row filled again for another player loses the highlight.
  if (tv::Text* t = RankText.get()) t->color = own ? kOwnColor : kPlain;
  setText(UserRankText, std::to_string(row.userRank), s::kText);
  setText(UserNameText, row.userName, own ? kOwnColor : kPlain);
  // A score of -5 shows as "0" when clamped and as "-5" otherwise.
  setText(ScoreText, std::to_string(clampNegative ? std::max(0, row.score) : row.score),
          own ? kOwnColor : kPlain);
}

float RankingRowHeight(RowKind kind) {
  return kind == RowKind::Past ? kPastH : kLeaderboardH;
}

void BuildRankingRow(tv::UiNode& content, const std::string& name, int index, RowKind kind,
                     RankingNodeMng& out) {
  const float h = RankingRowHeight(kind);
  // For leaderboard rows the step is 76 + 8 = 84, so index 2 starts at 10 + 2 * 84 = 178.
  const float y = kListPad + static_cast<float>(index) * (h + kRankingRowGap);
  auto* row = s::panel(content, name, {{0, 0}, {1, 0}, {0.5f, 0}, {0, y}, {-2 * kSide, h}},
                       s::kSurfaceHigh, 16);
  // The reset drops handles from an earlier use of the node, while the icon colours set on it are
  // carried over.
  const std::array<tv::Color, 3> colors = out.IconColors;
  out = RankingNodeMng{};
  out.IconColors = colors;
  out.Root = row;
  if (kind == RowKind::Past)
    pastParts(*row, out);
  else
    leaderboardParts(*row, out);
  // Grows the list but never shrinks it, so rows may be built in any order; index 2 needs 178 + 76
  // + 10 = 264. Whoever empties the list must reset the height.
  content.rect.size.y = std::max(content.rect.size.y, y + h + kListPad);
}

}  // namespace talvorine
