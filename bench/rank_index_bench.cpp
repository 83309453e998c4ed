// One in-memory ranking board at a million players: loading it, a send's add, a
// player's place and the top rows, with the heap a loaded board holds per player.
// Beside it, the same moves on libstdc++'s order-statistic tree over (total,
// player), the other shape such an index could take.
//   taskset -c 4-14 build/rank-rel/bench/rank_index_bench
// Args: the spread of the loaded totals (wide: nearly all distinct; narrow: many
// ties) and, for loading, whether the totals table was sized first.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "server/store/rank_index.hpp"

namespace {

using tvs::PlayerId;
using tvs::RankBoard;

constexpr std::int64_t kPlayers = 1'000'000;
constexpr std::size_t kDraws = 1 << 20;
constexpr std::int64_t kWide = 2'000'000'000;
constexpr std::int64_t kNarrow = 20'000;

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Player i's loaded total (ids 1..kPlayers, in id order as a table scan gives them).
std::vector<std::int64_t> seedTotals(std::int64_t spread) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(spread));
  std::uniform_int_distribution<std::int64_t> total(-spread / 100, spread);
  std::vector<std::int64_t> totals(kPlayers + 1);
  for (auto& t : totals) t = total(rng);
  return totals;
}

// Random players and send amounts, drawn once so the loops time only the board.
struct Draws {
  std::vector<PlayerId> players;
  std::vector<std::int64_t> amounts;
  Draws() : players(kDraws), amounts(kDraws) {
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<PlayerId> player(1, kPlayers);
    std::uniform_int_distribution<std::int64_t> amount(-2'000, 12'800);
    for (std::size_t i = 0; i < kDraws; ++i) players[i] = player(rng), amounts[i] = amount(rng);
  }
};
const Draws& draws() {
  static const Draws d;
  return d;
}

RankBoard& loadedBoard(std::int64_t spread) {
  static std::map<std::int64_t, std::unique_ptr<RankBoard>> boards;
  auto& board = boards[spread];
  if (!board) {
    board = std::make_unique<RankBoard>();
    const auto totals = seedTotals(spread);
    for (PlayerId p = 1; p <= kPlayers; ++p) board->set(p, totals[static_cast<std::size_t>(p)]);
  }
  return *board;
}

void BM_Load(benchmark::State& state) {
  const auto totals = seedTotals(state.range(0));
  double bytes = 0, heap = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    RankBoard board;
    if (state.range(1)) board.reserve(kPlayers);
    for (PlayerId p = 1; p <= kPlayers; ++p) board.set(p, totals[static_cast<std::size_t>(p)]);
    bytes = static_cast<double>(board.memoryBytes()) / kPlayers;
    heap = static_cast<double>(heapInUse() - before) / kPlayers;
    benchmark::DoNotOptimize(board.size());
  }
  state.SetItemsProcessed(state.iterations() * kPlayers);
  state.counters["bytes/player"] = bytes;
  state.counters["heap/player"] = heap;
}
BENCHMARK(BM_Load)
    ->ArgsProduct({{kWide, kNarrow}, {0, 1}})
    ->ArgNames({"spread", "reserved"})
    ->Unit(benchmark::kMillisecond);

void BM_Add(benchmark::State& state) {
  RankBoard& board = loadedBoard(state.range(0));
  const Draws& d = draws();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(board.add(d.players[i], d.amounts[i]));
    i = (i + 1) % kDraws;
  }
  state.counters["refills"] = static_cast<double>(board.refills());
}
BENCHMARK(BM_Add)->Arg(kWide)->Arg(kNarrow)->ArgName("spread");

void BM_Place(benchmark::State& state) {
  const RankBoard& board = loadedBoard(state.range(0));
  const Draws& d = draws();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(board.place(d.players[i]));
    i = (i + 1) % kDraws;
  }
}
BENCHMARK(BM_Place)->Arg(kWide)->Arg(kNarrow)->ArgName("spread");

void BM_Top(benchmark::State& state) {
  const RankBoard& board = loadedBoard(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(board.top());
}
BENCHMARK(BM_Top)->Arg(kWide)->ArgName("spread");

// More rows than are kept: one scan of every total, as a refill of the kept rows costs.
void BM_TopScan(benchmark::State& state) {
  const RankBoard& board = loadedBoard(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(board.top(RankBoard::kKeptRows + 1));
}
BENCHMARK(BM_TopScan)->Arg(kWide)->ArgName("spread")->Unit(benchmark::kMillisecond);

// --- the order-statistic tree: one node per player, keyed (total, player)

using Key = std::pair<std::int64_t, PlayerId>;
using Tree = __gnu_pbds::tree<Key, __gnu_pbds::null_type, std::less<Key>, __gnu_pbds::rb_tree_tag,
                              __gnu_pbds::tree_order_statistics_node_update>;

struct TreeBoard {
  Tree tree;
  std::vector<std::int64_t> totals;  // by player id (dense here, as a best case)
  std::int64_t place(PlayerId p) const {
    const std::int64_t t = totals[static_cast<std::size_t>(p)];
    const auto atOrBelow = tree.order_of_key({t, std::numeric_limits<PlayerId>::max()});
    return static_cast<std::int64_t>(tree.size() - atOrBelow) + 1;
  }
  void add(PlayerId p, std::int64_t amount) {
    std::int64_t& t = totals[static_cast<std::size_t>(p)];
    tree.erase({t, p});
    t += amount;
    tree.insert({t, p});
  }
};

TreeBoard& loadedTree() {
  static TreeBoard board;
  if (board.totals.empty()) {
    board.totals = seedTotals(kWide);
    for (PlayerId p = 1; p <= kPlayers; ++p) board.tree.insert({board.totals[p], p});
  }
  return board;
}

void BM_TreeLoad(benchmark::State& state) {
  const auto totals = seedTotals(kWide);
  double heap = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    Tree tree;
    for (PlayerId p = 1; p <= kPlayers; ++p) tree.insert({totals[static_cast<std::size_t>(p)], p});
    heap = static_cast<double>(heapInUse() - before) / kPlayers;
    benchmark::DoNotOptimize(tree.size());
  }
  state.SetItemsProcessed(state.iterations() * kPlayers);
  state.counters["heap/player"] = heap;  // the tree alone, without a player -> total map
}
BENCHMARK(BM_TreeLoad)->Unit(benchmark::kMillisecond);

void BM_TreeAdd(benchmark::State& state) {
  TreeBoard& board = loadedTree();
  const Draws& d = draws();
  std::size_t i = 0;
  for (auto _ : state) {
    board.add(d.players[i], d.amounts[i]);
    i = (i + 1) % kDraws;
  }
}
BENCHMARK(BM_TreeAdd);

void BM_TreePlace(benchmark::State& state) {
  const TreeBoard& board = loadedTree();
  const Draws& d = draws();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(board.place(d.players[i]));
    i = (i + 1) % kDraws;
  }
}
BENCHMARK(BM_TreePlace);

}  // namespace
