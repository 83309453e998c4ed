#pragma once
// One ranking board held in memory: every player's total, how many players stand at
// each total (for places), and the best rows kept ready to serve.
//
// - Totals: an open-addressing table of (player, total) pairs, 16 bytes a slot,
//   linear probing. Players never leave a board, so there are no tombstones.
// - Places: a B+ tree over the distinct totals with the number of players at each;
//   every inner entry carries the count of its subtree, so "how many totals are
//   strictly above s" is one walk from the root: O(log n) of the distinct totals.
// - Top rows: the best entries (a few more than kTopRows) in order. A move out of
//   them that leaves fewer than kTopRows while other players exist refills them
//   with one scan of the totals; totals mostly grow, so that is rare.
//
// Order of rows: higher total first, ties by player id ascending. A place is 1 +
// the number of strictly higher totals, so ties share it ("1, 2, 2, 4").
// Totals saturate at the int64 limits instead of wrapping. A board holds fewer
// than 2^32 players. Not thread-safe: the owner locks around it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "server/store/store.hpp"

namespace tvs {

class RankBoard {
 public:
  static constexpr std::size_t kTopRows = 100;
  // How many best entries are kept: the slack lets 28 of them fall out of the top
  // before the kept rows need a refill.
  static constexpr std::size_t kKeptRows = kTopRows + 28;

  struct Entry {
    PlayerId player = 0;
    std::int64_t score = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  void set(PlayerId player, std::int64_t total);           // loading; replaces any total
  std::int64_t add(PlayerId player, std::int64_t amount);  // new player starts at 0; new total
  std::optional<std::int64_t> total(PlayerId player) const;
  std::int64_t higherThan(std::int64_t score) const;  // totals strictly above
  std::int64_t place(PlayerId player) const;          // 1 + higherThan(total); 0: none
  // Best first, ties by id. Up to kKeptRows rows come from the kept entries; more
  // than that costs a scan of every total.
  std::vector<Entry> top(std::size_t n = kTopRows) const;
  // Changes when top(kTopRows) changes, only then; never 0 (0 means unversioned).
  std::uint64_t topVersion() const { return version_; }
  std::size_t size() const { return totals_.size(); }

  // Sizes the totals table for `players`, so a load of that many never rehashes.
  void reserve(std::size_t players) { totals_.reserve(players); }
  // Heap bytes held by the board (its tables and nodes, not the allocator's own).
  std::size_t memoryBytes() const;
  // How often the kept entries were rebuilt from the totals.
  std::uint64_t refills() const { return refills_; }

 private:
  // Player -> total, open addressing.
  class Totals {
   public:
    const std::int64_t* find(PlayerId player) const;
    std::int64_t* find(PlayerId player);
    void insert(PlayerId player, std::int64_t total);  // `player` must be absent
    void reserve(std::size_t players);
    std::size_t size() const { return used_ + (markTotal_ ? 1 : 0); }
    std::size_t memoryBytes() const { return slots_.capacity() * sizeof(Slot); }
    std::vector<Entry> best(std::size_t n) const;  // the n best entries, in order

   private:
    struct Slot {
      PlayerId player;
      std::int64_t total;
    };
    std::size_t probe(PlayerId player) const;  // its slot, or the free one it would take
    void rehash(std::size_t capacity);

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    // A free slot holds the lowest id; a player with that id is kept here instead.
    std::optional<std::int64_t> markTotal_;
  };

  // Distinct totals with the number of players at each: a B+ tree whose inner
  // entries hold the largest total below them and the count of players there.
  class Counts {
   public:
    Counts();
    void add(std::int64_t score);     // one more player at `score`
    void remove(std::int64_t score);  // one fewer; `score` must be present
    std::uint64_t above(std::int64_t score) const;
    std::size_t memoryBytes() const;

   private:
    static constexpr std::uint32_t kFanout = 64;
    static constexpr std::uint32_t kMinFill = kFanout / 4;
    static constexpr std::uint32_t kChunkNodes = 64;
    // Items side by side, so a search reads only keys and a sum only counts. One
    // spare slot: a node splits after it overflows.
    struct Node {
      bool leaf = true;
      std::uint32_t n = 0;
      std::int64_t key[kFanout + 1];     // leaf: a total; inner: the largest total in the child
      std::uint32_t count[kFanout + 1];  // players at the total, or in the child
      std::uint32_t child[kFanout + 1];  // inner only: the child's node index
    };
    Node& node(std::uint32_t i) { return chunks_[i / kChunkNodes][i % kChunkNodes]; }
    const Node& node(std::uint32_t i) const { return chunks_[i / kChunkNodes][i % kChunkNodes]; }
    void change(Node& at, std::int64_t score, int delta);
    void changeLeaf(Node& leaf, std::int64_t score, int delta);
    void refresh(Node& parent, std::uint32_t at);
    void split(Node& parent, std::uint32_t at);
    void rebalance(Node& parent, std::uint32_t at);
    void fixRoot();
    std::uint32_t allocate(bool leaf);

    // Nodes live in fixed chunks: they never move, and growth copies nothing.
    std::vector<std::unique_ptr<Node[]>> chunks_;
    std::uint32_t allocated_ = 0;
    std::vector<std::uint32_t> freeNodes_;
    std::uint32_t root_ = 0;
  };

  void store(PlayerId player, std::int64_t* slot, std::int64_t to);
  void placeInKept(const Entry& entry);
  bool inKept(const Entry& entry) const;
  bool inTop(const Entry& entry) const;

  Totals totals_;
  Counts counts_;
  std::vector<Entry> kept_;  // the best entries of the board, in order
  std::uint64_t version_ = 1;
  std::uint64_t refills_ = 0;
};

}  // namespace tvs
