// The store's rules, run once on SQLite (a temp folder) and once on PostgreSQL (the
// cluster that scripts/test starts; its URL in TV_TEST_POSTGRES_URL, each test in a
// schema of its own).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "server/store/store.hpp"
#include "tests/server/store_backends.hpp"

namespace {

using namespace std::chrono;
using namespace tvs_test;
using tvs::Time;

using Kind = tvs::CreateResult::Kind;
using SKind = tvs::ScoreResult::Kind;
using RKind = tvs::RankingSendResult::Kind;
using tvs::RankingPeriod;

// The hot writes of one player, an event and a time, checked after whatever happened.
struct HotWrites {
  tvs::PlayerId p = 0, q = 0;
  tvs::EventId e = 0;
  // Both rounds are played within ten minutes of this noon, a Wednesday, so one instant serves for
  // the day, week and month boards alike.
  Time now = utc(2024, 4, 3, 12);
  // Must run before second(): event totals stop at 0, so 40 and then -15 gives 25, while -15 and
  // then 40 would give 40. The profile written here is also the one second() has to replace.
  void first(tvs::Store& s) {
    ASSERT_EQ(s.addRankingScore({p, 30, now - minutes{9}, now}).kind, RKind::Applied);
    ASSERT_EQ(s.addEventScore({e, p, "r1", "RESULT", 40}, now).kind, SKind::Applied);
    ASSERT_TRUE(s.updatePlayer(p, fields("First", 5), now));
  }
  void second(tvs::Store& s) {
    // Another play time than in first(), so this is a new send and brings p to 30 + 12 = 42. The
    // next line uses the same play time for q, which is no duplicate because the player differs;
    // its 50 puts q ahead of p.
    ASSERT_EQ(s.addRankingScore({p, 12, now - minutes{2}, now}).kind, RKind::Applied);
    ASSERT_EQ(s.addRankingScore({q, 50, now - minutes{2}, now}).kind, RKind::Applied);
    ASSERT_EQ(s.addEventScore({e, p, "r2", "RESULT", -15}, now).kind, SKind::Applied);
    // One second later than the first update, so updatedAt tells which of the two was kept.
    ASSERT_TRUE(s.updatePlayer(p, fields("Second", 6), now + seconds{1}));
  }
  static tvs::PlayerFields fields(const std::string& name, std::int64_t level) {
    tvs::PlayerFields f;
    f.name = name;
    f.level = level;
    f.ball = 2;
    f.os = "iOS";
    return f;
  }
  // Both rounds counted exactly once, and their retransmissions refused.
  void expectBoth(tvs::Store& s, const char* when) {
    // All three periods contain `now`, so each must show the same two rows: q with 50, then p with
    // 42. A round lost or counted twice changes the 42.
    for (auto period : {RankingPeriod::Today, RankingPeriod::ThisWeek, RankingPeriod::ThisMonth}) {
      auto lb = s.ranking(period, p, now);
      EXPECT_EQ(lb.playerScore, 42) << when;
      EXPECT_EQ(lb.playerRank, 2) << when;
      ASSERT_EQ(lb.rows.size(), 2u) << when;
      EXPECT_EQ(lb.rows[0].userId, q) << when;
      EXPECT_EQ(lb.rows[1].name, "Second") << when;
      EXPECT_EQ(lb.rows[1].level, 6) << when;
    }
    EXPECT_EQ(s.eventScore(e, p), 25) << when;
    auto player = s.getPlayer(p);
    ASSERT_TRUE(player) << when;
    EXPECT_EQ(player->fields.name, "Second") << when;
    EXPECT_EQ(player->updatedAt, now + seconds{1}) << when;
    // The resends are refused and change nothing, so this check can be run again and again on one
    // store, before and after a reopen.
    EXPECT_EQ(s.addRankingScore({p, 12, now - minutes{2}, now}).kind, RKind::Duplicate) << when;
    // A refused resend answers with the present total, 25, not with the 40 that held when the
    // round was first counted.
    auto again = s.addEventScore({e, p, "r1", "RESULT", 40}, now);
    EXPECT_EQ(again.kind, SKind::Duplicate) << when;
    EXPECT_EQ(again.total, 25) << when;
  }
};

template <class Backend>
class StoreTest : public StoreFixture<Backend> {
 protected:
  // The UUID and the credential are built from the name, so a name may be used once per test: a
  // second call with it would find the existing player and fail the check below. Tests rely on the
  // pattern too, as in "cred-Bob".
  tvs::PlayerId player(const std::string& name, std::int64_t ball = 0) {
    tvs::PlayerFields f;
    f.name = name;
    f.ball = ball;
    auto r = this->store->createPlayer("uuid-" + name, "cred-" + name, f, utc(2024, 4, 1));
    EXPECT_EQ(r.kind, tvs::CreateResult::Kind::Created);
    return r.id;
  }
  // Display opens a day before play and closes two days after it, so an event ending on 10 April
  // stays on display until 12 April.
  tvs::EventId event(Time start, Time end) {
    tvs::NewEvent e;
    e.title = "Spring";
    e.dispStart = start - hours{24};
    e.dispEnd = end + hours{48};
    e.start = start;
    e.end = end;
    e.refScore = 20;
    e.tickets = 3;
    e.ads = 2;
    return this->store->addEvent(e);
  }
  // Stamped 2 April at midnight, whatever time the test reads the board with. Room and type take
  // part in telling a resend from a new score, so a test that adds the same amount twice for one
  // player must change one of them.
  tvs::ScoreResult score(tvs::EventId e, tvs::PlayerId p, std::int64_t amount,
                         const std::string& room = "room-1", const std::string& type = "RESULT") {
    return this->store->addEventScore({e, p, room, type, amount}, utc(2024, 4, 2));
  }
  // A ranking send played at `playTime` that arrives at `now` (default: as played).
  tvs::RankingSendResult::Kind send(tvs::PlayerId p, std::int64_t amount, Time playTime,
                                    std::optional<Time> now = std::nullopt) {
    return this->store->addRankingScore({p, amount, playTime, now.value_or(playTime)}).kind;
  }
  // The player's own total on the board that `period` names at `now`; 0 when the player has
  // nothing there.
  std::int64_t total(tvs::RankingPeriod period, tvs::PlayerId p, Time now) {
    return this->store->ranking(period, p, now).playerScore;
  }
  // A store opened with `options` and the players and event of HotWrites.
  HotWrites hotWrites(const tvs::StoreOptions& options) {
    // Players and event are made in the store that is already open, which then closes in the
    // ordinary way. Only what the test does afterwards runs under `options`, such as a close that
    // counts as a crash. The ids stay valid across the reopen.
    HotWrites w;
    w.p = player("Hot");
    w.q = player("Top");
    w.e = event(utc(2024, 4, 1), utc(2024, 4, 10));
    this->reopen(options);
    return w;
  }
};

TYPED_TEST_SUITE(StoreTest, Backends, BackendNames);

TYPED_TEST(StoreTest, CreateIsIdempotentPerDeviceAndChecksTheCredential) {
  auto& s = *this->store;
  tvs::PlayerFields f;
  f.name = "Ann";
  f.level = 7;
  f.ticket = 3;
  f.os = "PC";
  f.lastPlay = "2024/04/01 10:00:00";
  // A device is known by its UUID and credential together: the same pair finds the player again,
  // while the same UUID with another credential makes a new one.
  auto first = s.createPlayer("U1", "secret-1", f, utc(2024, 4, 1));
  ASSERT_EQ(first.kind, Kind::Created);
  // The reply was lost and the device asks again: the same player, no second one.
  auto retry = s.createPlayer("U1", "secret-1", f, utc(2024, 4, 1, 0, 1));
  EXPECT_EQ(retry.kind, Kind::Existing);
  EXPECT_EQ(retry.id, first.id);
  // Someone else sending that UUID does not get that player.
  auto other = s.createPlayer("U1", "secret-2", f, utc(2024, 4, 1));
  EXPECT_EQ(other.kind, Kind::Created);
  EXPECT_NE(other.id, first.id);
  // An empty credential or an empty UUID is refused outright, so no player exists that could be
  // reached without a secret.
  EXPECT_EQ(s.createPlayer("U2", "", f, utc(2024, 4, 1)).kind, Kind::Invalid);
  EXPECT_EQ(s.createPlayer("", "x", f, utc(2024, 4, 1)).kind, Kind::Invalid);

  EXPECT_TRUE(s.verifyCredential(first.id, "secret-1"));
  EXPECT_FALSE(s.verifyCredential(first.id, "secret-2"));
  // The comparison is exact: one trailing space is enough to be refused.
  EXPECT_FALSE(s.verifyCredential(first.id, "secret-1 "));
  EXPECT_FALSE(s.verifyCredential(first.id, ""));
  EXPECT_TRUE(s.verifyCredential(other.id, "secret-2"));
  // Far above both ids made here, so it belongs to nobody; an unknown player gives false, like a
  // wrong credential.
  EXPECT_FALSE(s.verifyCredential(other.id + 100, "secret-2"));

  auto p = s.getPlayer(first.id);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->uuid, "U1");
  EXPECT_EQ(p->fields.name, "Ann");
  EXPECT_EQ(p->fields.level, 7);
  EXPECT_EQ(p->fields.ticket, 3);
  EXPECT_EQ(p->fields.lastPlay, "2024/04/01 10:00:00");
  // The retry came a minute later and left the creation time as it was.
  EXPECT_EQ(p->createdAt, utc(2024, 4, 1));
  EXPECT_FALSE(s.getPlayer(other.id + 100));
}

