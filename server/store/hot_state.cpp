// The hot state in memory and its rules (hot_state.hpp).
#include "server/store/hot_state.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tvs::sql {

namespace {

using namespace std::chrono;

using RKind = RankingSendResult::Kind;
using SKind = ScoreResult::Kind;

constexpr int kind(RKind k) {
  return static_cast<int>(k);
}
constexpr int kind(SKind k) {
  return static_cast<int>(k);
}

// Display fields kept at most for this many players (those of the shown top rows).
constexpr std::size_t kDisplayKept = 4096;
// Evictions done per hold of the lock, so that requests are not held up long.
constexpr std::size_t kEvictChunk = 1024;

// Overflow needs two numbers of the same sign, so the sign of b alone tells which end to stop at:
// max - 5 plus 10 gives max.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

}  // namespace

// ---- small pieces

bool IdSet::has(std::int64_t id) const {
  auto it = blocks_.find(id >> kShift);
  if (it == blocks_.end()) return false;
  // The high bits of the id choose the block, the low kShift bits the bit in it: low bits of 130
  // mean word 2, bit 2.
  const auto bit = static_cast<std::uint64_t>(id & ((std::int64_t{1} << kShift) - 1));
  return (it->second[bit >> 6] >> (bit & 63)) & 1;
}

void IdSet::add(std::int64_t id) {
  auto& words = blocks_[id >> kShift];
  if (words.empty()) words.assign((std::size_t{1} << kShift) / 64, 0);
  const auto bit = static_cast<std::uint64_t>(id & ((std::int64_t{1} << kShift) - 1));
  words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

bool LastPlays::has(std::int64_t t) const {
  return std::find(times.begin(), times.begin() + count, t) != times.begin() + count;
}

void LastPlays::push(std::int64_t t) {
  // When full, the oldest time moves to the end and is overwritten, so duplicates are noticed only
  // among the last kKept plays.
  if (count == kKept) {
    std::rotate(times.begin(), times.begin() + 1, times.end());
    times[kKept - 1] = t;
  } else {
    times[count++] = t;
  }
}

std::string LastPlays::text() const {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(times[i]);
  }
  return out;
}

// Undoes text(): "100 200" gives 100, then 200, oldest first. It stops at the first thing that is
// no number and keeps what came before; of too many, push() leaves the last kKept.
LastPlays LastPlays::parse(std::string_view text) {
  LastPlays p;
  const char* c = text.data();
  const char* end = text.data() + text.size();
  while (c < end) {
    std::int64_t t = 0;
    auto [next, ec] = std::from_chars(c, end, t);
    if (ec != std::errc{}) break;
    p.push(t);
    c = next;
    while (c < end && *c == ' ') ++c;
  }
  return p;
}

void Changes::append(Changes&& later) {
  auto move = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  move(totals, later.totals);
  move(plays, later.plays);
  move(scores, later.scores);
  move(fingerprints, later.fingerprints);
  move(players, later.players);
  position = std::max(position, later.position);
}

// ---- the state

struct HotState::Board {
  RankBoard rank;
  // Seq of the last log row that changed the board; written() drops the board from memory only
  // when the tables have got that far.
  std::uint64_t lastChange = 0;
  int held = 0;  // checked writes not yet settled
  // The ready answer: the top rows with their players' display fields.
  std::shared_ptr<const std::vector<RankRow>> rows;
  // The first two record what rows was built from and are compared to spot stale rows; the third
  // is the number a caller gives back as knownRows.
  std::uint64_t rowsTop = 0, rowsDisplay = 0, rowsVersion = 0;
};

struct HotState::Event {
  std::unordered_map<PlayerId, std::int64_t> scores;
  Time dispEnd{};
  std::uint64_t lastChange = 0;
  int held = 0;
};

HotState::HotState(Db& db) : db_(db) {}

HotState::~HotState() = default;

void HotState::loadCore(std::uint64_t position) {
  std::lock_guard lock(m_);
  applied_ = written_ = position;
  db_.read([&](Tx& tx) {
    tx.each("SELECT id FROM players", {}, [&](const Row& r) { players_.add(r.i64(0)); });
    // Loaded in full, because applyRanking() takes a player missing here as one without plays and
    // does not ask the table.
    tx.each("SELECT player_id, times FROM rank_plays", {},
            [&](const Row& r) { plays_[r.i64(0)] = LastPlays::parse(r.text(1)); });
  });
}

