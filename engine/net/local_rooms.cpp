// The in-process room service and its clients (see local_rooms.hpp).
#include "engine/net/local_rooms.hpp"

#include <algorithm>
#include <map>

#include "engine/core/log.hpp"

namespace tv {

namespace rooms = tvp::rooms;

// Keeps the connections and rooms of the in-process service and answers each request
// synchronously. A client registers through hello() and gets an actor number, which its later
// requests pass to handle(). Replies and events are only queued on the clients, so no listener
// runs while the hub changes its state. Clients share this state with the hub through a
// shared_ptr, while connections point back at their clients with raw pointers; a client must
// therefore end its connection before it is destroyed.
struct LocalRoomHub::State {
  // One greeted connection. client is not owned.
  struct Conn {
    LocalRoomClient* client = nullptr;
    std::string appVersion;
    std::string region;
    std::string nickname;
    RoomProps props;
    std::string room;  // "" : in none
  };
  struct Room {
    std::string appVersion;
    std::string region;
    std::string name;
    int maxPlayers = rooms::kMaxPlayers;
    bool open = true;
    bool visible = true;
    RoomProps props;
    std::vector<int> actors;
    // Grows up to kMaxBufferedCalls and is replayed in this order by enter().
    std::vector<rooms::RpcEvent> calls;  // kept for later joiners, oldest first
  };

  // A map keeps references to a Conn valid while others come and go, which the methods below rely
  // on.
  std::map<int, Conn> conns;
  // Pointers and references to a Room hold only until a room is added or removed.
  std::vector<Room> rooms;  // oldest first
  // Counts up and is never reset, so a number is not given twice; 0 stands for no connection.
  int nextActor = 1;
  int nextRoomNumber = 1;
  int maxCcu = 0;
  bool connectsFail = false;
  std::string defaultRegion = "global";

  static void post(Conn& c, rooms::ServerMessage m) { c.client->queue(std::move(m)); }

  // App version and region form a namespace: rooms in different namespaces may share a name and do
  // not see each other.
  Room* findRoom(const Conn& c, const std::string& name) {
    for (auto& r : rooms)
      if (r.name == name && r.appVersion == c.appVersion && r.region == c.region) return &r;
    return nullptr;
  }
  Room* roomOf(const Conn& c) { return c.room.empty() ? nullptr : findRoom(c, c.room); }

  // Actor numbers start at 1, so the default of 0 leaves nobody out.
  void toRoom(Room& r, const rooms::ServerMessage& m, int except = 0) {
    for (int a : r.actors)
      if (a != except) post(conns.at(a), m);
  }

  rooms::PlayerInfo info(int actor) const {
    const Conn& c = conns.at(actor);
    return {.actor = actor, .nickname = c.nickname, .props = c.props};
  }

  // Returns the new actor number, or 0 when refused. A refused client has no Conn, so its answer
  // is queued on the client directly.
  int hello(LocalRoomClient* client, const rooms::Hello& h) {
    if (connectsFail) {
      client->queue(LocalRoomClient::Ended{DisconnectCause::ConnectFailed});
      return 0;
    }
    if (h.protocol != rooms::kProtocolVersion) {
      client->queue(rooms::ServerMessage{rooms::Bye{rooms::cause::kVersion}});
      return 0;
    }
    // With a limit of 2 and two connections up, 2 >= 2 refuses the third. A limit of 0 skips the
    // check.
    if (maxCcu > 0 && static_cast<int>(conns.size()) >= maxCcu) {
      client->queue(rooms::ServerMessage{rooms::Bye{rooms::cause::kMaxCcu}});
      return 0;
    }
    const int actor = nextActor++;
    Conn& c = conns[actor];
    c = {.client = client,
         .appVersion = h.appVersion,
         .region = h.region.empty() ? defaultRegion : h.region,
         .nickname = h.nickname,
         .props = h.props,
         .room = {}};
    post(c, rooms::Welcome{.actor = actor, .region = c.region});
    return actor;
  }

  // Seats the actor and tells everyone. The newcomer is added before the player list is built, so
  // it finds itself last in Joined.
  void enter(int actor, Room& r) {
    Conn& c = conns.at(actor);
    c.room = r.name;
    r.actors.push_back(actor);
    rooms::Joined joined{.room = r.name,
                         .maxPlayers = r.maxPlayers,
                         .open = r.open,
                         .visible = r.visible,
                         .props = r.props,
                         .players = {}};
    for (int a : r.actors) joined.players.push_back(info(a));
    post(c, std::move(joined));
    // The replay has to follow Joined, because a client drops calls while it has no room.
    for (const auto& call : r.calls) post(c, call);
    toRoom(r, rooms::PlayerEntered{info(actor)}, actor);
  }