TYPED_TEST(StoreTest, UpdateReplacesTheMirroredFieldsAndSurvivesAReopen) {
  auto id = this->player("Bob");
  // Filled by position, so the order of the struct's members counts: name, level, ball, stage,
  // back, coin, stone, ticket, os, lastPlay, eventPlay. The numbers all differ, so two swapped
  // columns would show in the checks below.
  tvs::PlayerFields f{
      "Bobby", 12, 3, 1, 5, 40, 9, 4, "Android", "2024/04/02 08:00:00", "2024/04/02 00:00:00"};
  EXPECT_TRUE(this->store->updatePlayer(id, f, utc(2024, 4, 2)));
  EXPECT_FALSE(this->store->updatePlayer(id + 100, f, utc(2024, 4, 2)));
  // The store that took the update is closed first, so the values read next come from the database
  // and not from its memory.
  this->reopen();
  auto p = this->store->getPlayer(id);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fields.name, "Bobby");
  EXPECT_EQ(p->fields.level, 12);
  EXPECT_EQ(p->fields.ball, 3);
  EXPECT_EQ(p->fields.stage, 1);
  EXPECT_EQ(p->fields.back, 5);
  EXPECT_EQ(p->fields.coin, 40);
  EXPECT_EQ(p->fields.stone, 9);
  EXPECT_EQ(p->fields.ticket, 4);
  EXPECT_EQ(p->fields.os, "Android");
  EXPECT_EQ(p->fields.eventPlay, "2024/04/02 00:00:00");
  EXPECT_EQ(p->updatedAt, utc(2024, 4, 2));
  // The update replaces the profile only; the credential given at creation still works.
  EXPECT_TRUE(this->store->verifyCredential(id, "cred-Bob"));
}

TYPED_TEST(StoreTest, CurrentEventIsTheOneWhoseDisplayWindowHoldsNow) {
  auto& s = *this->store;
  // By position: title, display start and end, play start and end, refScore, tickets, ads. Display
  // runs from 1 to 10 April and play from 2 to 9 April; B's display starts on the 8th, so both are
  // on display on the 8th and 9th.
  tvs::NewEvent a{"A", utc(2024, 4, 1), utc(2024, 4, 10), utc(2024, 4, 2), utc(2024, 4, 9), 20, 3,
                  2};
  tvs::NewEvent b{"B", utc(2024, 4, 8), utc(2024, 4, 20), utc(2024, 4, 9), utc(2024, 4, 19), 30, 5,
                  1};
  auto ida = s.addEvent(a);
  auto idb = s.addEvent(b);
  // The table below uses 0 for "no event", so a real id has to be above it.
  ASSERT_GT(ida, 0);
  ASSERT_GT(idb, ida);
  // The instants sit on both sides of each edge. The display start belongs to the window and its
  // end does not: 1 April at 00:00 gives A, 20 April at 00:00 gives nothing.
  struct Case {
    Time now;
    tvs::EventId expect;
  } cases[] = {
      {utc(2024, 3, 31, 23, 59, 59), 0},   {utc(2024, 4, 1), ida},
      {utc(2024, 4, 7, 23, 59, 59), ida},  {utc(2024, 4, 8), idb},  // overlap: the newer window
      {utc(2024, 4, 19, 23, 59, 59), idb}, {utc(2024, 4, 20), 0},   // the end is not inside
  };
  for (const Case& c : cases) {
    auto e = s.currentEvent(c.now);
    EXPECT_EQ(e ? e->id : 0, c.expect) << c.now.time_since_epoch().count();
  }
  auto e = s.currentEvent(utc(2024, 4, 3));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "A");
  EXPECT_EQ(e->start, utc(2024, 4, 2));
  EXPECT_EQ(e->end, utc(2024, 4, 9));
  EXPECT_EQ(e->dispEnd, utc(2024, 4, 10));
  EXPECT_EQ(e->refScore, 20);
  EXPECT_EQ(e->tickets, 3);
  EXPECT_EQ(e->ads, 2);

  auto all = s.listEvents();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, ida);
  EXPECT_EQ(all[1].title, "B");

  // Ending closes play now and keeps the event on display.
  EXPECT_TRUE(s.endEvent(idb, utc(2024, 4, 12)));
  EXPECT_FALSE(s.endEvent(idb + 10, utc(2024, 4, 12)));
  auto ended = s.getEvent(idb);
  ASSERT_TRUE(ended);
  // The end moves from 19 to 12 April and the start stays on the 9th.
  EXPECT_EQ(ended->end, utc(2024, 4, 12));
  EXPECT_EQ(ended->start, utc(2024, 4, 9));
  // 13 April is past the new end but inside B's display window, which still runs to the 20th; an
  // event that is over can be the current one.
  EXPECT_EQ(s.currentEvent(utc(2024, 4, 13))->id, idb);
  EXPECT_FALSE(s.getEvent(idb + 10));
}

TYPED_TEST(StoreTest, EventScoresFloorAtZeroAndCountARetransmissionOnce) {
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  auto p = this->player("Cy");
  auto q = this->player("Di");
  // A player without a score reads as 0, not as an error.
  EXPECT_EQ(this->store->eventScore(e, p), 0);

  auto r = this->score(e, p, 10, "room-1");
  EXPECT_EQ(r.kind, SKind::Applied);
  EXPECT_EQ(r.total, 10);
  // 10 - 25 would be -15, but the total stops at 0. The shortfall is not remembered: the next 30
  // gives 30, not 15.
  r = this->score(e, p, -25, "room-2");
  EXPECT_EQ(r.kind, SKind::Applied);
  EXPECT_EQ(r.total, 0);
  r = this->score(e, p, 30, "room-3");
  EXPECT_EQ(r.total, 30);
  // The same request again (lost reply): counted once.
  r = this->score(e, p, 30, "room-3");
  EXPECT_EQ(r.kind, SKind::Duplicate);
  EXPECT_EQ(r.total, 30);
  // Any differing field makes it a new request.
  EXPECT_EQ(this->score(e, p, 30, "room-3", "VIDEO-1").total, 60);
  // The amount is part of the request's identity as well: 31 in the same room is new, and 60 + 31
  // = 91.
  EXPECT_EQ(this->score(e, p, 31, "room-3").total, 91);
  // The same room, type and amount from another player is that player's own score.
  EXPECT_EQ(this->score(e, q, 30, "room-3").total, 30);
  // A first score that is negative starts at 0.
  auto n = this->player("Ed");
  EXPECT_EQ(this->score(e, n, -5).total, 0);

  // Both ids are beyond those made here. The totals read afterwards are still 91 and 30, so the
  // refused calls left nothing behind.
  EXPECT_EQ(this->score(e + 99, p, 5).kind, SKind::UnknownEvent);
  EXPECT_EQ(this->score(e, p + 99, 5).kind, SKind::UnknownPlayer);
  EXPECT_EQ(this->store->eventScore(e, p), 91);
  EXPECT_EQ(this->store->eventScore(e, q), 30);
}

