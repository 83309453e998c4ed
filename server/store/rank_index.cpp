// One ranking board in memory: the totals table, the counted B+ tree of distinct
// totals and the kept best entries (rank_index.hpp says how they fit together).
#include "server/store/rank_index.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace tvs {
namespace {

using Entry = RankBoard::Entry;

constexpr PlayerId kFreeMark = std::numeric_limits<PlayerId>::min();

// The order of rows: higher total first, ties by lower id.
bool better(const Entry& a, const Entry& b) {
  return a.score != b.score ? a.score > b.score : a.player < b.player;
}

// Spreads sequential ids over the table (a 64-bit finaliser).
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// Item moves inside the tree's nodes (templates, so they need not name the type).
// Opens room for `k` items at `at`.
template <class Node>
void openGap(Node& node, std::uint32_t at, std::uint32_t k) {
  auto shift = [&](auto* items) {
    std::copy_backward(items + at, items + node.n, items + node.n + k);
  };
  shift(node.key);
  shift(node.count);
  shift(node.child);
  node.n += k;
}

template <class Node>
void closeGap(Node& node, std::uint32_t at, std::uint32_t k) {
  auto shift = [&](auto* items) { std::copy(items + at + k, items + node.n, items + at); };
  shift(node.key);
  shift(node.count);
  shift(node.child);
  node.n -= k;
}

// Moves `k` items of `from` starting at `first` into `to` at `at`.
template <class Node>
void transfer(Node& from, std::uint32_t first, std::uint32_t k, Node& to, std::uint32_t at) {
  openGap(to, at, k);
  std::copy_n(from.key + first, k, to.key + at);
  std::copy_n(from.count + first, k, to.count + at);
  std::copy_n(from.child + first, k, to.child + at);
  closeGap(from, first, k);
}

template <class Node>
void insertItem(Node& node, std::uint32_t at, std::int64_t key, std::uint32_t count,
                std::uint32_t child) {
  openGap(node, at, 1);
  node.key[at] = key;
  node.count[at] = count;
  node.child[at] = child;
}

template <class Node>
std::uint32_t firstAtLeast(const Node& node, std::int64_t key) {
  return static_cast<std::uint32_t>(std::lower_bound(node.key, node.key + node.n, key) - node.key);
}

template <class Node>
std::uint32_t firstAbove(const Node& node, std::int64_t key) {
  return static_cast<std::uint32_t>(std::upper_bound(node.key, node.key + node.n, key) - node.key);
}

}  // namespace

// --- totals

std::size_t RankBoard::Totals::probe(PlayerId player) const {
  __extension__ typedef unsigned __int128 Wide;
  const Wide hash = mix(static_cast<std::uint64_t>(player));
  std::size_t i = static_cast<std::size_t>((hash * slots_.size()) >> 64);
  while (slots_[i].player != player && slots_[i].player != kFreeMark) {
    i = i + 1 == slots_.size() ? 0 : i + 1;
  }
  return i;
}

const std::int64_t* RankBoard::Totals::find(PlayerId player) const {
  if (player == kFreeMark) return markTotal_ ? &*markTotal_ : nullptr;
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[probe(player)];
  return slot.player == player ? &slot.total : nullptr;
}

std::int64_t* RankBoard::Totals::find(PlayerId player) {
  return const_cast<std::int64_t*>(std::as_const(*this).find(player));
}

void RankBoard::Totals::insert(PlayerId player, std::int64_t total) {
  if (size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a rank board holds fewer than 2^32 players");
  }
  if (player == kFreeMark) {
    markTotal_ = total;
    return;
  }
  // At most three quarters full keeps linear probes short.
  if ((used_ + 1) * 4 > slots_.size() * 3) rehash(std::max<std::size_t>(16, slots_.size() * 2));
  slots_[probe(player)] = {player, total};
  ++used_;
}

void RankBoard::Totals::reserve(std::size_t players) {
  if (players * 4 > slots_.size() * 3) rehash(players * 4 / 3 + 1);
}

void RankBoard::Totals::rehash(std::size_t capacity) {
  std::vector<Slot> old(capacity, Slot{kFreeMark, 0});
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.player != kFreeMark) slots_[probe(slot.player)] = slot;
  }
}