void HotState::preload(Time now) {
  std::vector<EventId> shown;
  db_.read([&](Tx& tx) {
    for (const Row& r :
         tx.query("SELECT id FROM events WHERE disp_start <= ?1 AND disp_end > ?1", {secs(now)})) {
      shown.push_back(r.i64(0));
    }
  });
  std::lock_guard lock(m_);
  for (RankingPeriod p :
       {RankingPeriod::Today, RankingPeriod::Yesterday, RankingPeriod::ThisWeek,
        RankingPeriod::LastWeek, RankingPeriod::ThisMonth, RankingPeriod::LastMonth}) {
    board(periodBoard(p, now));
  }
  for (EventId e : shown) event(e);
}

void HotState::replay(const LogRow& row) {
  std::lock_guard lock(m_);
  // Already in the tables: with a stored position of 500, row 500 is skipped and 501 applied.
  if (row.seq <= applied_) return;
  noteNow(timeOf(row));
  apply(row, {}, true);
  applied_ = row.seq;
  waiting_ = changes_.size();
}

std::uint64_t HotState::applied() const {
  std::lock_guard lock(m_);
  return applied_;
}

// ---- loading (m_ held)

std::shared_ptr<HotState::Board> HotState::boardRef(BoardId id) {
  auto it = boards_.find(id);
  if (it != boards_.end()) return it->second;
  auto b = std::make_shared<Board>();
  // Read with m_ held, so no write is applied between the load and the emplace. A failed read
  // leaves no half-filled board behind.
  db_.read([&](Tx& tx) {
    const Value params[] = {id};
    tx.each("SELECT player_id, score FROM rank_totals WHERE board = ?1", params,
            [&](const Row& r) { b->rank.set(r.i64(0), r.i64(1)); });
  });
  boards_.emplace(id, b);
  return b;
}

HotState::Board& HotState::board(BoardId id) {
  return *boardRef(id);
}

HotState::Event& HotState::event(EventId id) {
  auto it = eventScores_.find(id);
  if (it != eventScores_.end()) return *it->second;
  auto e = std::make_unique<Event>();
  db_.read([&](Tx& tx) {
    auto rows = tx.query("SELECT disp_end FROM events WHERE id = ?1", {id});
    if (!rows.empty()) e->dispEnd = at(rows[0].i64(0));
    const Value params[] = {id};
    tx.each("SELECT player_id, score FROM event_scores WHERE event_id = ?1", params,
            [&](const Row& r) { e->scores[r.i64(0)] = r.i64(1); });
  });
  return *eventScores_.emplace(id, std::move(e)).first->second;
}

// Players and events are never deleted, so a "yes" is kept for good.
bool HotState::known(IdSet& ids, const char* sql, std::int64_t id) {
  {
    std::lock_guard lock(m_);
    if (ids.has(id)) return true;
  }
  // The table is asked without the lock; two threads may both ask, and adding an id twice changes
  // nothing. A "no" is not kept, since the id may be created later.
  bool found = false;
  db_.read([&](Tx& tx) { found = !tx.query(sql, {id}).empty(); });
  if (found) {
    std::lock_guard lock(m_);
    ids.add(id);
  }
  return found;
}

bool HotState::knownPlayer(PlayerId id) {
  return known(players_, "SELECT 1 FROM players WHERE id = ?1", id);
}

bool HotState::knownEvent(EventId id) {
  return known(events_, "SELECT 1 FROM events WHERE id = ?1", id);
}

bool HotState::storedFingerprint(const std::string& fp) {
  // Takes no lock itself: applyEventScore() calls this with m_ held, checkEventScore() without.
  bool found = false;
  db_.read([&](Tx& tx) {
    found = !tx.query("SELECT 1 FROM score_requests WHERE fingerprint = ?1", {fp}).empty();
  });
  return found;
}

void HotState::noteNow(Time now) {
  maxNow_ = std::max(maxNow_, now);
}