TYPED_TEST(StoreTest, LeaderboardIsASnapshotRebuiltAtMostHourly) {
  auto& s = *this->store;
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  // Created in this order, so a has the lower id and comes before c when they tie. Its ball count
  // of 4 differs from the others' 0 to show that the rows carry the player's fields.
  auto a = this->player("A", 4), b = this->player("B"), c = this->player("C"),
       d = this->player("D");
  this->score(e, a, 50);
  this->score(e, b, 80);
  this->score(e, c, 50);

  // The first read builds the snapshot and stamps it 10:05. B leads with 80; A and C, both at 50,
  // share place 2.
  auto lb = s.eventLeaderboard(e, c, utc(2024, 4, 2, 10, 5));
  ASSERT_TRUE(lb);
  ASSERT_EQ(lb->rows.size(), 3u);
  EXPECT_EQ(lb->rows[0].userId, b);
  EXPECT_EQ(lb->rows[0].rank, 1);
  EXPECT_EQ(lb->rows[1].userId, a);  // ties share the place, then by id
  EXPECT_EQ(lb->rows[1].rank, 2);
  EXPECT_EQ(lb->rows[1].ball, 4);
  EXPECT_EQ(lb->rows[1].name, "A");
  EXPECT_EQ(lb->rows[1].score, 50);
  EXPECT_EQ(lb->rows[2].userId, c);
  EXPECT_EQ(lb->rows[2].rank, 2);
  EXPECT_EQ(lb->playerRank, 2);
  EXPECT_EQ(lb->playerScore, 50);
  EXPECT_EQ(lb->builtAt, utc(2024, 4, 2, 10, 5));

  // Within the same clock hour the snapshot stands; the asking player's score is live.
  this->score(e, c, 100, "room-9");
  this->score(e, d, 5, "room-9");
  // The last second of the hour that began at 10:00. C now has 150, more than B's 80, yet the
  // place stays 2 until the next build, while the score already shows 150.
  lb = s.eventLeaderboard(e, c, utc(2024, 4, 2, 10, 59, 59));
  EXPECT_EQ(lb->rows[0].userId, b);
  EXPECT_EQ(lb->playerRank, 2);
  EXPECT_EQ(lb->playerScore, 150);
  // D scored only after the build, so the snapshot holds no place for it; 0 means unranked.
  EXPECT_EQ(s.eventLeaderboard(e, d, utc(2024, 4, 2, 10, 30))->playerRank, 0);

  // Only 55 minutes after the build, but a new clock hour has begun, and that is what counts. The
  // rebuilt order is C 150, B 80, A 50, D 5.
  lb = s.eventLeaderboard(e, c, utc(2024, 4, 2, 11));
  EXPECT_EQ(lb->builtAt, utc(2024, 4, 2, 11));
  ASSERT_EQ(lb->rows.size(), 4u);
  EXPECT_EQ(lb->rows[0].userId, c);
  EXPECT_EQ(lb->playerRank, 1);
  EXPECT_EQ(lb->rows[3].userId, d);
  EXPECT_EQ(lb->rows[3].rank, 4);

  // An unknown event gives no leaderboard at all, not an empty one.
  EXPECT_FALSE(s.eventLeaderboard(e + 99, c, utc(2024, 4, 2, 11)));
}

TYPED_TEST(StoreTest, PastResultGivesTheFinalStandings) {
  auto& s = *this->store;
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  auto a = this->player("A"), b = this->player("B"), c = this->player("C");
  this->score(e, a, 40);
  this->score(e, b, 70);
  // A snapshot from before the end cannot serve as the final one; the first pastResult after the
  // end has to build anew, though this one is only an hour old.
  ASSERT_TRUE(s.eventLeaderboard(e, a, utc(2024, 4, 9, 23, 30)));  // built before the end

  EXPECT_FALSE(s.pastResult(e, a, utc(2024, 4, 9, 23, 59, 59)));  // not over yet
  // The first call after the end at midnight fixes the standings. From here on A stays at 40 and
  // second, behind B's 70.
  ASSERT_TRUE(s.pastResult(e, a, utc(2024, 4, 10, 0, 0, 30)));
  // Would lift A to 140 and first place if the standings could still move.
  this->score(e, a, 100, "late");  // arrives after the final build: ignored by it
  auto r = s.pastResult(e, a, utc(2024, 4, 12));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->event, e);
  EXPECT_EQ(r->title, "Spring");
  EXPECT_EQ(r->start, utc(2024, 4, 1));
  EXPECT_EQ(r->end, utc(2024, 4, 10));
  EXPECT_EQ(r->rank, 2);
  EXPECT_EQ(r->score, 40);
  EXPECT_EQ(s.pastResult(e, b, utc(2024, 4, 20))->rank, 1);
  // For an event that is over, a player without a score gets a result with place and score 0; no
  // result at all is kept for an unknown event or one still running.
  auto none = s.pastResult(e, c, utc(2024, 4, 20));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->rank, 0);
  EXPECT_EQ(none->score, 0);
  EXPECT_FALSE(s.pastResult(e + 99, a, utc(2024, 4, 20)));
  // The final snapshot is never rebuilt.
  EXPECT_EQ(s.eventLeaderboard(e, a, utc(2024, 4, 11, 5))->builtAt, utc(2024, 4, 10, 0, 0, 30));
}