  // Does nothing to the rooms when the actor is in none. cause tells the others why the player
  // went.
  void leave(int actor, const char* cause) {
    Conn& c = conns.at(actor);
    // Looked up before c.room is cleared, since roomOf() goes by that name.
    Room* r = roomOf(c);
    c.room.clear();
    if (!r) return;
    // Removed before the broadcast, so the leaver does not get its own PlayerLeft.
    std::erase(r->actors, actor);
    toRoom(*r, rooms::PlayerLeft{.actor = actor, .cause = cause});
    // A room goes with its last player, and its properties and kept calls with it. r is no longer
    // valid after this.
    if (r->actors.empty()) std::erase_if(rooms, [&](const Room& x) { return &x == r; });
  }

  // The Conn must still exist while leave() runs, so it is erased last.
  void end(int actor) {
    if (!conns.count(actor)) return;
    leave(actor, rooms::cause::kDisconnect);
    conns.erase(actor);
  }

  bool drop(int actor) {
    auto it = conns.find(actor);
    if (it == conns.end()) return false;
    // Copied out first, because end() erases the Conn that holds it.
    LocalRoomClient* client = it->second.client;
    end(actor);
    // With the number at 0, the client's later close() and send() do nothing.
    client->actor_ = 0;
    client->queue(LocalRoomClient::Ended{DisconnectCause::ConnectionLost});
    return true;
  }

  // Clients get a Bye but no PlayerLeft, since all the rooms vanish together. The counters stay,
  // so anyone who connects again gets a new number.
  void shutdown() {
    for (auto& [actor, c] : conns) {
      c.client->actor_ = 0;
      post(c, rooms::Bye{rooms::cause::kShutdown});
    }
    conns.clear();
    rooms.clear();
  }

