#pragma once
// The row element of every leaderboard on screen: the event leaderboard, the
// past events and the rankings. A row is read from its JSON entry
// (ParseRankingRow), built into a vertical list (BuildRankingRow) and filled
// (RankingNodeMng). Rows are plain texts and pictures: nothing a row holds
// is read as markup.
//
// Depends on DataMng's design tables for the ball picture (without a
// DataMng the ball keeps a plain disc) and on the shared look (style).
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/scene/object.hpp"
#include "engine/scene/resources.hpp"
#include "engine/scene/ui.hpp"
#include "game/ui/style.hpp"

namespace talvorine {

// One entry of a leaderboard or a ranking, read from its JSON object, whose
// values are read as text ("12" and 12 alike). nullopt: the entry is skipped
// (a missing member, a number that does not parse). The name is cleaned
// (tvp::text::cleanName); the ball number is clamped into the designs.
struct RankingRow {
  int userId = 0, rank = 0, ballNo = 0, userRank = 0;
  std::string userName;
  int score = 0;
};
std::optional<RankingRow> ParseRankingRow(const nlohmann::json& entry);

// The row element shared by the event leaderboard, the past events and the rankings.
class RankingNodeMng {
 public:
  // The own row's place, name and score.
  static constexpr tv::Color kOwnColor{1.0f, 235.0f / 255.0f, 4.0f / 255.0f, 1.0f};

  tv::Handle<tv::UiNode> Root;  // the row itself (destroyed with its children)
  tv::Handle<tv::Image> IconImage;
  std::array<tv::Color, 3> IconColors = style::kPlaceColors;  // places 1, 2, 3
  tv::Handle<tv::Text> RankText, ScoreText, UserRankText, UserNameText;
  tv::Handle<tv::Image> UserBallImage;
  tv::Handle<tv::Text> EventDateText, EventTitleText;  // past rows only

  // Places 1..3: the icon tinted with IconColors[rank-1], number hidden;
  // any other place (0 included): the number, icon hidden.
  void SetPlace(int rank);
  // The design's picture in its home colour (DataMng's design tables).
  void SetBall(int ballNo);
  // A leaderboard / ranking row: place, ball, level, name, score; the
  // player's own row (userId == own id) has place, name and score yellow
  // (kOwnColor). `clampNegative`: scores below 0 show as 0 (the event
  // leaderboard), else shown as they are (rankings).
  void Fill(const RankingRow& row, int ownId, bool clampNegative);
  // The place icon is shown (places 1..3).
  bool IconShown() const;
};

// The scene builder of one row ("instantiating the template"): lays a row
// out as the `index`-th child of a vertical list `content` (grows the
// content's height to hold it), names it `name` (e.g. "EventRankNode3"),
// gives its parts the names IconImage, RankText, UserBallImage,
// UserRankText, UserNameText, ScoreText (past rows: EventDateText,
// EventTitleText, IconImage, RankText, ScoreText), and fills `out`.
// `content` is a node anchored at the top of its scroll view, whose rect
// height is the list's extent.
enum class RowKind { Leaderboard, Past };
void BuildRankingRow(tv::UiNode& content, const std::string& name, int index, RowKind kind,
                     RankingNodeMng& out);

// Height of one row of each kind and the space between rows (canvas units).
float RankingRowHeight(RowKind kind);
inline constexpr float kRankingRowGap = 8;

// The place icon, a crown drawn in greys so that an image's colour tints it.
std::shared_ptr<tv::Texture> PlaceIconTexture();

}  // namespace talvorine