// Loads first, then counts, so that a failed load leaves no count behind.
void HotState::hold(Pending& p, int delta) {
  if (p.row.kind == LogKind::Ranking) {
    // The boards follow from the row's own times, not the clock, so a release looks for the same
    // three that were held.
    const RankingSend s = rankingOf(p.row);
    std::vector<Board*> held;
    for (BoardId id : sendBoards(s.playTime, s.now)) {
      if (delta > 0) {
        held.push_back(&board(id));
      } else if (auto it = boards_.find(id); it != boards_.end()) {
        // A release does not load: forgetLoaded() may have dropped the board, and its count with
        // it.
        held.push_back(it->second.get());
      }
    }
    for (Board* b : held) b->held += delta;
  } else if (p.row.kind == LogKind::EventScore) {
    if (delta > 0) {
      event(p.row.n[0]).held += delta;
    } else if (auto it = eventScores_.find(p.row.n[0]); it != eventScores_.end()) {
      it->second->held += delta;
    }
  }
  p.holds = delta > 0;
}

void HotState::release(Pending& p) {
  if (p.holds) hold(p, -1);
  unpin(p);
}

void HotState::unpin(Pending& p) {
  if (!p.pinned) return;
  auto it = pins_.find(p.pin);
  // Takes out one entry, not all pins with this number, which other writes may still need.
  if (it != pins_.end()) pins_.erase(it);
  p.pinned = false;
}

// ---- checks

void HotState::checkRanking(const RankingSend& send, Pending& p) {
  // A refused write keeps logged false and carries its answer in preset, which settle() hands back
  // in queue order.
  p.row = logRanking(send);
  if (!knownPlayer(send.player)) {
    p.preset.kind = kind(RKind::UnknownPlayer);
    return;
  }
  std::lock_guard lock(m_);
  noteNow(send.now);
  auto it = plays_.find(send.player);
  // Two equal sends can both pass here before either is applied; applyRanking() tests again.
  if (it != plays_.end() && it->second.has(secs(send.playTime))) {
    p.preset.kind = kind(RKind::Duplicate);  // the first one is committed
    return;
  }
  hold(p, 1);
  p.logged = true;
}

void HotState::checkEventScore(const ScoreRequest& r, Time now, Pending& p) {
  p.row = logEventScore(r, now);
  if (!knownEvent(r.event)) {
    p.preset.kind = kind(SKind::UnknownEvent);
    return;
  }
  if (!knownPlayer(r.player)) {
    p.preset.kind = kind(SKind::UnknownPlayer);
    return;
  }
  p.fingerprint = scoreFingerprint(r);
  {
    std::lock_guard lock(m_);
    noteNow(now);
    // Taken before the duplicate test, because a duplicate also needs the event's scores at
    // settle() for its answer.
    hold(p, 1);
    if (fingerprints_.contains(p.fingerprint)) {
      p.preset.kind = kind(SKind::Duplicate);
      p.eventTotal = true;
      return;
    }
    // Fingerprints with a higher seq than the pin stay in memory. Pinned at 40, the table read
    // below may miss number 41 being written meanwhile, but evict() keeps 41 and applyEventScore()
    // finds it.
    p.pin = applied_;
    p.pinned = true;
    pins_.insert(p.pin);
  }
  bool stored = false;
  try {
    stored = storedFingerprint(p.fingerprint);
  } catch (...) {
    // Gives back the hold and the pin before the error leaves, so that a failed check does not
    // keep the event or fingerprints in memory.
    std::lock_guard lock(m_);
    release(p);
    throw;
  }
  if (stored) {
    std::lock_guard lock(m_);
    // The pin has done its work; the hold stays, as settle() still reads the total.
    unpin(p);
    p.preset.kind = kind(SKind::Duplicate);
    p.eventTotal = true;
    return;
  }
  p.logged = true;
}

void HotState::checkUpdate(PlayerId id, const PlayerFields& fields, Time now, Pending& p) {
  p.row = logUpdate(id, fields, now);
  p.logged = knownPlayer(id);
  p.preset.kind = 0;
}

// ---- commits

std::vector<Outcome> HotState::settle(std::vector<Pending>& batch) {
  std::vector<Outcome> out(batch.size());
  std::lock_guard lock(m_);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Pending& p = batch[i];
    if (p.logged) {
      out[i] = apply(p.row, p.fingerprint, false);
      applied_ = p.row.seq;
    } else if (p.eventTotal) {
      // Read at the write's place in the queue: with 30 before, a +20 ahead of it in the batch
      // makes the duplicate answer 50.
      const Event& e = event(p.row.n[0]);
      auto it = e.scores.find(p.row.player);
      out[i] = {p.preset.kind, it == e.scores.end() ? 0 : it->second};
    } else {
      out[i] = p.preset;
    }
    release(p);
  }
  waiting_ = changes_.size();
  return out;
}

