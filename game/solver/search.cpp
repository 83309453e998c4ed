// The solver's search. A node first settles what needs no search: a win on
// the spot, the last balls (the 64th draws), two winning cells for the
// opponent, or no move that keeps the cell above it from the opponent; a side
// with no line left can win no more. Only then come the table, the ordered
// moves, in a proof the children's entries, and the recursion.
#include "game/solver/search.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

namespace talvorine::solver {
namespace {

constexpr int kExactDepth = 64;      // entries at or above searched to the end (64 + empty cells)
constexpr int kShallowProof = 12;    // solve() first looks this deep for short wins
constexpr int kTableDepth = 2;       // balls left to search from which the table is used
constexpr int kCanonicalDepth = 10;  // and from which it merges the symmetries
constexpr int kLineOrderDepth = 2;   // and from which moves are ordered by their lines
constexpr int kDeadLineDepth = 4;    // and from which a side with no line left is found
constexpr int kChildProbeDepth = 8;  // and from which a proof reads the children's entries first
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

// Bit 4p of `m` for every pole p, gathered into bit p.
std::uint16_t gatherPoles(Mask m) {
  m &= kBottom;
  m = (m | m >> 3) & 0x0303030303030303ull;
  m = (m | m >> 6) & 0x000F000F000F000Full;
  m = (m | m >> 12) & 0x000000FF000000FFull;
  return static_cast<std::uint16_t>(m | m >> 24);
}

}  // namespace

// 80 bits fix a position: the mover's balls with each open pole's next cell
// (a pole is filled from the bottom, so the lowest empty cell marks its
// height), and which poles are full.
TranspositionTable::Code TranspositionTable::codeOf(const Key& k) {
  const Mask next = (((k.occupied << 1) & ~kBottom) | kBottom) & ~k.occupied;
  return {k.mine | next, gatherPoles(k.occupied >> 3)};
}

TranspositionTable::TranspositionTable(std::size_t mib) {
  const std::size_t wanted = std::max<std::size_t>(mib, 1) * 1024 * 1024 / sizeof(Bucket);
  const std::size_t buckets = std::bit_floor(std::max<std::size_t>(wanted, 1));
  buckets_.assign(buckets, Bucket{});
  mask_ = buckets - 1;
}

void TranspositionTable::clear() {
  std::fill(buckets_.begin(), buckets_.end(), Bucket{});
  generation_ = 0;
}

void TranspositionTable::newSearch() {
  generation_ = static_cast<std::uint8_t>((generation_ + 1) & kGenerationMask);
}

void TranspositionTable::prefetch(const Key& key) const {
  __builtin_prefetch(&buckets_[bucketOf(key, mask_)]);
}

bool TranspositionTable::probe(const Key& key, Entry& out) const {
  const Code c = codeOf(key);
  for (const Slot& s : buckets_[bucketOf(key, mask_)].slots)
    if ((s.bound & 3) != kNone && s.code == c.code && s.full == c.full) {
      out = {key, s.score, s.depth, static_cast<Bound>(s.bound & 3), s.pole};
      return true;
    }
  return false;
}

// The same position, an empty slot, or else the shallowest, entries of
// earlier searches first.
void TranspositionTable::store(const Entry& e) {
  const Code c = codeOf(e.key);
  Bucket& b = buckets_[bucketOf(e.key, mask_)];
  Slot* victim = &b.slots[0];
  int worth = 1 << 30;
  for (Slot& s : b.slots) {
    if ((s.bound & 3) == kNone || (s.code == c.code && s.full == c.full)) {
      victim = &s;
      break;
    }
    const int w = s.depth + ((s.bound >> 2) == generation_ ? 256 : 0);
    if (w < worth) {
      worth = w;
      victim = &s;
    }
  }
  *victim = {
      c.code, c.full, e.score, e.depth, static_cast<std::uint8_t>(e.bound | generation_ << 2),
      e.pole};
}

Solver::Solver(std::size_t ttMiB) : tt_(ttMiB), through_(&linesThrough(0)) {}

void Solver::clear() {
  tt_.clear();
  killers_ = {};
  history_ = {};
}

int Solver::evaluate(const Position& p) {
  return lineScore(p) + threatScore(p.threats(), p.opponentThreats());
}

TV_SOLVER_HOT int Solver::lineScore(const Position& p) {
  LineCounts me, them;
  openLines(p.mine(), p.theirs(), me, them);
  int s = 0;
  for (int k = 1; k < 4; ++k)
    s += kWeight[static_cast<size_t>(k)] *
         (me[static_cast<size_t>(k)] - them[static_cast<size_t>(k)]);
  return s;
}

int Solver::threatScore(Mask threats, Mask opponentThreats) {
  return 16 * (std::popcount(threats) - std::popcount(opponentThreats));
}

bool Solver::outOfLimits() {
  if (nodes_ >= limits_.nodes) return true;
  if ((nodes_ & 1023) != 0) return false;
  if (limits_.stop && limits_.stop->load(std::memory_order_relaxed)) return true;
  return limits_.deadline && std::chrono::steady_clock::now() >= *limits_.deadline;
}

// The moves of `moves` best first: killers, threats made,
// lines blocked, history (above the leaves the line terms do not pay for
// themselves). One pass over the lines through each cell also finds the
// mover's new winning cells and the change of the line score.
TV_SOLVER_HOT int Solver::orderMoves(Mask moves, int ply, bool lines, Move* out) const {
  std::array<std::int64_t, Board::kPoles> score;  // written before it is read
  const Mask me = pos_.mine(), them = pos_.theirs();
  const auto& killers = killers_[static_cast<size_t>(ply)];
  const auto& history = history_[static_cast<size_t>(pos_.toMove() - 1)];
  int n = 0;
  for (Mask m = moves; m; m &= m - 1) {
    Move mv{};
    mv.cell = std::countr_zero(m);
    mv.pole = mv.cell / 4;
    std::int64_t s = history[static_cast<size_t>(mv.cell)], byLines = 0;
    if (mv.pole == killers[0]) s += std::int64_t{1} << 38;
    if (mv.pole == killers[1]) s += std::int64_t{1} << 37;
    const CellLines& t = through_[mv.cell];
    for (int i = 0; i < t.count; ++i) {
      const Mask l = t.mask[static_cast<size_t>(i)];
      const int mine = std::popcount(l & me), theirs = std::popcount(l & them);
      if (!theirs) {
        // Never 3: the mover has no winning cell to play here.
        if (mine == 2) mv.gained |= l & ~me & ~bit(mv.cell);
        mv.delta += kWeight[static_cast<size_t>(mine + 1)] - kWeight[static_cast<size_t>(mine)];
        byLines += std::int64_t{1} << (32 + 2 * mine);  // 2 held: a threat made
      } else if (!mine) {
        mv.delta += kWeight[static_cast<size_t>(theirs)];
        if (theirs >= 2) byLines += std::int64_t{1} << 33;
      }
    }
    if (lines) s += byLines + (std::int64_t{std::popcount(mv.gained)} << 39);
    int k = n++;
    for (; k > 0 && score[static_cast<size_t>(k - 1)] < s; --k) {
      score[static_cast<size_t>(k)] = score[static_cast<size_t>(k - 1)];
      out[k] = out[k - 1];
    }
    score[static_cast<size_t>(k)] = s;
    out[k] = mv;
  }
  return n;
}

void Solver::tableMoveFirst(Move* order, int n, int pole) {
  for (int i = 0; i < n; ++i)
    if (order[i].pole == pole) {
      std::rotate(order, order + i, order + i + 1);
      return;
    }
}

void Solver::rewardCutoff(int ply, int pole, int cell, int depth) {
  auto& k = killers_[static_cast<size_t>(ply)];
  if (k[0] != pole) k = {static_cast<std::int8_t>(pole), k[0]};
  auto& h = history_[static_cast<size_t>(pos_.toMove() - 1)][static_cast<size_t>(cell)];
  h = std::min<std::uint32_t>(h + static_cast<std::uint32_t>(depth * depth), 1u << 30);
}

// A child whose entry already shows a score of at least `beta` for the mover
// ends the node before any search (the best such score, else -2 kWin).
int Solver::childCutoff(const Move* order, int n, int depth, int beta) {
  const int empties = Board::kCells - pos_.balls() - 1;
  const int need = depth >= empties ? kExactDepth : depth;
  const bool canonical = mirrored_ && std::min(depth, empties) >= kCanonicalDepth;
  std::array<Key, Board::kPoles> keys;
  for (int i = 0; i < n; ++i) {
    pos_.make(order[i].pole);
    keys[static_cast<size_t>(i)] = canonical ? pos_.canonical() : pos_.key();
    pos_.unmake(order[i].pole);
    tt_.prefetch(keys[static_cast<size_t>(i)]);
  }
  int best = -2 * kWin;
  for (int i = 0; i < n; ++i) {
    TranspositionTable::Entry e;
    if (!tt_.probe(keys[static_cast<size_t>(i)], e) || e.depth < need ||
        e.bound == TranspositionTable::kLower)
      continue;
    best = std::max(best, -e.score);
    if (best >= beta) break;
  }
  return best;
}

TV_SOLVER_HOT int Solver::negamax(int depth, int alpha, int beta, int ply, Mask threats,
                                  Mask against, int lines) {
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
  const Mask open = pos_.open();
  if (const Mask wins = threats & open) {
    if (root) rootPole_ = firstPole(wins);
    return kWin - (b + 1);
  }
  if (b == 62) {  // the opponent's answer is the 64th ball
    if (root) rootPole_ = firstPole(pos_.open());
    return 0;
  }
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
  if (depth <= 0) return lines + threatScore(threats, against);

  // No win before ball b + 3, no loss before ball b + 4.
  alpha = std::max(alpha, lossAt(b + 4));
  beta = std::min(beta, kWin - (b + 3));
  if (alpha >= beta) return alpha;

  const int empties = Board::kCells - b;
  const int left = std::min(depth, empties);
  // A side with no line left (each holds a ball of the other) can never win.
  if (left >= kDeadLineDepth && limits_.deadLines) {
    if (!threats && !anyLineWithout(pos_.theirs())) beta = std::min(beta, 0);
    if (!against && !anyLineWithout(pos_.mine())) alpha = std::max(alpha, 0);
    if (alpha >= beta) return alpha;
  }
  const int need = depth >= empties ? kExactDepth : depth;
  const bool tabled = left >= kTableDepth;
  int sym = 0;
  Key key;
  if (tabled) {
    // Near the leaves the symmetries cost more than the merges they find.
    key = mirrored_ && left >= kCanonicalDepth ? pos_.canonical(&sym) : pos_.key();
    tt_.prefetch(key);  // the moves are ordered while the entry comes in
  }
  std::array<Move, Board::kPoles> order;  // the first n filled by orderMoves
  const int n = orderMoves(safe, ply, left >= kLineOrderDepth, order.data());
  if (tabled) {
    ++probes_;
    TranspositionTable::Entry e;
    if (tt_.probe(key, e)) {
      ++hits_;
      if (!root && e.depth >= need) {
        const int s = e.score;
        if (e.bound == TranspositionTable::kExact) return s;
        if (e.bound == TranspositionTable::kLower && s >= beta) return s;
        if (e.bound == TranspositionTable::kUpper && s <= alpha) return s;
      }
      if (e.pole >= 0) tableMoveFirst(order.data(), n, mapPole(inverse(sym), e.pole));
    }
  }
  if (!root && need == kExactDepth && left >= kChildProbeDepth && limits_.childEntries) {
    const int v = childCutoff(order.data(), n, depth - 1, beta);
    if (v >= beta) return v;
  }

  // The children's entries come in while the moves before them are searched
  // (when they are keyed plainly, their keys are known here).
  const bool ahead = left - 1 >= kTableDepth && !(mirrored_ && left - 1 >= kCanonicalDepth);
  const Mask occupied = pos_.occupied(), theirs = pos_.theirs();
  const auto fetch = [&](int i) {
    if (ahead && i < n) tt_.prefetch({theirs, occupied | bit(order[static_cast<size_t>(i)].cell)});
  };
  fetch(0);
  const int alpha0 = alpha;
  int best = -2 * kWin, bestPole = order[0].pole;
  for (int i = 0; i < n; ++i) {
    fetch(i + 1);
    const Move& mv = order[static_cast<size_t>(i)];
    const int pole = mv.pole, cell = mv.cell;
    const Mask c = bit(cell);
    // The opponent's winning cells lose only this one; the mover's gain the
    // lines through it.
    pos_.make(pole);
    const int v = -negamax(depth - 1, -beta, -alpha, ply + 1, against & ~c,
                           (threats & ~c) | mv.gained, -(lines + mv.delta));
    pos_.unmake(pole);
    if (stopped_) return 0;
    if (v <= best) continue;
    best = v;
    bestPole = pole;
    if (v <= alpha) continue;
    alpha = v;
    if (alpha >= beta) {
      rewardCutoff(ply, pole, cell, depth);
      break;
    }
  }
  if (root) rootPole_ = bestPole;
  if (tabled) {
    const auto bound = best <= alpha0 ? TranspositionTable::kUpper
                       : best >= beta ? TranspositionTable::kLower
                                      : TranspositionTable::kExact;
    tt_.store({key, static_cast<std::int16_t>(best),
               static_cast<std::uint8_t>(need == kExactDepth ? kExactDepth + empties : depth),
               bound, static_cast<std::int8_t>(mapPole(sym, bestPole))});
  }
  return best;
}

int Solver::fromRoot(int depth, int alpha, int beta) {
  rootPole_ = -1;
  // Balls are never taken away below the root, so two positions of the tree
  // are images of each other only if some symmetry leaves no ball of the root
  // on a ball of the other side; when none does, plain keys lose nothing.
  const Mask one = pos_.side(1), two = pos_.side(2);
  mirrored_ = false;
  for (int s = 1; s < kSymmetries; ++s)
    mirrored_ |= !((transform(s, one) & two) | (transform(s, two) & one));
  return negamax(depth, alpha, beta, 0, pos_.threats(), pos_.opponentThreats(), lineScore(pos_));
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
  tt_.newSearch();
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
    const int v = fromRoot(d, -kWin, kWin);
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
  const int v = fromRoot(empties, -1, 1);
  if (!stopped_) {
    r.outcome = v > 0 ? Outcome::kWin : v < 0 ? Outcome::kLoss : Outcome::kDraw;
    r.score = v;
    r.depth = empties;
    r.plies = r.outcome == Outcome::kDraw ? 0 : -1;
    if (rootPole_ >= 0) r.bestPole = rootPole_;
  }
  // Then the distance of a win or loss, by null-window tests that narrow the
  // score between what the outcome search showed and the nearest possible
  // win or loss (fail-soft: a test's score is itself a bound).
  if (!stopped_ && r.outcome != Outcome::kDraw && limits.distance) {
    const int b = p.balls();
    int lo = v > 0 ? v : lossAt(b + 2), hi = v > 0 ? kWin - (b + 1) : v;
    bool reached = v > 0;  // whether r.bestPole is known to reach lo
    while (lo < hi && !stopped_) {
      const int mid = lo + (hi - lo + 1) / 2;
      const int t = fromRoot(empties, mid - 1, mid);
      if (stopped_) break;
      if (t >= mid) {
        lo = t;
        reached = true;
        if (rootPole_ >= 0) r.bestPole = rootPole_;
      } else {
        hi = t;
      }
    }
    // A loss held off longest: the pole that reaches its score.
    if (!stopped_ && !reached && fromRoot(empties, lo - 1, lo) >= lo && rootPole_ >= 0)
      r.bestPole = rootPole_;
    if (!stopped_) {
      r.score = lo;
      r.plies = kWin - std::abs(lo) - b;
    }
  }
  return counted(r);
}

}  // namespace talvorine::solver
