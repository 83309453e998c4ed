// The in-memory ranking board against a plain model: a map of totals whose places
// and top rows are worked out by sorting everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "server/store/rank_index.hpp"

namespace {

using tvs::PlayerId;
using tvs::RankBoard;
using Entry = RankBoard::Entry;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kReach = std::int64_t{1} << 62;

struct Model {
  std::map<PlayerId, std::int64_t> totals;

  std::vector<Entry> sorted() const {
    std::vector<Entry> rows;
    for (auto [player, score] : totals) rows.push_back({player, score});
    std::sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) {
      return a.score != b.score ? a.score > b.score : a.player < b.player;
    });
    return rows;
  }
  std::vector<Entry> top(std::size_t n) const {
    auto rows = sorted();
    rows.resize(std::min(n, rows.size()));
    return rows;
  }
};

// Every player's total and place, top rows of several lengths, and counts above
// each total and its neighbours.
void expectSame(const RankBoard& board, const Model& model) {
  ASSERT_EQ(board.size(), model.totals.size());
  const auto rows = model.sorted();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t first = i;  // ties share the place of the first of them
    while (first > 0 && rows[first - 1].score == rows[i].score) --first;
    ASSERT_EQ(board.total(rows[i].player), rows[i].score);
    ASSERT_EQ(board.place(rows[i].player), static_cast<std::int64_t>(first) + 1)
        << "player " << rows[i].player;
  }
  for (std::size_t n :
       {std::size_t{0}, std::size_t{7}, RankBoard::kTopRows, RankBoard::kKeptRows + 30}) {
    ASSERT_EQ(board.top(n), model.top(n)) << "top " << n;
  }
  auto above = [&](std::int64_t score) {  // the rows are sorted, best first
    return std::partition_point(rows.begin(), rows.end(),
                                [&](const Entry& e) { return e.score > score; }) -
           rows.begin();
  };
  for (std::size_t i = 0; i < rows.size(); i += 7) {
    const std::int64_t s = rows[i].score;
    for (std::int64_t probe : {s, s == kMin ? s : s - 1, s == kMax ? s : s + 1}) {
      ASSERT_EQ(board.higherThan(probe), above(probe)) << "above " << probe;
    }
  }
}

struct Workload {
  const char* name;
  int players;
  std::int64_t amount;    // adds draw from [-amount, amount]
  int setPercent;         // the rest are adds
  int topPercent;         // ops aimed at a player among the current best rows
  std::int64_t setRange;  // sets draw from [-setRange, setRange]
  bool topFalls = false;  // the ops aimed at the best rows only take points away
};

// Test names show the workload's name rather than its bytes.
void PrintTo(const Workload& w, std::ostream* os) {
  *os << w.name;
}

class RankBoardRandom : public testing::TestWithParam<Workload> {};