void HotState::abandon(std::vector<Pending>& batch) {
  std::lock_guard lock(m_);
  for (Pending& p : batch) release(p);
}

Outcome HotState::apply(const LogRow& row, const std::string& fingerprint, bool replaying) {
  switch (row.kind) {
    case LogKind::Ranking:
      return applyRanking(row);
    case LogKind::EventScore:
      return applyEventScore(
          row, fingerprint.empty() ? scoreFingerprint(scoreOf(row)) : fingerprint, replaying);
    case LogKind::PlayerUpdate:
      return applyUpdate(row);
  }
  // Throws rather than skips, so that applied_ does not pass a row whose effect is missing.
  throw StoreError("store: log row " + std::to_string(row.seq) + " has an unknown kind");
}

Outcome HotState::applyRanking(const LogRow& row) {
  const RankingSend s = rankingOf(row);
  LastPlays& plays = plays_[s.player];
  const std::int64_t playTime = secs(s.playTime);
  // The row is in the log but changes nothing; replayed after the first one, it is a duplicate
  // again.
  if (plays.has(playTime)) return {kind(RKind::Duplicate), 0};
  plays.push(playTime);
  changes_.plays.push_back({s.player, plays});
  // A Monday play sent on Wednesday of the same week counts on Wednesday's day board, since
  // Monday's is no longer shown, but on that week's own board.
  for (BoardId id : sendBoards(s.playTime, s.now)) {
    Board& b = board(id);
    const std::int64_t total = b.rank.add(s.player, s.amount);
    b.lastChange = row.seq;
    // The new total, not the amount, so writing it twice does no harm.
    changes_.totals.push_back({id, s.player, total});
  }
  return {kind(RKind::Applied), 0};
}

// A fingerprint applied after this write's check is in memory; one committed before
// the check was found by it. Replaying, the tables stand as of the stored position.
Outcome HotState::applyEventScore(const LogRow& row, const std::string& fp, bool replaying) {
  const ScoreRequest r = scoreOf(row);
  Event& e = event(r.event);
  auto it = e.scores.find(r.player);
  const std::int64_t before = it == e.scores.end() ? 0 : it->second;
  // A live write had its table look-up in checkEventScore(); a replayed one had none, so it is
  // done here.
  if (fingerprints_.contains(fp) || (replaying && storedFingerprint(fp))) {
    return {kind(SKind::Duplicate), before};
  }
  const std::int64_t now = secs(timeOf(row));
  fingerprints_[fp] = row.seq;
  changes_.fingerprints.push_back({fp, now, row.seq});
  // Stops at 0 and at the type's upper limit: 30 with an amount of -50 gives 0.
  const std::int64_t after = std::max<std::int64_t>(0, saturatingAdd(before, r.amount));
  e.scores[r.player] = after;
  e.lastChange = row.seq;
  changes_.scores.push_back({r.event, r.player, after, now});
  return {kind(SKind::Applied), after};
}

Outcome HotState::applyUpdate(const LogRow& row) {
  PlayerFields f = fieldsOf(row);
  const Time t = timeOf(row);
  auto d = display_.find(row.player);
  // Players outside the cache appear in no current ready rows and need nothing here. A placeholder
  // is filled, and unchanged fields leave the ready rows valid.
  if (d != display_.end() && (!d->second.filled || d->second.name != f.name ||
                              d->second.ball != f.ball || d->second.level != f.level)) {
    d->second = {f.name, f.ball, f.level, true};
    ++displayGen_;
  }
  changes_.players.push_back({row.player, f, secs(t)});
  fields_[row.player] = {std::move(f), t, row.seq};
  return {1, 0};
}

// ---- reads

Leaderboard HotState::ranking(BoardId id, PlayerId player, Time now, std::uint64_t knownRows) {
  Lock lock(m_);
  noteNow(now);
  // A shared pointer, because buildRows() may let go of the lock and written() may drop the board
  // from the map meanwhile.
  std::shared_ptr<Board> b = boardRef(id);
  if (!b->rows || b->rowsTop != b->rank.topVersion() || b->rowsDisplay != displayGen_) {
    buildRows(b, lock);
  }
  Leaderboard lb;
  lb.builtAt = now;
  lb.rowsVersion = b->rowsVersion;
  if (auto total = b->rank.total(player)) {
    lb.playerScore = *total;
    lb.playerRank = b->rank.place(player);
  }
  if (knownRows == lb.rowsVersion) return lb;  // the caller holds these rows
  // Ready rows are not changed once made, so the copy can be done without the lock.
  std::shared_ptr<const std::vector<RankRow>> rows = b->rows;
  lock.unlock();
  lb.rows = *rows;
  return lb;
}

