// The solver's search. A node first settles what needs no search: a win on
// the spot, the last balls (the 64th draws), two winning cells for the
// opponent, or no move that keeps the cell above it from the opponent. Only
// then come the table, the ordered moves and the recursion.
#include "game/solver/search.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

namespace talvorine::solver {
namespace {

constexpr int kExactDepth = 64;    // entries at or above searched to the end (64 + empty cells)
constexpr int kShallowProof = 12;  // solve() first looks this deep for short wins
constexpr std::array<int, 4> kWeight{0, 1, 4, 12};  // an open line, by its balls

int lossAt(int ball) {
  return -(kWin - ball);
}
int firstPole(Mask m) {
  return std::countr_zero(m) / 4;
}

std::size_t bucketOf(const Key& k, std::size_t mask) {
  Mask h = k.mine * 0x9E3779B97F4A7C15ull ^ std::rotl(k.occupied, 29) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  return static_cast<std::size_t>(h) & mask;
}

}  // namespace

TranspositionTable::TranspositionTable(std::size_t mib) {
  const std::size_t wanted = std::max<std::size_t>(mib, 1) * 1024 * 1024 / sizeof(Entry) / 2;
  const std::size_t buckets = std::bit_floor(std::max<std::size_t>(wanted, 1));
  slots_.assign(2 * buckets, Entry{});
  mask_ = buckets - 1;
}

void TranspositionTable::clear() {
  std::fill(slots_.begin(), slots_.end(), Entry{});
}

const TranspositionTable::Entry* TranspositionTable::probe(const Key& key) const {
  const Entry* b = &slots_[2 * bucketOf(key, mask_)];
  if (b[0].bound != kNone && b[0].key == key) return &b[0];
  if (b[1].bound != kNone && b[1].key == key) return &b[1];
  return nullptr;
}

void TranspositionTable::store(const Entry& e) {
  Entry* b = &slots_[2 * bucketOf(e.key, mask_)];
  if (b[0].bound == kNone || b[0].key == e.key || e.depth >= b[0].depth)
    b[0] = e;
  else
    b[1] = e;
}

Solver::Solver(std::size_t ttMiB) : tt_(ttMiB) {}

void Solver::clear() {
  tt_.clear();
  killers_ = {};
  history_ = {};
}

int Solver::evaluate(const Position& p) {
  return evaluate(p, p.threats(), p.opponentThreats());
}

TV_SOLVER_HOT int Solver::evaluate(const Position& p, Mask threats, Mask opponentThreats) {
  LineCounts me, them;
  openLines(p.mine(), p.theirs(), me, them);
  int s = 0;
  for (int k = 1; k < 4; ++k)
    s += kWeight[static_cast<size_t>(k)] *
         (me[static_cast<size_t>(k)] - them[static_cast<size_t>(k)]);
  return s + 16 * (std::popcount(threats) - std::popcount(opponentThreats));
}

bool Solver::outOfLimits() {
  if (nodes_ >= limits_.nodes) return true;
  return (nodes_ & 1023) == 0 && limits_.deadline &&
         std::chrono::steady_clock::now() >= *limits_.deadline;
}

// Poles of `moves` best first: the table's move, killers, threats made, lines
// blocked, history.
TV_SOLVER_HOT int Solver::orderMoves(Mask moves, int ply, int ttPole, int* poles) const {
  std::array<std::int64_t, Board::kPoles> score{};
  const Mask me = pos_.mine(), them = pos_.theirs();
  const auto& killers = killers_[static_cast<size_t>(ply)];
  int n = 0;
  for (Mask m = moves; m; m &= m - 1) {
    const int cell = std::countr_zero(m), pole = cell / 4;
    std::int64_t s = history_[static_cast<size_t>(pos_.toMove() - 1)][static_cast<size_t>(cell)];
    if (pole == ttPole) s += std::int64_t{1} << 40;
    if (pole == killers[0]) s += std::int64_t{1} << 38;
    if (pole == killers[1]) s += std::int64_t{1} << 37;
    const CellLines& t = linesThrough(cell);
    for (int i = 0; i < t.count; ++i) {
      const Mask l = t.mask[static_cast<size_t>(i)];
      if (!(l & them))
        s += std::int64_t{1} << (32 + 2 * std::popcount(l & me));  // 2 held: a threat made
      else if (!(l & me) && std::popcount(l & them) >= 2)
        s += std::int64_t{1} << 33;
    }
    int k = n++;
    for (; k > 0 && score[static_cast<size_t>(k - 1)] < s; --k) {
      score[static_cast<size_t>(k)] = score[static_cast<size_t>(k - 1)];
      poles[k] = poles[k - 1];
    }
    score[static_cast<size_t>(k)] = s;
    poles[k] = pole;
  }
  return n;
}

TV_SOLVER_HOT int Solver::negamax(int depth, int alpha, int beta, int ply) {
  ++nodes_;
  if (stopped_ || outOfLimits()) {
    stopped_ = true;
    return 0;
  }
  const int b = pos_.balls();
  const bool root = ply == 0;
  if (b >= 63) {  // the last ball draws whatever it completes
    if (root && b == 63) rootPole_ = firstPole(pos_.open());
    return 0;
  }
  const Mask mine = pos_.mine(), theirs = pos_.theirs(), open = pos_.open();
  const Mask threats = winningCells(mine, theirs);
  if (const Mask wins = threats & open) {
    if (root) rootPole_ = firstPole(wins);
    return kWin - (b + 1);
  }
  if (b == 62) {  // the opponent's answer is the 64th ball
    if (root) rootPole_ = firstPole(pos_.open());
    return 0;
  }
  const Mask against = winningCells(theirs, mine);
  Mask moves = open;
  if (const Mask block = against & open) {
    if (block & (block - 1)) {
      if (root) rootPole_ = firstPole(block);
      return lossAt(b + 2);
    }
    moves = block;
  }
  // A ball under an opponent's winning cell hands it over.
  const Mask safe = moves & ~((against & ~kBottom) >> 1);
  if (!safe) {
    if (root) rootPole_ = firstPole(moves);
    return lossAt(b + 2);
  }
  if (depth <= 0) return evaluate(pos_, threats, against);

  // No win before ball b + 3, no loss before ball b + 4.
  alpha = std::max(alpha, lossAt(b + 4));
  beta = std::min(beta, kWin - (b + 3));
  if (alpha >= beta) return alpha;

  const int empties = Board::kCells - b;
  const int need = depth >= empties ? kExactDepth : depth;
  int sym = 0;
  const Key key = pos_.canonical(&sym);
  int ttPole = -1;
  ++probes_;
  if (const auto* e = tt_.probe(key)) {
    ++hits_;
    if (e->pole >= 0) ttPole = mapPole(inverse(sym), e->pole);
    if (!root && e->depth >= need) {
      const int s = e->score;
      if (e->bound == TranspositionTable::kExact) return s;
      if (e->bound == TranspositionTable::kLower && s >= beta) return s;
      if (e->bound == TranspositionTable::kUpper && s <= alpha) return s;
    }
  }

  std::array<int, Board::kPoles> poles{};
  const int n = orderMoves(safe, ply, ttPole, poles.data());
  const int alpha0 = alpha;
  int best = -2 * kWin, bestPole = poles[0];
  for (int i = 0; i < n; ++i) {
    const int pole = poles[static_cast<size_t>(i)];
    const int cell = pos_.cellOf(pole);
    pos_.make(pole);
    const int v = -negamax(depth - 1, -beta, -alpha, ply + 1);
    pos_.unmake(pole);
    if (stopped_) return 0;
    if (v <= best) continue;
    best = v;
    bestPole = pole;
    if (v <= alpha) continue;
    alpha = v;
    if (alpha >= beta) {
      auto& k = killers_[static_cast<size_t>(ply)];
      if (k[0] != pole) k = {static_cast<std::int8_t>(pole), k[0]};
      auto& h = history_[static_cast<size_t>(pos_.toMove() - 1)][static_cast<size_t>(cell)];
      h = std::min<std::uint32_t>(h + static_cast<std::uint32_t>(depth * depth), 1u << 30);
      break;
    }
  }
  if (root) rootPole_ = bestPole;
  TranspositionTable::Entry e;
  e.key = key;
  e.score = static_cast<std::int16_t>(best);
  e.depth = static_cast<std::uint8_t>(need == kExactDepth ? kExactDepth + empties : depth);
  e.bound = best <= alpha0 ? TranspositionTable::kUpper
            : best >= beta ? TranspositionTable::kLower
                           : TranspositionTable::kExact;
  e.pole = static_cast<std::int8_t>(mapPole(sym, bestPole));
  tt_.store(e);
  return best;
}

SearchResult Solver::counted(SearchResult r) const {
  r.nodes = nodes_;
  r.ttHitRate = probes_ ? static_cast<double>(hits_) / static_cast<double>(probes_) : 0;
  return r;
}

SearchResult Solver::search(const Position& p, const SearchLimits& limits) {
  pos_ = p;
  limits_ = limits;
  nodes_ = probes_ = hits_ = 0;
  stopped_ = false;
  for (auto& k : killers_) k = {-1, -1};
  SearchResult r;
  const int empties = Board::kCells - p.balls();
  if (p.open()) r.bestPole = firstPole(p.open());
  if (empties == 0) {
    r.outcome = Outcome::kDraw;
    return r;
  }
  const int deepest = std::min(limits.depth, empties);
  for (int d = 1; d <= deepest; ++d) {
    rootPole_ = -1;
    const int v = negamax(d, -kWin, kWin, 0);
    if (stopped_) break;
    r.score = v;
    r.depth = d;
    if (rootPole_ >= 0) r.bestPole = rootPole_;
    if (v >= kProved) {
      r.outcome = Outcome::kWin;
      r.plies = kWin - v - p.balls();
    } else if (v <= -kProved) {
      r.outcome = Outcome::kLoss;
      r.plies = kWin + v - p.balls();
    } else if (d >= empties) {
      r.outcome = Outcome::kDraw;
    }
    if (r.proved()) break;
  }
  return counted(r);
}

SearchResult Solver::solve(const Position& p, const SearchLimits& limits) {
  SearchLimits shallow = limits;
  shallow.depth = kShallowProof;
  SearchResult r = search(p, shallow);
  const int empties = Board::kCells - p.balls();
  if (r.proved() || stopped_) return r;
  // The outcome alone first: a window around the draw cuts far more.
  rootPole_ = -1;
  const int v = negamax(empties, -1, 1, 0);
  if (!stopped_) {
    r.outcome = v > 0 ? Outcome::kWin : v < 0 ? Outcome::kLoss : Outcome::kDraw;
    r.score = v;
    r.depth = empties;
    r.plies = r.outcome == Outcome::kDraw ? 0 : -1;
    if (rootPole_ >= 0) r.bestPole = rootPole_;
  }
  // Then the distance of a win or loss.
  if (!stopped_ && r.outcome != Outcome::kDraw) {
    rootPole_ = -1;
    const int exact = negamax(empties, -kWin, kWin, 0);
    if (!stopped_) {
      r.score = exact;
      r.plies = kWin - std::abs(exact) - p.balls();
      if (rootPole_ >= 0) r.bestPole = rootPole_;
    }
  }
  return counted(r);
}

}  // namespace talvorine::solver