  void handle(int actor, rooms::ClientMessage& m);
  void create(int actor, rooms::CreateRoom& m);
  void join(int actor, rooms::Op op, Room* r);
};

void LocalRoomHub::State::create(int actor, rooms::CreateRoom& m) {
  Conn& c = conns.at(actor);
  auto fail = [&](const char* cause) {
    post(c, rooms::Failed{.op = rooms::Op::CreateRoom, .cause = cause});
  };
  // Names and sizes are checked by every client before they are sent.
  if (!c.room.empty()) return fail(rooms::cause::kInRoom);
  if (m.props.size() > rooms::kMaxProps) return fail(rooms::cause::kInvalid);
  std::string name = m.name;
  if (name.empty()) {
    // The counter is shared by all namespaces and skips names in use: if somebody chose "room1"
    // while it stands at 1, the result is "room2" and the counter ends at 3.
    do name = "room" + std::to_string(nextRoomNumber++);
    while (findRoom(c, name));
  } else if (findRoom(c, name)) {
    return fail(rooms::cause::kNameTaken);
  }
  // May move every Room in memory, so the new one is reached through rooms.back() afterwards.
  rooms.push_back({.appVersion = c.appVersion,
                   .region = c.region,
                   .name = name,
                   .maxPlayers = m.maxPlayers,
                   .open = true,
                   .visible = m.visible,
                   .props = std::move(m.props),
                   .actors = {},
                   .calls = {}});
  // The creator hears Created first, then Joined from enter().
  post(c, rooms::Created{name});
  enter(actor, rooms.back());
}

// r is null when no room was found. The first reason that applies is reported, so an actor already
// seated gets kInRoom even if the target is missing or full.
void LocalRoomHub::State::join(int actor, rooms::Op op, Room* r) {
  Conn& c = conns.at(actor);
  const char* cause = nullptr;
  if (!c.room.empty())
    cause = rooms::cause::kInRoom;
  else if (!r)
    cause = op == rooms::Op::JoinRandom ? rooms::cause::kNoMatch : rooms::cause::kNotFound;
  else if (!r->open)
    cause = rooms::cause::kClosed;
  else if (static_cast<int>(r->actors.size()) >= r->maxPlayers)
    cause = rooms::cause::kFull;
  if (cause) return post(c, rooms::Failed{.op = op, .cause = cause});
  enter(actor, *r);
}

void LocalRoomHub::State::handle(int actor, rooms::ClientMessage& message) {
  Conn& c = conns.at(actor);
  Room* r = roomOf(c);
  auto failed = [&](rooms::Op op, const char* cause) {
    post(c, rooms::Failed{.op = op, .cause = cause});
  };
  if (auto* m = std::get_if<rooms::SetPlayer>(&message)) {
    // When the merge is refused, the nickname in the same message is not applied either and nobody
    // is told.
    if (!rooms::mergeProps(c.props, m->props))
      return failed(rooms::Op::SetPlayer, rooms::cause::kInvalid);
    if (m->nickname) c.nickname = *m->nickname;
    // Sent to the sender as well, as an echo. Outside a room the change is stored and shows up in
    // the next Joined.
    if (r) toRoom(*r, rooms::PlayerChanged{actor, m->nickname, m->props});
  } else if (std::holds_alternative<rooms::JoinRandom>(message)) {
    // Takes the oldest room in the namespace that is open, visible and not full; none leaves pick
    // null, which join() reports as kNoMatch.
    Room* pick = nullptr;
    if (c.room.empty())
      for (auto& x : rooms)
        if (x.appVersion == c.appVersion && x.region == c.region && x.open && x.visible &&
            static_cast<int>(x.actors.size()) < x.maxPlayers) {
          pick = &x;
          break;
        }
    join(actor, rooms::Op::JoinRandom, pick);
  } else if (auto* cr = std::get_if<rooms::CreateRoom>(&message)) {
    create(actor, *cr);
  } else if (auto* jr = std::get_if<rooms::JoinRoom>(&message)) {
    join(actor, rooms::Op::JoinRoom, findRoom(c, jr->name));
  } else if (auto* sr = std::get_if<rooms::SetRoom>(&message)) {
    if (!r) return failed(rooms::Op::SetRoom, rooms::cause::kNotInRoom);
    if (!rooms::mergeProps(r->props, sr->props))
      return failed(rooms::Op::SetRoom, rooms::cause::kInvalid);
    if (sr->open) r->open = *sr->open;
    // The setter is included: its own view changes only when this message arrives.
    toRoom(*r, rooms::RoomChanged{sr->open, sr->props});
  } else if (auto* rpc = std::get_if<rooms::Rpc>(&message)) {
    if (!r) return failed(rooms::Op::Rpc, rooms::cause::kNotInRoom);
    if (rpc->payload.size() > rooms::kMaxPayload)
      return failed(rooms::Op::Rpc, rooms::cause::kInvalid);
    // As the service does: calls beyond what a room keeps are relayed, and
    // the room, which could not replay them to a joiner, takes nobody more.
    rooms::RpcEvent event{.sender = actor, .payload = std::move(rpc->payload)};
    if (r->calls.size() < rooms::kMaxBufferedCalls)
      r->calls.push_back(event);
    else
      r->open = false;
    // The caller gets its own call back too, so all players see the calls in the same order.
    toRoom(*r, event);
  } else if (std::holds_alternative<rooms::Leave>(message)) {
    if (!r) return failed(rooms::Op::Leave, rooms::cause::kNotInRoom);
    // leave() may remove the room, so r must not be used after it; c stays valid, as the
    // connection goes on.
    leave(actor, rooms::cause::kLeave);
    post(c, rooms::Left{});
  } else {
    log::warn("rooms (local): unexpected message from player {}", actor);
  }
}

// ---- the hub ----

LocalRoomHub::LocalRoomHub() : state_(std::make_shared<State>()) {}
LocalRoomHub::~LocalRoomHub() = default;

std::unique_ptr<LocalRoomClient> LocalRoomHub::client() {
  return std::make_unique<LocalRoomClient>(state_);
}

void LocalRoomHub::setMaxCcu(int limit) {
  // A negative limit counts as none. Connections already up are kept even when they exceed a new
  // limit.
  state_->maxCcu = std::max(0, limit);
}
void LocalRoomHub::setConnectsFail(bool fail) {
  state_->connectsFail = fail;
}
void LocalRoomHub::setDefaultRegion(std::string region) {
  state_->defaultRegion = std::move(region);
}
int LocalRoomHub::connectionCount() const {
  return static_cast<int>(state_->conns.size());
}

namespace {
// Copies everything, so a view does not follow later changes in the hub.
LocalRoomView viewOf(const LocalRoomHub::State::Room& r) {
  return {.appVersion = r.appVersion,
          .region = r.region,
          .info = {.name = r.name,
                   .playerCount = static_cast<int>(r.actors.size()),
                   .maxPlayers = r.maxPlayers,
                   .open = r.open,
                   .visible = r.visible,
                   .props = r.props},
          .actors = r.actors,
          .bufferedCalls = r.calls.size()};
}
}  // namespace

std::vector<LocalRoomView> LocalRoomHub::rooms() const {
  std::vector<LocalRoomView> out;
  for (const auto& r : state_->rooms) out.push_back(viewOf(r));
  return out;
}

std::optional<LocalRoomView> LocalRoomHub::findRoom(const std::string& name) const {
  // When several namespaces have a room of this name, the oldest is returned.
  for (const auto& r : state_->rooms)
    if (r.name == name) return viewOf(r);
  return std::nullopt;
}

bool LocalRoomHub::dropConnection(int actor) {
  return state_->drop(actor);
}

void LocalRoomHub::shutdown() {
  state_->shutdown();
}

// ---- the client ----

LocalRoomClient::LocalRoomClient(std::shared_ptr<LocalRoomHub::State> hub) : hub_(std::move(hub)) {}

// Takes this client out of the hub, which would otherwise keep a pointer to a destroyed object.
LocalRoomClient::~LocalRoomClient() {
  close();
}

void LocalRoomClient::open() {
  // Stays 0 on a refusal; the reason is already queued for the next poll().
  actor_ = hub_->hello(this, hello());
}

void LocalRoomClient::send(rooms::ClientMessage message) {
  if (actor_ == 0 || !hub_->conns.count(actor_)) return;
  hub_->handle(actor_, message);
}

void LocalRoomClient::close() {
  if (actor_ == 0) return;
  // The others in the room hear PlayerLeft; this client gets nothing from the hub about its own
  // close.
  hub_->end(actor_);
  actor_ = 0;
}

}  // namespace tv