// A player's display fields come from a pending update, else the table. A placeholder
// is in the cache while the table is read, so an update applied meanwhile lands in it
// and wins over the older table value.
void HotState::buildRows(const std::shared_ptr<Board>& b, Lock& lock) {
  if (display_.size() > kDisplayKept) {
    // applyUpdate() marks rows stale only for cached players, so emptying the cache must itself
    // make ready rows stale, or a later rename would not show.
    display_.clear();
    ++displayGen_;
  }
  const std::vector<RankBoard::Entry> top = b->rank.top();
  // Taken before the lock is let go and stored with the rows at the end: a change made meanwhile
  // leaves these stamps behind, and the next ranking() builds again.
  const std::uint64_t topVersion = b->rank.topVersion(), gen = displayGen_;
  std::vector<Value> missing;
  for (const auto& e : top) {
    Display& d = display_[e.player];
    if (d.filled) continue;
    if (auto f = fields_.find(e.player); f != fields_.end()) {
      d = {f->second.fields.name, f->second.fields.ball, f->second.fields.level, true};
    } else {
      missing.emplace_back(e.player);
    }
  }
  std::unordered_map<PlayerId, Display> found;
  if (!missing.empty()) {
    std::string sql = "SELECT id, name, ball, lvl FROM players WHERE id IN (";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      sql += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    sql += ')';
    lock.unlock();
    try {
      db_.read([&](Tx& tx) {
        for (const Row& r : tx.queryv(sql, missing)) {
          found[r.i64(0)] = {r.text(1), r.i64(2), r.i64(3), true};
        }
      });
    } catch (...) {
      lock.lock();
      throw;
    }
    lock.lock();
    for (const auto& [pid, d] : found) {
      auto it = display_.find(pid);
      if (it != display_.end() && !it->second.filled) it->second = d;
    }
  }
  auto rows = std::make_shared<std::vector<RankRow>>();
  rows->reserve(top.size());
  std::int64_t place = 0;
  for (std::size_t i = 0; i < top.size(); ++i) {
    const RankBoard::Entry& e = top[i];
    Display d;
    if (auto it = display_.find(e.player); it != display_.end() && it->second.filled) {
      d = it->second;
    } else if (auto f = found.find(e.player); f != found.end()) {
      // Used when another build emptied the cache while this one was reading.
      d = f->second;
    }
    // Scores 90, 90, 70 give places 1, 1, 3.
    if (i == 0 || e.score != top[i - 1].score) place = static_cast<std::int64_t>(i) + 1;
    rows->push_back({e.player, place, d.ball, d.level, d.name, e.score});
  }
  b->rows = std::move(rows);
  b->rowsTop = topVersion;
  b->rowsDisplay = gen;
  b->rowsVersion = ++rowsVersion_;
}

// Null means the event is not in memory, while 0 means it is loaded and the player has no score.
// Nothing is loaded here; holdEvent() does that.
std::optional<std::int64_t> HotState::eventScore(EventId event, PlayerId player) {
  std::lock_guard lock(m_);
  auto it = eventScores_.find(event);
  if (it == eventScores_.end()) return std::nullopt;
  auto s = it->second->scores.find(player);
  return s == it->second->scores.end() ? 0 : s->second;
}

void HotState::holdEvent(EventId id) {
  std::lock_guard lock(m_);
  event(id);
}

bool HotState::pendingFields(PlayerId id, PlayerFields& fields, Time& updatedAt) {
  std::lock_guard lock(m_);
  auto it = fields_.find(id);
  // No update is waiting in memory, so the table has the newest fields.
  if (it == fields_.end()) return false;
  fields = it->second.fields;
  updatedAt = it->second.updatedAt;
  return true;
}

void HotState::playersCreated(PlayerId first, std::int64_t count) {
  std::lock_guard lock(m_);
  for (std::int64_t i = 0; i < count; ++i) players_.add(first + i);
}

// ---- the background writer