TYPED_TEST(StoreTest, RankingSendsLandInTheirUtcDayWeekAndMonth) {
  auto& s = *this->store;
  auto p = this->player("P");
  // Wednesday 3 April 2024; weeks start on Monday 1 April and Monday 25 March.
  struct Send {
    // The amounts are powers of two, so a total tells exactly which sends are in it: last week's
    // 24 can only be 8 + 16.
    Time at;
    std::int64_t amount;
  } sends[] = {
      {utc(2024, 4, 3), 1},                // today
      {utc(2024, 4, 2, 23, 59, 59), 2},    // yesterday
      {utc(2024, 4, 1), 4},                // Monday: this week
      {utc(2024, 3, 31, 23, 59, 59), 8},   // Sunday before: last week, last month
      {utc(2024, 3, 25), 16},              // last week's Monday
      {utc(2024, 3, 24, 23, 59, 59), 32},  // before last week, still last month
      {utc(2024, 3, 1), 64},
      {utc(2024, 2, 29, 23, 59, 59), 128},  // older than every period
  };
  // Each arrives when it was played, so every board it names is still shown.
  for (const Send& x : sends) ASSERT_EQ(this->send(p, x.amount, x.at), RKind::Applied);
  // Refused, so it adds no row; each board below still holds a single player.
  EXPECT_EQ(this->send(p + 99, 5, utc(2024, 4, 3)), RKind::UnknownPlayer);

  const Time now = utc(2024, 4, 3, 12);
  struct Expect {
    // This week is 1 + 2 + 4 = 7, last month is 8 + 16 + 32 + 64 = 120, and the 128 from February
    // is in none of them. The texts are the names that parseRankingPeriod takes, checked both ways
    // in the loop.
    const char* period;
    std::int64_t total;
  } expects[] = {{"today", 1},      {"yesterday", 2},  {"this week", 7},
                 {"last week", 24}, {"this month", 7}, {"last month", 120}};
  for (const Expect& x : expects) {
    auto period = tvs::parseRankingPeriod(x.period);
    ASSERT_TRUE(period) << x.period;
    EXPECT_EQ(tvs::rankingPeriodName(*period), x.period);
    auto lb = s.ranking(*period, p, now);
    EXPECT_EQ(lb.playerScore, x.total) << x.period;
    EXPECT_EQ(lb.playerRank, 1) << x.period;
    ASSERT_EQ(lb.rows.size(), 1u) << x.period;
    EXPECT_EQ(lb.rows[0].score, x.total) << x.period;
  }
  // Period names are matched with their case.
  EXPECT_FALSE(tvs::parseRankingPeriod("This week"));

  // Across a year: in January, last month is December of the year before.
  ASSERT_EQ(this->send(p, 9, utc(2023, 12, 31, 23)), RKind::Applied);
  // None of the other sends were played in December, so the board holds just the 9.
  EXPECT_EQ(s.ranking(tvs::RankingPeriod::LastMonth, p, utc(2024, 1, 10)).playerScore, 9);
  EXPECT_EQ(s.ranking(tvs::RankingPeriod::ThisWeek, p, utc(2024, 1, 10)).playerScore, 0);
  // Sunday 31 Dec 2023 belongs to the week of Monday 25 Dec.
  EXPECT_EQ(s.ranking(tvs::RankingPeriod::LastWeek, p, utc(2024, 1, 1)).playerScore, 9);
  // 1 January 2024 is a Monday, so one send played the evening before is found under both
  // yesterday and last week.
  EXPECT_EQ(s.ranking(tvs::RankingPeriod::Yesterday, p, utc(2024, 1, 1)).playerScore, 9);
}

TYPED_TEST(StoreTest, RankingTopHundredAndOwnPlaceMatchACountOfHigherTotals) {
  auto& s = *this->store;
  const Time now = utc(2024, 4, 3, 12);
  std::vector<std::pair<tvs::PlayerId, std::int64_t>> totals;
  // More players than the 100 rows a board shows, so 30 of them can learn their place only from
  // the ranking's own count.
  for (int i = 0; i < 130; ++i) {
    auto id = this->player("R" + std::to_string(i), i % 8);
    // Spread over several histogram blocks, with ties and negative totals.
    std::int64_t first = (i * 397) % 1400 - 500;
    // A third of the players get a second amount of zero or below, so their totals also move down
    // between blocks. Player 3 has 691 - 39 = 652; player 1 has -103 + 64 = -39.
    std::int64_t second = (i % 3 == 0) ? -(i * 13 % 300) : (i % 5) * 64;
    ASSERT_EQ(this->send(id, first, now), RKind::Applied);
    // Played an hour earlier, so it is not taken for a resend of the first, and still on 3 April,
    // so both amounts reach the same boards.
    ASSERT_EQ(this->send(id, second, now - hours{1}, now), RKind::Applied);
    totals.emplace_back(id, first + second);
  }
  auto unranked = this->player("Nobody");
  // The slow but plain reference: a place is one more than the number of strictly higher totals,
  // so ties share a place and the one after them is skipped.
  auto higher = [&](std::int64_t score) {
    return std::count_if(totals.begin(), totals.end(),
                         [&](const auto& t) { return t.second > score; });
  };
  auto sorted = totals;
  // Highest total first and the lower id first among equals, the order the rows must have.
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });

  // Run on the boards as the sends left them and again after a rebuild. All sends fall in the same
  // day, week and month, so each of the three periods can be held against the same list of totals.
  auto check = [&](const char* when) {
    // Asked for the last player, who is far outside the rows; the rows must not depend on who
    // asks.
    auto lb = s.ranking(tvs::RankingPeriod::Today, sorted.back().first, now);
    ASSERT_EQ(lb.rows.size(), 100u) << when;
    for (std::size_t i = 0; i < lb.rows.size(); ++i) {
      EXPECT_EQ(lb.rows[i].userId, sorted[i].first) << when << " row " << i;
      EXPECT_EQ(lb.rows[i].score, sorted[i].second) << when << " row " << i;
      EXPECT_EQ(lb.rows[i].rank, 1 + higher(sorted[i].second)) << when << " row " << i;
    }
    for (const auto& [id, total] : totals) {
      // Walks all 130 players, in and out of the top rows, so a place counted from memory is
      // checked for the lowest totals too.
      auto own = s.ranking(tvs::RankingPeriod::ThisWeek, id, now);
      EXPECT_EQ(own.playerScore, total) << when;
      EXPECT_EQ(own.playerRank, 1 + higher(total)) << when << " player " << id;
    }
    auto none = s.ranking(tvs::RankingPeriod::ThisMonth, unranked, now);
    EXPECT_EQ(none.playerRank, 0);
    EXPECT_EQ(none.playerScore, 0);
  };
  check("maintained");
  // The maintenance rebuild reloads the boards from the stored totals: same places.
  EXPECT_GE(s.rebuildLeaderboards(now), 0);
  check("rebuilt");
}

TYPED_TEST(StoreTest, ConcurrentWritersLoseNothing) {
  auto& s = *this->store;
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  // kEach has to be a multiple of kThreads: then every player is hit 40 / 8 = 5 times by each
  // thread, 40 times in all, and the final totals are equal.
  constexpr int kThreads = 8, kEach = 40;
  std::vector<tvs::PlayerId> ids;
  for (int t = 0; t < kThreads; ++t) ids.push_back(this->player("T" + std::to_string(t)));
  const Time now = utc(2024, 4, 3, 12);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread also hits the others' rows; playTimes are all distinct.
        auto who = ids[static_cast<std::size_t>((t + i) % kThreads)];
        // Thread and step are in the room name, so no two of these scores can pass for a resend.
        s.addEventScore({e, who, "t" + std::to_string(t) + "-" + std::to_string(i), "RESULT", 2},
                        now);
        // The offsets run from 0 to 319 seconds without a repeat, and all stay on 3 April. With
        // equal play times some sends would be dropped as duplicates and the totals would fall
        // short.
        s.addRankingScore({who, 3, now - seconds{t * kEach + i}, now});
        // The result is not used: the read is there to build and read the snapshot while others
        // write.
        s.eventLeaderboard(e, who, now);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (auto id : ids) {
    // 40 scores of 2 make 80 and 40 sends of 3 make 120 for each player. All are tied, so each is
    // in place 1; a lost write would push its player down.
    EXPECT_EQ(s.eventScore(e, id), 2 * kEach);
    auto lb = s.ranking(tvs::RankingPeriod::Today, id, now);
    EXPECT_EQ(lb.playerScore, 3 * kEach);
    EXPECT_EQ(lb.playerRank, 1);
  }
}

