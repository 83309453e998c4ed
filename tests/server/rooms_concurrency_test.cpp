// Many clients race creates and joins, random and named, over real sockets
// against a server on several threads: no room ever holds more players than
// its seats and no name ever names two rooms, whatever the interleaving. The
// outcomes vary from run to run; the invariants may not. Prints the table of
// attempts and outcomes.
#include <atomic>
#include <cstdio>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "server/rooms/room_service.hpp"
#include "tests/server/rooms_client.hpp"

namespace {

using namespace roomtest;

constexpr int kClients = 32;
constexpr int kRounds = 25;
const char* const kNames[] = {"n0", "n1", "n2", "n3"};

class Tally {
 public:
  void add(const std::string& op, const std::string& outcome) {
    std::lock_guard lock(mutex_);
    ++counts_[{op, outcome}];
  }
  int count(const std::string& op, const std::string& outcome) {
    std::lock_guard lock(mutex_);
    return counts_[{op, outcome}];
  }
  void print() {
    std::lock_guard lock(mutex_);
    std::printf("%-22s %-10s %8s\n", "attempt", "outcome", "count");
    for (const auto& [key, n] : counts_)
      std::printf("%-22s %-10s %8d\n", key.first.c_str(), key.second.c_str(), n);
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, int> counts_;
};

// One client's view of its room: the players it knows of, never more than the seats.
struct Seat {
  Client& client;
  int players = 0;
  int maxSeen = 0;

  // Handles what arrives until `done` says the awaited message came; returns it.
  template <class Done>
  wire::ServerMessage until(Done done) {
    for (;;) {
      auto m = client.next();
      if (!m) {
        ADD_FAILURE() << "disconnected";
        return wire::Left{};
      }
      if (auto* j = std::get_if<wire::Joined>(&*m)) players = int(j->players.size());
      if (std::holds_alternative<wire::PlayerEntered>(*m)) ++players;
      if (std::holds_alternative<wire::PlayerLeft>(*m)) --players;
      maxSeen = std::max(maxSeen, players);
      if (done(*m)) return std::move(*m);
    }
  }
  // The answer to a join or a create: Joined, or Failed.
  wire::ServerMessage answer() {
    return until([](const wire::ServerMessage& m) {
      return std::holds_alternative<wire::Joined>(m) || std::holds_alternative<wire::Failed>(m);
    });
  }
};

std::string outcome(const wire::ServerMessage& m) {
  if (auto* f = std::get_if<wire::Failed>(&m)) return f->cause;
  return name(m);
}

// A create answers Created, then Joined: the table says Created.
std::string createOutcome(const wire::ServerMessage& m) {
  return std::holds_alternative<wire::Joined>(m) ? "Created" : outcome(m);
}

TEST(RoomRaces, NoRoomOverFullAndNoNameTwice) {
  tvs::rooms::RoomSettings settings;
  settings.messageRate = 0;
  tvs::rooms::LocalRoomServer server(settings, 4);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    clients.back()->hello("p" + std::to_string(i));
  }

  // The directory as the server sees it, sampled while the clients race.
  std::atomic<bool> racing{true};
  std::atomic<int> samples{0}, overFull{0}, sameName{0};
  std::thread sampler([&] {
    while (racing.load()) {
      auto snap = server.service().snapshot();
      for (std::size_t i = 0; i < snap.rooms.size(); ++i) {
        const auto& r = snap.rooms[i];
        if (int(r.players.size()) > r.maxPlayers) ++overFull;
        if (i > 0 && r.ns == snap.rooms[i - 1].ns && r.name == snap.rooms[i - 1].name) ++sameName;
      }
      ++samples;
    }
  });

  Tally tally;
  std::latch createTogether(kClients), joinTogether(kClients), mixTogether(kClients);
  std::atomic<int> maxSeen{0};
  auto play = [&](int index) {
    Client& c = *clients[index];
    Seat seat{c};
    // Everyone creates one name at once, then everyone joins it at once.
    createTogether.arrive_and_wait();
    c.send(wire::CreateRoom{"same", 2, true, {}});
    auto created = seat.answer();
    tally.add("CreateRoom same", createOutcome(created));
    bool inside = std::holds_alternative<wire::Joined>(created);
    joinTogether.arrive_and_wait();
    if (!inside) {
      c.send(wire::JoinRoom{"same"});
      auto joined = seat.answer();
      tally.add("JoinRoom same", outcome(joined));
      inside = std::holds_alternative<wire::Joined>(joined);
    }
    mixTogether.arrive_and_wait();  // nobody leaves before every join is answered
    if (inside) {
      c.send(wire::Leave{});
      seat.until([](const auto& m) { return std::holds_alternative<wire::Left>(m); });
    }

    std::mt19937 random(1234 + index);
    for (int round = 0; round < kRounds; ++round) {
      const std::string room = kNames[random() % std::size(kNames)];
      wire::ServerMessage got;
      std::string op;
      switch (random() % 3) {
        case 0:
          op = "JoinRandom";
          c.send(wire::JoinRandom{});
          got = seat.answer();
          if (outcome(got) == wire::cause::kNoMatch) {
            tally.add(op, outcome(got));
            op = "CreateRoom unnamed";
            c.send(wire::CreateRoom{"", 2, true, {}});
            got = seat.answer();
          }
          break;
        case 1:
          op = "CreateRoom named";
          c.send(wire::CreateRoom{room, 2, random() % 2 == 0, {}});
          got = seat.answer();
          break;
        default:
          op = "JoinRoom";
          c.send(wire::JoinRoom{room});
          got = seat.answer();
      }
      tally.add(op, op.starts_with("CreateRoom") ? createOutcome(got) : outcome(got));
      if (!std::holds_alternative<wire::Joined>(got)) continue;
      // Stay a little: a few calls, each waited for; sometimes close the room.
      for (int calls = int(random() % 4); calls > 0; --calls) {
        c.rpc("PutBallRPC", {round});
        seat.until([&](const auto& m) {
          auto* e = std::get_if<wire::RpcEvent>(&m);
          return e && e->sender == c.actor();
        });
      }
      if (random() % 4 == 0) {
        c.send(wire::SetRoom{false, {}});
        seat.until([](const auto& m) { return std::holds_alternative<wire::RoomChanged>(m); });
      }
      c.send(wire::Leave{});
      seat.until([](const auto& m) { return std::holds_alternative<wire::Left>(m); });
    }
    int seen = maxSeen.load();
    while (seat.maxSeen > seen && !maxSeen.compare_exchange_weak(seen, seat.maxSeen)) {
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) threads.emplace_back(play, i);
  for (auto& t : threads) t.join();
  racing.store(false);
  sampler.join();

  tally.print();
  std::printf("snapshots %d, over-full %d, duplicate names %d, most players seen in a room %d\n",
              samples.load(), overFull.load(), sameName.load(), maxSeen.load());
  EXPECT_EQ(tally.count("CreateRoom same", "Created"), 1);
  EXPECT_EQ(tally.count("CreateRoom same", wire::cause::kNameTaken), kClients - 1);
  EXPECT_EQ(tally.count("JoinRoom same", "Joined"), 1);
  EXPECT_EQ(tally.count("JoinRoom same", wire::cause::kFull), kClients - 2);
  EXPECT_LE(maxSeen.load(), wire::kMaxPlayers);
  EXPECT_EQ(overFull.load(), 0);
  EXPECT_EQ(sameName.load(), 0);
  EXPECT_TRUE(server.service().snapshot().rooms.empty());  // all left, all deleted
}

}  // namespace