// Every call checks topVersion against whether the model's top rows changed; the
// whole board is compared now and then.
TEST_P(RankBoardRandom, MatchesModel) {
  const Workload w = GetParam();
  std::mt19937_64 rng(20240611);
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  RankBoard board;
  Model model;
  auto shown = model.top(RankBoard::kTopRows);
  for (int op = 0; op < 6000; ++op) {
    PlayerId player = uniform(1, w.players);
    const bool atTop = uniform(0, 99) < w.topPercent && !shown.empty();
    if (atTop) player = shown[static_cast<std::size_t>(uniform(0, std::ssize(shown) - 1))].player;
    const std::uint64_t version = board.topVersion();
    if (uniform(0, 99) < w.setPercent) {
      const std::int64_t total = uniform(-w.setRange, w.setRange);
      board.set(player, total);
      model.totals[player] = total;
    } else {
      std::int64_t amount = uniform(-w.amount, w.amount);
      if (atTop && w.topFalls) amount = -std::abs(amount);
      // Stay within +-2^62 (reachable totals): turn back rather than go past it.
      if (std::abs(model.totals[player] + amount) > kReach) amount = -amount;
      ASSERT_EQ(board.add(player, amount), model.totals[player] += amount);
    }
    auto now = model.top(RankBoard::kTopRows);
    ASSERT_EQ(board.topVersion() != version, now != shown) << "op " << op;
    shown = std::move(now);
    if (op % 500 == 499) expectSame(board, model);
  }
  expectSame(board, model);
  if (w.topFalls) {
    EXPECT_GT(board.refills(), 10u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, RankBoardRandom,
    testing::Values(
        // Few distinct totals: many ties, places like "1, 2, 2, 4".
        Workload{"ties", 300, 2, 10, 10, 3},
        // A game's sends on a board larger than the kept rows.
        Workload{"sends", 400, 12'800, 5, 20, 50'000},
        // The best players keep losing: they leave the top and the rows refill.
        Workload{"falling", 400, 40'000, 0, 50, 0, true},
        // Totals near +-2^62, moved by amounts up to 2^61.
        Workload{"extremes", 200, std::int64_t{1} << 61, 30, 20, (std::int64_t{1} << 62) - 1}),
    [](const testing::TestParamInfo<Workload>& p) { return p.param.name; });

TEST(RankBoard, EmptyBoard) {
  RankBoard board;
  EXPECT_EQ(board.size(), 0u);
  EXPECT_TRUE(board.top().empty());
  EXPECT_TRUE(board.top(RankBoard::kKeptRows + 1).empty());
  EXPECT_EQ(board.place(1), 0);
  EXPECT_EQ(board.total(1), std::nullopt);
  EXPECT_EQ(board.higherThan(kMin), 0);
  EXPECT_NE(board.topVersion(), 0u);
}

TEST(RankBoard, TiesSharePlacesAndRowsGoByIdAscending) {
  RankBoard board;
  board.set(9, 50);
  board.set(4, 30);
  board.set(2, 30);
  board.set(7, 10);
  board.set(3, -5);
  EXPECT_EQ(board.place(9), 1);
  EXPECT_EQ(board.place(2), 2);
  EXPECT_EQ(board.place(4), 2);
  EXPECT_EQ(board.place(7), 4);
  EXPECT_EQ(board.place(3), 5);
  EXPECT_EQ(board.place(8), 0);
  EXPECT_EQ(board.top(), (std::vector<Entry>{{9, 50}, {2, 30}, {4, 30}, {7, 10}, {3, -5}}));
}

TEST(RankBoard, TopVersionMovesOnlyWithTheTopRows) {
  RankBoard board;
  for (PlayerId p = 1; p <= 150; ++p) board.set(p, 1000 + p);  // 51..150 are the top
  const std::uint64_t v = board.topVersion();
  board.set(120, 1120);  // the same total
  board.add(120, 0);
  board.add(10, 5);  // below the top and staying there
  board.set(20, -7);
  EXPECT_EQ(board.topVersion(), v);
  board.add(300, 0);  // a new player at 0: far below
  EXPECT_EQ(board.topVersion(), v);
  board.add(10, 1000);  // into the top
  EXPECT_NE(board.topVersion(), v);
  const std::uint64_t w = board.topVersion();
  board.add(150, 1);  // a top player's total changes, its row with it
  EXPECT_NE(board.topVersion(), w);
}

TEST(RankBoard, PlayersLeavingTheTopAreReplacedFromTheWholeBoard) {
  RankBoard board;
  Model model;
  for (PlayerId p = 1; p <= 300; ++p) board.set(p, model.totals[p] = 10'000 - p);
  std::uint64_t version = board.topVersion();
  for (PlayerId p = 1; p <= 120; ++p) {  // the best, one by one, fall to the bottom
    board.add(p, -20'000);
    model.totals[p] -= 20'000;
    ASSERT_EQ(board.top(), model.top(RankBoard::kTopRows)) << "after " << p;
    ASSERT_NE(board.topVersion(), version);
    version = board.topVersion();
  }
  EXPECT_GT(board.refills(), 0u);
  expectSame(board, model);
}

// Enough distinct totals for a tree of three levels, then shrinking to a few (the
// nodes merge and the root steps down) and spreading again.
TEST(RankBoard, ManyDistinctTotalsGrowAndShrinkTheTree) {
  RankBoard board;
  Model model;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> wide(-1'000'000'000, 1'000'000'000);
  auto loadAll = [&](auto&& draw) {
    for (PlayerId p = 1; p <= 30'000; ++p) board.set(p, model.totals[p] = draw());
    expectSame(board, model);
  };
  board.reserve(30'000);
  loadAll([&] { return wide(rng); });
  loadAll([&] { return wide(rng) % 4; });
  loadAll([&] { return wide(rng); });
  EXPECT_GT(board.memoryBytes(), 30'000u * 16);
}

TEST(RankBoard, ExtremeIdsAndTotals) {
  RankBoard board;
  Model model;
  const std::vector<PlayerId> ids{kMin, kMax, 0, -1, 1};
  const std::vector<std::int64_t> totals{kMax, kMin, 0, kMax, kMin + 1};
  for (std::size_t i = 0; i < ids.size(); ++i) board.set(ids[i], model.totals[ids[i]] = totals[i]);
  expectSame(board, model);
  EXPECT_EQ(board.higherThan(kMax), 0);
  EXPECT_EQ(board.higherThan(kMin), 4);
  EXPECT_EQ(board.top(2), (std::vector<Entry>{{kMin, kMax}, {-1, kMax}}));
  // Totals stop at the int64 limits instead of wrapping.
  EXPECT_EQ(board.add(kMin, 1), kMax);
  EXPECT_EQ(board.add(kMax, -5), kMin);
  EXPECT_EQ(board.add(1, -2), kMin);
  EXPECT_EQ(board.add(0, kMin), kMin);
  EXPECT_EQ(board.place(1), 3);
  EXPECT_EQ(board.place(kMax), 3);
  // More players than the kept rows, so a long top comes from a scan of the table.
  model.totals[0] = model.totals[1] = model.totals[kMax] = kMin;
  for (PlayerId p = 2; p < 300; ++p) board.set(p, model.totals[p] = p);
  expectSame(board, model);
}

}  // namespace