TYPED_TEST(StoreTest, SeedingMakesUsablePlayersAndKeepsIdsUnique) {
  auto& s = *this->store;
  auto before = this->player("Early");
  const Time now = utc(2024, 4, 3, 12);
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  // The arguments are the number of players, the credential they all share, the event they score
  // in and the time of the scores.
  auto seeded = s.seedPlayers({2000, "bench-secret", e, now});
  // The ids form one block right after the last player, so firstId and the count are enough to
  // reach each of them.
  EXPECT_EQ(seeded.firstId, before + 1);
  EXPECT_EQ(seeded.players, 2000);
  const auto last = seeded.firstId + seeded.players - 1;
  EXPECT_TRUE(s.verifyCredential(last, "bench-secret"));
  EXPECT_TRUE(s.getPlayer(last));
  auto after = this->player("Late");
  // The next ordinary player must get an id past the block, or it would collide with a seeded one.
  EXPECT_GT(after, last);

  auto top = s.ranking(tvs::RankingPeriod::ThisWeek, last, now);
  ASSERT_EQ(top.rows.size(), 100u);
  // Even the last seeded player has a place, so seeding filled the ranking boards and not just the
  // player table.
  EXPECT_GT(top.playerRank, 0);
  // The own place agrees with the rows where it is among them.
  auto lead = s.ranking(tvs::RankingPeriod::ThisWeek, top.rows[50].userId, now);
  // Two ways to a place are compared: the one given to the asking player and the one written in
  // the row.
  EXPECT_EQ(lead.playerRank, top.rows[50].rank);
  auto lb = s.eventLeaderboard(e, last, now);
  ASSERT_TRUE(lb);
  EXPECT_EQ(lb->rows.size(), 100u);
  EXPECT_GT(lb->playerRank, 0);
  EXPECT_TRUE(s.healthy());
}

TYPED_TEST(StoreTest, ARankingSendRepeatedWithItsPlayTimeCountsOnce) {
  auto p = this->player("Re");
  const Time now = utc(2024, 4, 3, 12);
  // Two different play times on the same day; a third follows below. The play time stays fixed
  // when a send is repeated, whatever its arrival time.
  const Time t1 = now - minutes{5}, t2 = now - minutes{3};
  EXPECT_EQ(this->send(p, 10, t1, now), RKind::Applied);
  // The reply was lost and the game sends it again, later.
  EXPECT_EQ(this->send(p, 10, t1, now + minutes{1}), RKind::Duplicate);
  EXPECT_EQ(this->send(p, 7, t2, now), RKind::Applied);
  // The first send is still recognised after another one has been counted, so the store remembers
  // more than the latest play time.
  EXPECT_EQ(this->send(p, 10, t1, now), RKind::Duplicate);  // not only the last one
  EXPECT_EQ(this->total(RankingPeriod::Today, p, now), 17);

  // Two copies in flight at once: one counts.
  const Time t3 = now - minutes{1};
  // The callbacks hold these promises by reference; waiting on both futures below keeps them alive
  // until both callbacks have set them.
  std::promise<RKind> a, b;
  this->store->addRankingScoreAsync({p, 5, t3, now}, [&](auto r, auto) { a.set_value(r.kind); });
  this->store->addRankingScoreAsync({p, 5, t3, now}, [&](auto r, auto) { b.set_value(r.kind); });
  std::vector<RKind> kinds = {a.get_future().get(), b.get_future().get()};
  // Which copy wins is open, so the two answers are sorted before the comparison. That relies on
  // Applied standing before Duplicate in the enum.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<RKind>{RKind::Applied, RKind::Duplicate}));
  // 10 + 7 + 5, with the second copy of the 5 left out.
  EXPECT_EQ(this->total(RankingPeriod::Today, p, now), 22);

  // The rule holds across a restart.
  this->reopen();
  // What was already counted has to be stored with the totals; kept only in memory, this send
  // would count again and give 29.
  EXPECT_EQ(this->send(p, 7, t2, now), RKind::Duplicate);
  EXPECT_EQ(this->total(RankingPeriod::ThisWeek, p, now), 22);
}

TYPED_TEST(StoreTest, ClosedBoardsGiveTheirPointsToTheCurrentBoardOfTheirKind) {
  // Wednesday 3 April 2024, noon: shown are 2 and 3 April, the weeks of 25 March and
  // 1 April, March and April.
  const Time now = utc(2024, 4, 3, 12);
  struct Case {
    const char* what;
    Time playTime;
    // Within each pair, day, week and month, exactly one column is 1: a send counts once per kind
    // of board. Monday at 09:00 shows the rule: its day is no longer shown, so the point goes to
    // today, while its week and month are still open and keep it.
    std::int64_t today, yesterday, thisWeek, lastWeek, thisMonth, lastMonth;
  } cases[] = {
      {"today", utc(2024, 4, 3, 8), 1, 0, 1, 0, 1, 0},
      {"yesterday", utc(2024, 4, 2, 23), 0, 1, 1, 0, 1, 0},
      {"Monday: day closed", utc(2024, 4, 1, 9), 1, 0, 1, 0, 1, 0},
      {"Sunday before: day closed, last week", utc(2024, 3, 31, 9), 1, 0, 0, 1, 0, 1},
      {"before last week, in last month", utc(2024, 3, 20), 1, 0, 1, 0, 0, 1},
      {"older than every board", utc(2024, 2, 20), 1, 0, 1, 0, 1, 0},
      {"ahead of now: counts as now", utc(2024, 4, 5), 1, 0, 1, 0, 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new player for each case, so the expected values are this one send's effect alone.
    auto p = this->player("C" + std::to_string(n++));
    ASSERT_EQ(this->send(p, 1, c.playTime, now), RKind::Applied) << c.what;
    EXPECT_EQ(this->total(RankingPeriod::Today, p, now), c.today) << c.what;
    EXPECT_EQ(this->total(RankingPeriod::Yesterday, p, now), c.yesterday) << c.what;
    EXPECT_EQ(this->total(RankingPeriod::ThisWeek, p, now), c.thisWeek) << c.what;
    EXPECT_EQ(this->total(RankingPeriod::LastWeek, p, now), c.lastWeek) << c.what;
    EXPECT_EQ(this->total(RankingPeriod::ThisMonth, p, now), c.thisMonth) << c.what;
    EXPECT_EQ(this->total(RankingPeriod::LastMonth, p, now), c.lastMonth) << c.what;
  }
  // A closed board never changes.
  auto q = this->player("Closed");
  ASSERT_EQ(this->send(q, 4, utc(2024, 2, 20)), RKind::Applied);  // arrived back then
  // Played in February but arriving in April, it goes to the current boards instead of the closed
  // ones.
  ASSERT_EQ(this->send(q, 2, utc(2024, 2, 21), now), RKind::Applied);
  // Asked as of 22 February, so February is this month: it still has the 4 and not 6.
  EXPECT_EQ(this->total(RankingPeriod::ThisMonth, q, utc(2024, 2, 22)), 4);
}

TYPED_TEST(StoreTest, ACrashAfterTheCommitsLosesNothingAndReplaysOnce) {
  // Nothing is written back on its own; the close is a crash; the log is never trimmed,
  // so the rows the first flush wrote back are still in it when the next store opens.
  tvs::StoreOptions crashy;
  // Longer than the test runs, so rows reach the tables only through the explicit flush() below.
  crashy.writeBackEvery = hours{24};
  crashy.crashOnClose = true;
  crashy.keepLog = true;
  auto w = this->hotWrites(crashy);
  w.first(*this->store);
  // From here the first round is both in the tables and in the kept log, while the second is in
  // the log alone. Replay has to tell them apart: applying the first again would give p 72 instead
  // of 42, and 65 instead of 25 in the event.
  this->store->flush();
  w.second(*this->store);
  w.expectBoth(*this->store, "before the crash");
  // Closes with crashOnClose set, so nothing of the second round is written back on the way out.
  this->store.reset();

  this->reopen();
  w.expectBoth(*this->store, "replayed");
  // The store before this one replayed the log and closed normally; opening once more must find
  // nothing left to count twice.
  this->reopen();
  w.expectBoth(*this->store, "opened again");
  // A rebuild reloads the boards from the stored totals, which shows that the replayed round has
  // reached them and not just memory.
  EXPECT_GE(this->store->rebuildLeaderboards(w.now), 0);
  w.expectBoth(*this->store, "rebuilt from the tables");

  // A crash before any write-back at all.
  this->reopen(crashy);
  // Created and scored with no flush before the crash, so the player, the total and the memory of
  // the send must all survive without one.
  auto r = this->player("Late");
  ASSERT_EQ(this->send(r, 9, w.now - minutes{1}, w.now), RKind::Applied);
  this->store.reset();
  this->reopen();
  EXPECT_EQ(this->total(RankingPeriod::Today, r, w.now), 9);
  EXPECT_EQ(this->send(r, 9, w.now - minutes{1}, w.now), RKind::Duplicate);
  // The second crash and replay leave the earlier players' totals alone.
  EXPECT_EQ(this->total(RankingPeriod::Today, w.p, w.now), 42);
}

TYPED_TEST(StoreTest, ReadsSeeAcknowledgedWritesBeforeTheyAreWrittenBack) {
  tvs::StoreOptions slow;
  // With no write-back during the test, the checks that follow can pass only if reads take in what
  // is not yet in the tables.
  slow.writeBackEvery = hours{24};
  auto w = this->hotWrites(slow);
  w.first(*this->store);
  w.second(*this->store);
  w.expectBoth(*this->store, "from memory");

  // Beside it, a second process's store (an admin command) sees the player's fields
  // from the log; what needs the hot state is refused there.
  auto beside = this->open();
  ASSERT_TRUE(beside);
  auto player = beside->getPlayer(w.p);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->fields.name, "Second");
  EXPECT_TRUE(beside->verifyCredential(w.p, "cred-Hot"));
  EXPECT_TRUE(beside->getEvent(w.e));
  // A store opened beside the one in charge cannot know its totals held in memory, so these calls
  // throw StoreError instead of giving an old answer or counting a send on its own.
  EXPECT_THROW(beside->ranking(RankingPeriod::Today, w.p, w.now), tvs::StoreError);
  EXPECT_THROW(beside->rebuildLeaderboards(w.now), tvs::StoreError);
  EXPECT_THROW(beside->addRankingScore({w.p, 1, w.now, w.now}), tvs::StoreError);
  // Closed before the last check, to show that the second store's coming and going leaves the
  // first one's state whole.
  beside.reset();
  w.expectBoth(*this->store, "after the admin");
}