Changes HotState::take() {
  std::lock_guard lock(m_);
  Changes c = std::move(changes_);
  changes_ = Changes{};
  // Changes up to applied_ are in this batch or an earlier one, so once it is written the tables
  // stand at this position.
  c.position = applied_;
  waiting_ = 0;
  return c;
}

void HotState::written(const Changes& c) {
  {
    std::lock_guard lock(m_);
    written_ = std::max(written_, c.position);
    if (maxNow_ != Time{}) {
      // A board leaves when it is no longer shown, its last change is in the tables and no checked
      // write holds it. Dropped sooner, a reload from the tables could miss changes.
      std::erase_if(boards_, [&](const auto& kv) {
        return !shownAt(kv.first, maxNow_) && kv.second->lastChange <= written_ &&
               kv.second->held == 0;
      });
      std::erase_if(eventScores_, [&](const auto& kv) {
        return kv.second->dispEnd + days{1} < maxNow_ && kv.second->lastChange <= written_ &&
               kv.second->held == 0;
      });
    }
  }
  evict(c);
}

// Updates and fingerprints that the tables now hold leave memory, in chunks.
void HotState::evict(const Changes& c) {
  for (std::size_t i = 0; i < c.players.size(); i += kEvictChunk) {
    std::lock_guard lock(m_);
    for (std::size_t k = i; k < std::min(c.players.size(), i + kEvictChunk); ++k) {
      auto it = fields_.find(c.players[k].id);
      // A newer update may have replaced the written one: with written_ at 100, the fields of row
      // 105 stay.
      if (it != fields_.end() && it->second.seq <= written_) fields_.erase(it);
    }
  }
  std::vector<Changes::Fingerprint> candidates;
  {
    std::lock_guard lock(m_);
    candidates.swap(fingerprintsLater_);
  }
  candidates.insert(candidates.end(), c.fingerprints.begin(), c.fingerprints.end());
  std::vector<Changes::Fingerprint> kept;
  for (std::size_t i = 0; i < candidates.size(); i += kEvictChunk) {
    std::lock_guard lock(m_);
    // Read anew for each chunk, as pins come and go. With a pin at 40 and written_ at 60,
    // fingerprint 38 leaves and 41 waits for a later call.
    const std::uint64_t floor =
        pins_.empty() ? std::numeric_limits<std::uint64_t>::max() : *pins_.begin();
    for (std::size_t k = i; k < std::min(candidates.size(), i + kEvictChunk); ++k) {
      const auto& f = candidates[k];
      if (f.seq <= floor && f.seq <= written_) {
        fingerprints_.erase(f.fp);
      } else {
        kept.push_back(f);
      }
    }
  }
  std::lock_guard lock(m_);
  fingerprintsLater_.insert(fingerprintsLater_.end(), std::make_move_iterator(kept.begin()),
                            std::make_move_iterator(kept.end()));
}

// ---- maintenance

void HotState::reloadBoards() {
  std::vector<BoardId> ids;
  {
    std::lock_guard lock(m_);
    for (const auto& kv : boards_) ids.push_back(kv.first);
  }
  // The tables are read without the lock. Changes handed out by take() but not yet written would
  // be in neither source, so the background writer must be idle meanwhile.
  for (BoardId id : ids) {
    auto fresh = std::make_shared<Board>();
    db_.read([&](Tx& tx) {
      const Value params[] = {id};
      tx.each("SELECT player_id, score FROM rank_totals WHERE board = ?1", params,
              [&](const Row& r) { fresh->rank.set(r.i64(0), r.i64(1)); });
    });
    std::lock_guard lock(m_);
    auto it = boards_.find(id);
    if (it == boards_.end()) continue;
    for (const auto& t : changes_.totals) {  // applied since the tables were written
      if (t.board == id) fresh->rank.set(t.player, t.total);
    }
    fresh->lastChange = it->second->lastChange;
    // Carried over, so that releases still to come count down from the right number.
    fresh->held = it->second->held;
    it->second = std::move(fresh);
  }
}

void HotState::forgetLoaded() {
  // Drops loaded state without looking at lastChange or held, so pending changes must be in the
  // tables first, or the next load misses them. players_, plays_ and fields_ stay.
  std::lock_guard lock(m_);
  boards_.clear();
  eventScores_.clear();
  display_.clear();
  ++displayGen_;
}

}  // namespace tvs::sql