std::vector<Entry> RankBoard::Totals::best(std::size_t n) const {
  std::vector<Entry> heap;  // a max-heap in row order: the worst kept entry in front
  heap.reserve(std::min(n, size()) + 1);
  auto offer = [&](const Entry& entry) {
    if (heap.size() < n) {
      heap.push_back(entry);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (n > 0 && better(entry, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = entry;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  };
  if (markTotal_) offer({kFreeMark, *markTotal_});
  for (const Slot& slot : slots_) {
    if (slot.player != kFreeMark) offer({slot.player, slot.total});
  }
  std::sort_heap(heap.begin(), heap.end(), better);
  return heap;
}

// --- counts per total

RankBoard::Counts::Counts() {
  root_ = allocate(true);
}

void RankBoard::Counts::add(std::int64_t score) {
  change(node(root_), score, +1);
  fixRoot();
}

void RankBoard::Counts::remove(std::int64_t score) {
  change(node(root_), score, -1);
  fixRoot();
}

std::uint64_t RankBoard::Counts::above(std::int64_t score) const {
  std::uint64_t sum = 0;
  for (const Node* at = &node(root_);;) {
    // Items after `i` hold only totals above `score`; the one at `i` may hold some.
    const std::uint32_t i = firstAbove(*at, score);
    const std::uint32_t whole = at->leaf ? i : std::min(i + 1, at->n);
    sum = std::accumulate(at->count + whole, at->count + at->n, sum);
    if (at->leaf || i == at->n) return sum;
    at = &node(at->child[i]);
  }
}

std::size_t RankBoard::Counts::memoryBytes() const {
  return chunks_.size() * kChunkNodes * sizeof(Node) + chunks_.capacity() * sizeof(chunks_[0]) +
         freeNodes_.capacity() * sizeof(std::uint32_t);
}

// Applies the change below `at`, then mends the child it went through.
void RankBoard::Counts::change(Node& at, std::int64_t score, int delta) {
  if (at.leaf) return changeLeaf(at, score, delta);
  const std::uint32_t i = std::min(firstAtLeast(at, score), at.n - 1);
  Node& child = node(at.child[i]);
  change(child, score, delta);
  if (child.n > kFanout) {
    split(at, i);
  } else if (child.n < kMinFill && at.n > 1) {
    rebalance(at, i);
  } else {
    assert(child.n > 0);
    at.key[i] = child.key[child.n - 1];
    at.count[i] = static_cast<std::uint32_t>(static_cast<std::int64_t>(at.count[i]) + delta);
  }
}

void RankBoard::Counts::changeLeaf(Node& leaf, std::int64_t score, int delta) {
  const std::uint32_t i = firstAtLeast(leaf, score);
  const bool found = i < leaf.n && leaf.key[i] == score;
  if (delta > 0) {
    if (found) {
      ++leaf.count[i];
    } else {
      insertItem(leaf, i, score, 1, 0);
    }
    return;
  }
  assert(found);
  if (--leaf.count[i] == 0) closeGap(leaf, i, 1);
}

// Recomputes the parent's item for its child at `i`: the child's largest total
// and its count of players.
void RankBoard::Counts::refresh(Node& parent, std::uint32_t i) {
  const Node& child = node(parent.child[i]);
  parent.key[i] = child.key[child.n - 1];
  parent.count[i] = std::accumulate(child.count, child.count + child.n, std::uint32_t{0});
}

// The child at `i` overflowed: its upper half moves to a new right sibling.
void RankBoard::Counts::split(Node& parent, std::uint32_t i) {
  Node& left = node(parent.child[i]);
  const std::uint32_t right = allocate(left.leaf);
  const std::uint32_t half = left.n / 2;
  transfer(left, half, left.n - half, node(right), 0);
  insertItem(parent, i + 1, 0, 0, right);
  refresh(parent, i);
  refresh(parent, i + 1);
}

// The child at `i` fell below a quarter: it merges with a neighbour when both fit
// in one node, else the two share their items evenly.
void RankBoard::Counts::rebalance(Node& parent, std::uint32_t i) {
  const std::uint32_t first = i + 1 < parent.n ? i : i - 1;
  Node& left = node(parent.child[first]);
  Node& right = node(parent.child[first + 1]);
  if (left.n + right.n <= kFanout) {
    freeNodes_.push_back(parent.child[first + 1]);
    transfer(right, 0, right.n, left, left.n);
    closeGap(parent, first + 1, 1);
    refresh(parent, first);
    return;
  }
  const std::uint32_t target = (left.n + right.n) / 2;
  if (left.n > target) {
    transfer(left, target, left.n - target, right, 0);
  } else {
    transfer(right, 0, target - left.n, left, left.n);
  }
  refresh(parent, first);
  refresh(parent, first + 1);
}

// A full root gets a new root above it; an inner root left with one child hands
// over to that child.
void RankBoard::Counts::fixRoot() {
  if (node(root_).n > kFanout) {
    const std::uint32_t top = allocate(false);
    insertItem(node(top), 0, 0, 0, root_);
    root_ = top;
    split(node(root_), 0);
  } else if (!node(root_).leaf && node(root_).n == 1) {
    freeNodes_.push_back(root_);
    root_ = node(root_).child[0];
  }
}

std::uint32_t RankBoard::Counts::allocate(bool leaf) {
  std::uint32_t index = 0;
  if (!freeNodes_.empty()) {
    index = freeNodes_.back();
    freeNodes_.pop_back();
  } else {
    if (allocated_ % kChunkNodes == 0) chunks_.push_back(std::make_unique<Node[]>(kChunkNodes));
    index = allocated_++;
  }
  node(index).leaf = leaf;
  node(index).n = 0;
  return index;
}

// --- the board

void RankBoard::set(PlayerId player, std::int64_t total) {
  store(player, totals_.find(player), total);
}

std::int64_t RankBoard::add(PlayerId player, std::int64_t amount) {
  std::int64_t* slot = totals_.find(player);
  const std::int64_t to = saturatingAdd(slot ? *slot : 0, amount);
  store(player, slot, to);
  return to;
}

std::optional<std::int64_t> RankBoard::total(PlayerId player) const {
  const std::int64_t* slot = totals_.find(player);
  return slot ? std::optional<std::int64_t>(*slot) : std::nullopt;
}

std::int64_t RankBoard::higherThan(std::int64_t score) const {
  return static_cast<std::int64_t>(counts_.above(score));
}

std::int64_t RankBoard::place(PlayerId player) const {
  const std::int64_t* slot = totals_.find(player);
  return slot ? 1 + higherThan(*slot) : 0;
}

std::vector<Entry> RankBoard::top(std::size_t n) const {
  if (n <= kept_.size() || kept_.size() == totals_.size()) {
    return {kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(std::min(n, kept_.size()))};
  }
  return totals_.best(n);
}

std::size_t RankBoard::memoryBytes() const {
  return totals_.memoryBytes() + counts_.memoryBytes() + kept_.capacity() * sizeof(Entry);
}

// `slot` is the player's total in the table, or null for a player new to the board.
void RankBoard::store(PlayerId player, std::int64_t* slot, std::int64_t to) {
  bool wasTop = false;
  if (slot) {
    if (*slot == to) return;
    const Entry before{player, *slot};
    wasTop = inTop(before);
    if (inKept(before)) kept_.erase(std::lower_bound(kept_.begin(), kept_.end(), before, better));
    counts_.remove(*slot);
    *slot = to;
  } else {
    totals_.insert(player, to);
  }
  counts_.add(to);
  const Entry after{player, to};
  placeInKept(after);
  if (wasTop || inTop(after)) ++version_;
}

// `entry` is on the board and not among the kept entries. It joins them when no
// player outside them could rank above it.
void RankBoard::placeInKept(const Entry& entry) {
  const bool othersOutside = totals_.size() > kept_.size() + 1;
  if (!othersOutside || (!kept_.empty() && better(entry, kept_.back()))) {
    kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), entry, better), entry);
    if (kept_.size() > kKeptRows) kept_.pop_back();
  }
  if (kept_.size() < kTopRows && kept_.size() < totals_.size()) {
    kept_ = totals_.best(kKeptRows);
    ++refills_;
  }
}

// Both hold between calls: the kept entries are the board's best, and fewer than
// kTopRows of them means they are the whole board.
bool RankBoard::inKept(const Entry& entry) const {
  return kept_.size() == totals_.size() || (!kept_.empty() && !better(kept_.back(), entry));
}

bool RankBoard::inTop(const Entry& entry) const {
  return kept_.size() < kTopRows || !better(kept_[kTopRows - 1], entry);
}

}  // namespace tvs