// Holds each commit until the test lets it go, or fails it.
struct CommitGate {
  std::mutex m;
  std::condition_variable cv;
  // `waiting` is true while a commit is held, `open` lets commits pass and stays set until
  // close(), and `fail` makes one commit throw. All are guarded by `m`.
  bool waiting = false, open = false, fail = false;
  // Called by the store just before it commits. It reports its arrival, then blocks until the gate
  // is open; the condition is tested under the lock, so a release() that comes first is not
  // missed.
  void enter() {
    std::unique_lock lock(m);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    waiting = false;
    if (fail) {
      // Cleared before throwing, so one release(true) fails a single commit and the ones after it
      // go through.
      fail = false;
      throw tvs::StoreError("disk on fire");
    }
  }
  // Returns once a commit is held. The gate has to be closed beforehand: through an open gate
  // enter() passes without giving up the lock, so `waiting` would not be seen and this would block
  // for good.
  void awaitWriter() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waiting; });
  }
  // Leaves the gate open, which the later synchronous send and the closing of the store depend on;
  // with a closed gate they would hang.
  void release(bool failIt) {
    std::lock_guard lock(m);
    fail = failIt;
    open = true;
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(m);
    open = false;
  }
};

TYPED_TEST(StoreTest, AnAsyncWriteCompletesOnceAfterItsCommitAlsoWhenTheBatchFails) {
  auto p = this->player("Async");
  // Shared with the hook, since the store is a member of the fixture and can outlive this local.
  auto gate = std::make_shared<CommitGate>();
  tvs::StoreOptions gated;
  gated.beforeCommit = [gate] { gate->enter(); };
  this->reopen(gated);
  const Time now = utc(2024, 4, 3, 12);

  struct Calls {
    // Counts every call of the callback, while only the first one sets the promise: a second
    // set_value would throw, and the count is what reveals a repeated call.
    std::atomic<int> n{0};
    std::promise<std::pair<RKind, bool>> first;
  };
  Calls committed, failed;
  // The first round's commit succeeds, the second's fails; both go through the same steps.
  for (Calls* calls : {&committed, &failed}) {
    const bool failIt = calls == &failed;
    const std::int64_t before = this->total(RankingPeriod::Today, p, now);
    gate->close();
    // The rounds use play times two minutes and one minute before `now`, so the second is not a
    // duplicate of the first.
    this->store->addRankingScoreAsync({p, 8, now - minutes{failIt ? 1 : 2}, now},
                                      [calls](auto r, auto error) {
                                        if (calls->n++ == 0) {
                                          calls->first.set_value({r.kind, error != nullptr});
                                        }
                                      });
    gate->awaitWriter();
    // The commit is held at this point, so neither the callback nor the total may show the write
    // yet. `before` is 0 in the first round and 8 in the second.
    EXPECT_EQ(calls->n, 0) << "completed before its commit";
    EXPECT_EQ(this->total(RankingPeriod::Today, p, now), before) << "applied before its commit";
    gate->release(failIt);
    // Waits for the callback. It reports the failure as an error and not as a kind, so the kind is
    // compared only for the write that was committed.
    auto [kind, error] = calls->first.get_future().get();
    EXPECT_EQ(error, failIt);
    if (!failIt) {
      EXPECT_EQ(kind, RKind::Applied);
    }
    // The same 8 in both rounds: first 0 + 8, then 8 with nothing added by the failed write.
    EXPECT_EQ(this->total(RankingPeriod::Today, p, now), 8);
  }
  // The failed one was never counted: sent again, it counts.
  EXPECT_EQ(this->send(p, 8, now - minutes{1}, now), RKind::Applied);
  // The failed send was not remembered as counted, so the same play time is accepted now and gives
  // 8 + 8.
  EXPECT_EQ(this->total(RankingPeriod::Today, p, now), 16);
  this->store.reset();  // every queued write has completed once the store is closed
  // Counted only after the close, when no callback can still be on its way, so a late second call
  // would be caught.
  EXPECT_EQ(committed.n, 1);
  EXPECT_EQ(failed.n, 1);
  this->reopen();
  // The failed batch left nothing that the next open could replay: 24 would mean that it did.
  EXPECT_EQ(this->total(RankingPeriod::Today, p, now), 16);
}

TYPED_TEST(StoreTest, ARankingsTopRowsFollowTheirPlayersAndKeepTheirVersion) {
  const Time now = utc(2024, 4, 3, 12);
  auto a = this->player("A", 1), b = this->player("B", 2), c = this->player("C", 3);
  ASSERT_EQ(this->send(a, 30, now - minutes{3}, now), RKind::Applied);
  ASSERT_EQ(this->send(b, 20, now - minutes{3}, now), RKind::Applied);
  auto& s = *this->store;
  auto first = s.ranking(RankingPeriod::Today, a, now);
  EXPECT_NE(first.rowsVersion, 0u);
  // The version belongs to the rows, not to the asking player, so another asker sees the same one.
  EXPECT_EQ(s.ranking(RankingPeriod::Today, b, now).rowsVersion, first.rowsVersion);
  // A player outside the rows changes nothing in them.
  ASSERT_TRUE(s.updatePlayer(c, HotWrites::fields("C2", 9), now));
  // C has no score yet and so no row; its new name leaves the version as it was.
  EXPECT_EQ(s.ranking(RankingPeriod::Today, a, now).rowsVersion, first.rowsVersion);
  // A shown player's new name and level do.
  ASSERT_TRUE(s.updatePlayer(b, HotWrites::fields("B2", 7), now));
  auto renamed = s.ranking(RankingPeriod::Today, a, now);
  // Name and level are part of the rows, so a caller who kept the old ones must be able to tell
  // that they have changed, though no score moved.
  EXPECT_NE(renamed.rowsVersion, first.rowsVersion);
  ASSERT_EQ(renamed.rows.size(), 2u);
  EXPECT_EQ(renamed.rows[1].name, "B2");
  EXPECT_EQ(renamed.rows[1].level, 7);
  EXPECT_EQ(renamed.rows[1].ball, 2);
  // So does a new order.
  ASSERT_EQ(this->send(c, 25, now - minutes{2}, now), RKind::Applied);
  // 25 lies between A's 30 and B's 20, so C takes the second row and B moves to the third.
  auto reordered = s.ranking(RankingPeriod::Today, c, now);
  EXPECT_NE(reordered.rowsVersion, renamed.rowsVersion);
  ASSERT_EQ(reordered.rows.size(), 3u);
  EXPECT_EQ(reordered.rows[1].userId, c);
  // The name comes from the update made while C was not on the board; it must not be the one C was
  // created with.
  EXPECT_EQ(reordered.rows[1].name, "C2");
  EXPECT_EQ(reordered.playerRank, 2);
}

TYPED_TEST(StoreTest, RankingRowsAreCopiedOnlyWhenTheCallerDoesNotHoldTheirVersion) {
  const Time now = utc(2024, 4, 3, 12);
  auto a = this->player("A"), b = this->player("B");
  ASSERT_EQ(this->send(a, 30, now - minutes{3}, now), RKind::Applied);
  auto& s = *this->store;
  // Asked for B, who has no score: the rows hold A alone and give the version that is used from
  // here on.
  auto first = s.ranking(RankingPeriod::Today, b, now);
  ASSERT_EQ(first.rows.size(), 1u);
  // The caller names the version it already holds and gets no rows back, but its own place and
  // score are filled in all the same.
  auto known = s.ranking(RankingPeriod::Today, a, now, first.rowsVersion);
  EXPECT_TRUE(known.rows.empty());
  EXPECT_EQ(known.rowsVersion, first.rowsVersion);
  EXPECT_EQ(known.playerRank, 1);
  EXPECT_EQ(known.playerScore, 30);
  // A version that is not the current one, even a higher one, brings the rows: the test is for
  // equality, not for age.
  EXPECT_EQ(s.ranking(RankingPeriod::Today, a, now, first.rowsVersion + 999).rows.size(), 1u);
  // New rows: copied, under a new version, though the caller named the old one.
  ASSERT_EQ(this->send(b, 50, now - minutes{2}, now), RKind::Applied);
  // B's 50 has moved A to place 2. The old version no longer matches, so both rows are sent.
  auto moved = s.ranking(RankingPeriod::Today, a, now, first.rowsVersion);
  EXPECT_NE(moved.rowsVersion, first.rowsVersion);
  ASSERT_EQ(moved.rows.size(), 2u);
  EXPECT_EQ(moved.rows[0].userId, b);
  EXPECT_EQ(moved.playerRank, 2);
  // Another board's rows are never named by this one's version.
  EXPECT_EQ(s.ranking(RankingPeriod::ThisWeek, a, now, moved.rowsVersion).rows.size(), 2u);
}

// Memory trusts the event row for the whole test: answers never depend on its speed.
inline tvs::StoreOptions trustingEvents() {
  tvs::StoreOptions o;
  o.eventTrusted = hours{24 * 365};
  return o;
}

TYPED_TEST(StoreTest, AnEventLeaderboardFromMemoryAgreesWithTheTables) {
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  // Has to come before the reference below is taken, since a reopen destroys the store it would
  // refer to.
  this->reopen(trustingEvents());
  auto& s = *this->store;
  const Time now = utc(2024, 4, 3, 12);
  // Many more than the 100 rows, so most places checked below come from the places held in memory
  // and not from the rows.
  constexpr std::int64_t kPlayers = 3000;
  const tvs::PlayerId first = s.seedPlayers({kPlayers, "bench-secret", e, now}).firstId;
  const tvs::PlayerId unscored = this->player("None");
  // heldEventLeaderboard answers from memory or not at all: without a loaded snapshot it gives
  // nothing, and the caller has to go through eventLeaderboard.
  EXPECT_FALSE(s.heldEventLeaderboard(e, first, now));  // no snapshot read yet
  auto lb = s.eventLeaderboard(e, first, now);
  ASSERT_TRUE(lb);
  // 12:05 is in the same clock hour as the build, so the snapshot just read is still good.
  auto held = s.heldEventLeaderboard(e, first, now + minutes{5});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->rowsVersion, lb->rowsVersion);
  EXPECT_EQ(held->rows.size(), 100u);
  EXPECT_EQ(held->playerRank, lb->playerRank);
  EXPECT_EQ(held->playerScore, lb->playerScore);

  // The final standings: memory against the ranks pastResult reads from the table.
  const Time after = utc(2024, 4, 10, 1);
  // An hour past the end, so this read makes the final build, under a new version. pastResult then
  // reads the same standings, which gives the places in memory something to be compared with.
  auto last = s.eventLeaderboard(e, first, after);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->builtAt, after);
  EXPECT_NE(last->rowsVersion, lb->rowsVersion);
  ASSERT_EQ(last->rows.size(), 100u);
  // Every seventh of the 3000 players, which covers the whole range of ids with 429 checks on each
  // side.
  for (tvs::PlayerId id = first; id < first + kPlayers; id += 7) {
    auto mem = s.heldEventLeaderboard(e, id, after, last->rowsVersion);
    ASSERT_TRUE(mem) << id;
    // The current version is passed in, so no rows are copied for any of these reads.
    EXPECT_TRUE(mem->rows.empty());
    auto table = s.pastResult(e, id, after);
    ASSERT_TRUE(table);
    EXPECT_GT(mem->playerRank, 0) << id;
    EXPECT_EQ(mem->playerRank, table->rank) << id;
    EXPECT_EQ(mem->playerScore, table->score) << id;
  }
  for (const auto& row : last->rows) {
    auto table = s.pastResult(e, row.userId, after);
    EXPECT_EQ(row.rank, table->rank) << row.userId;
    EXPECT_EQ(row.score, table->score) << row.userId;
    // Seeded players are named by their position in the block, counted from 1: the one with
    // firstId is "Player 1".
    EXPECT_EQ(row.name, "Player " + std::to_string(row.userId - first + 1));
  }
  // A player without a score in the event is answered from memory as well, with place 0.
  EXPECT_EQ(s.heldEventLeaderboard(e, unscored, after)->playerRank, 0);

  // Opened again, the store loads the same board from the tables.
  const tvs::PlayerId asker = last->rows[37].userId;
  // `s` refers to the store closed here and must not be used from this line on.
  this->reopen(trustingEvents());
  auto again = this->store->eventLeaderboard(e, asker, after);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->builtAt, after);
  EXPECT_EQ(again->playerRank, last->rows[37].rank);
  ASSERT_EQ(again->rows.size(), last->rows.size());
  for (std::size_t i = 0; i < again->rows.size(); ++i) {
    EXPECT_EQ(again->rows[i].userId, last->rows[i].userId);
    EXPECT_EQ(again->rows[i].rank, last->rows[i].rank);
    EXPECT_EQ(again->rows[i].name, last->rows[i].name);
  }
}

TYPED_TEST(StoreTest, AHeldEventLeaderboardAnswersUntilItsSnapshotIsStale) {
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  auto a = this->player("A"), b = this->player("B");
  // The reopen must come before `s` is bound, and it leaves the new store with no snapshot in
  // memory.
  this->reopen(trustingEvents());
  auto& s = *this->store;
  this->score(e, a, 50);
  this->score(e, b, 80);
  const Time t = utc(2024, 4, 2, 10, 5);
  EXPECT_FALSE(s.heldEventLeaderboard(e, a, t));
  auto lb = s.eventLeaderboard(e, a, t);
  ASSERT_TRUE(lb);
  EXPECT_EQ(lb->builtAt, t);
  EXPECT_EQ(lb->playerRank, 2);

  // Within the hour: the snapshot's place, the live score, no rows for a known version.
  this->score(e, a, 100, "room-2");
  // A now has 150 against B's 80, but the place is still the 2 of the 10:05 build. The version
  // passed in is the current one, so the rows stay empty.
  auto held = s.heldEventLeaderboard(e, a, utc(2024, 4, 2, 10, 59, 59), lb->rowsVersion);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->rows.empty());
  EXPECT_EQ(held->rowsVersion, lb->rowsVersion);
  EXPECT_EQ(held->builtAt, t);
  EXPECT_EQ(held->playerRank, 2);
  EXPECT_EQ(held->playerScore, 150);

  // A new clock hour: memory cannot answer; one read rebuilds, the others reuse it.
  const Time next = utc(2024, 4, 2, 11, 0, 1);
  EXPECT_FALSE(s.heldEventLeaderboard(e, a, next));
  // The version known to the caller belongs to the 10:05 rows, so the rebuilt rows are sent in
  // full. A leads with 150.
  auto rebuilt = s.eventLeaderboard(e, a, next, lb->rowsVersion);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->builtAt, next);
  EXPECT_NE(rebuilt->rowsVersion, lb->rowsVersion);
  ASSERT_EQ(rebuilt->rows.size(), 2u);
  EXPECT_EQ(rebuilt->rows[0].userId, a);
  EXPECT_EQ(rebuilt->playerRank, 1);
  this->score(e, b, 500, "room-3");
  // Both times are in the hour of the new build. B's total is already 80 + 500 = 580, yet its
  // place is still 2, so neither way of reading has rebuilt the board.
  for (Time later : {utc(2024, 4, 2, 11, 20), utc(2024, 4, 2, 11, 59, 59)}) {
    auto same = s.eventLeaderboard(e, b, later);
    EXPECT_EQ(same->builtAt, next);
    EXPECT_EQ(same->rowsVersion, rebuilt->rowsVersion);
    EXPECT_EQ(same->playerRank, 2);
    EXPECT_EQ(same->playerScore, 580);
    EXPECT_EQ(s.heldEventLeaderboard(e, b, later)->builtAt, next);
  }

  // An end made here reaches memory at once: the final build follows.
  ASSERT_TRUE(s.endEvent(e, utc(2024, 4, 2, 11, 30)));
  const Time ended = utc(2024, 4, 2, 11, 40);
  // The last build is from this very clock hour, but it was made before the new end at 11:30, so
  // memory must not offer it as final.
  EXPECT_FALSE(s.heldEventLeaderboard(e, a, ended));
  auto closing = s.eventLeaderboard(e, a, ended);
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->builtAt, ended);
  // The closing build takes in the 500 that the hour's snapshot had left out: B has 580, A 150.
  EXPECT_EQ(closing->rows[0].userId, b);
  // Nine days later the hourly rule no longer applies: the final snapshot stays good.
  EXPECT_EQ(s.heldEventLeaderboard(e, a, utc(2024, 4, 20))->builtAt, ended);  // final: kept
  EXPECT_FALSE(s.eventLeaderboard(e + 99, a, ended));
  EXPECT_FALSE(s.heldEventLeaderboard(e + 99, a, ended));
}

// Places held in memory, for players numbered densely (with a gap) and sparsely.
TYPED_TEST(StoreTest, HeldPlacesCoverDenseAndSparsePlayerIds) {
  std::vector<tvs::PlayerId> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(this->player("P" + std::to_string(i)));
  this->reopen(trustingEvents());
  // Numbers are positions in `ids`. In the first case the scorers lie close together with one
  // player left out between them; in the second they are spread over the whole range. Both include
  // players past or between the scorers, who must get 0.
  const std::vector<std::size_t> cases[] = {{0, 1, 3}, {0, 4, 8}};  // who scores, lowest first
  const Time now = utc(2024, 4, 2, 10);
  for (const auto& scored : cases) {
    // An event for each case, so the scores of the first do not count in the second.
    auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
    for (std::size_t k = 0; k < scored.size(); ++k) {
      this->score(e, ids[scored[k]], 10 * static_cast<std::int64_t>(k + 1));
    }
    // Loads the snapshot; without this read the calls below would have nothing to answer from.
    ASSERT_TRUE(this->store->eventLeaderboard(e, ids[0], now));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto held = this->store->heldEventLeaderboard(e, ids[i], now + minutes{1});
      ASSERT_TRUE(held);
      auto at = std::find(scored.begin(), scored.end(), i);
      // Scores rise along the list, so the place is the distance to its end: in {0, 4, 8} player 4
      // has 20 points and is 3 - 1 = 2nd, and player 8 is first.
      const auto want = at == scored.end() ? 0 : scored.end() - at;
      EXPECT_EQ(held->playerRank, want) << "player " << i << " of " << scored.size();
    }
  }
}

TYPED_TEST(StoreTest, AServerOpenLoadsTheCredentialsAndTheCurrentSnapshots) {
  auto a = this->player("A"), b = this->player("B");
  // Shown now, so that the open (at the real time) finds it on display.
  const Time now = floor<seconds>(system_clock::now());
  // Play began an hour ago and display a day before that, so the event is on display at the real
  // time, the one the open goes by.
  auto e = this->event(now - hours{1}, now + hours{24});
  // Written directly, because the score() helper stamps April 2024, which does not fit an event
  // around the present.
  this->store->addEventScore({e, b, "r", "RESULT", 7}, now);
  // Builds the snapshot that the next open is to load; its build time is compared at the end.
  auto built = this->store->eventLeaderboard(e, b, now);
  ASSERT_TRUE(built);
  tvs::StoreOptions o = trustingEvents();
  o.loadAtOpen = true;
  this->reopen(o);
  auto& s = *this->store;
  // Right and wrong credentials are both tried: a credential loaded at the open must be as strict
  // as one that is looked up.
  EXPECT_TRUE(s.verifyCredential(a, "cred-A"));
  EXPECT_FALSE(s.verifyCredential(a, "cred-B"));
  EXPECT_TRUE(s.verifyCredential(b, "cred-B"));
  EXPECT_FALSE(s.verifyCredential(b + 9, "cred-B"));
  // Answered from memory with no read before (unless the clock hour turned before the
  // open, which loads only a current snapshot).
  if (floor<hours>(system_clock::now()) == floor<hours>(now)) {
    // No eventLeaderboard call comes first, unlike in the other tests, so an answer here shows
    // that the open itself loaded the snapshot.
    auto held = s.heldEventLeaderboard(e, b, now);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->builtAt, built->builtAt);
    EXPECT_EQ(held->playerRank, 1);
    EXPECT_EQ(held->playerScore, 7);
  }
}

TYPED_TEST(StoreTest, AnEventRowNoLongerTrustedIsReadAgainBeforeMemoryAnswers) {
  auto e = this->event(utc(2024, 4, 1), utc(2024, 4, 10));
  auto a = this->player("A");
  tvs::StoreOptions o;
  // An event row read from the tables is out of date at once, so memory may not answer even with a
  // snapshot of the right hour at hand.
  o.eventTrusted = milliseconds{0};
  this->reopen(o);
  auto& s = *this->store;
  this->score(e, a, 50);
  const Time t = utc(2024, 4, 2, 10, 5);
  ASSERT_TRUE(s.eventLeaderboard(e, a, t));
  // Repeated because the full read must not make the row trusted: memory refuses again in the next
  // round. The reads go up to 10:07, within the hour of the build, and a rebuild would show there
  // as 10:06 or 10:07 in builtAt.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(s.heldEventLeaderboard(e, a, t));
    auto lb = s.eventLeaderboard(e, a, t + minutes{i});
    ASSERT_TRUE(lb);
    EXPECT_EQ(lb->builtAt, t);  // read again, not rebuilt
    EXPECT_EQ(lb->playerRank, 1);
  }
}

}  // namespace
