// A room's operations, each under the room's lock from start to end.
#include "server/rooms/room.hpp"

#include <algorithm>

#include "server/rooms/room_service.hpp"

namespace tvs::rooms {

namespace wire = tvp::rooms;

bool propsFit(const wire::Props& props) {
  if (props.size() > wire::kMaxProps) return false;
  // The map and the 3 bytes of a RoomChanged without its open flag around it.
  return wire::encode(wire::ServerMessage{wire::RoomChanged{std::nullopt, props}}).size() <=
         wire::kMaxPropsBytes + 3;
}

Room::Room(RoomListing listing, wire::Props props, RoomDirectory& directory)
    : id_(listing.id),
      ns_(std::move(listing.ns)),
      name_(std::move(listing.name)),
      maxPlayers_(listing.maxPlayers),
      visible_(listing.visible),
      directory_(directory),
      open_(listing.open),
      props_(std::move(props)) {}

void Room::broadcast(const Chunk& chunk) const {
  for (const auto& m : members_) m.peer->send(chunk);
}

Room::Member* Room::find(int actor) {
  for (auto& m : members_)
    if (m.info.actor == actor) return &m;
  return nullptr;
}

std::size_t Room::enter(const std::shared_ptr<Peer>& peer) {
  std::lock_guard lock(mutex_);
  wire::PlayerInfo info{peer->actor, peer->nickname, peer->props};
  broadcast(encodeChunk(wire::PlayerEntered{info}));
  members_.push_back({peer, std::move(info)});
  wire::Joined joined{name_, maxPlayers_, open_, visible_, props_, {}};
  for (const auto& m : members_) joined.players.push_back(m.info);
  peer->send(encodeChunk(joined));
  for (const auto& call : calls_) peer->send(call);
  return calls_.size();
}

bool Room::leave(const Peer& peer, const char* cause, bool tellLeaver) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const Member& m) { return m.peer.get() == &peer; });
  if (it == members_.end()) return false;
  const int actor = it->info.actor;
  const auto leaver = it->peer;
  members_.erase(it);
  // The seat is back before anyone hears of it: whoever sees Left or
  // PlayerLeft may find the seat free, or the name, when it was the last.
  const bool last = directory_.releaseSeat(id_) == 0;
  if (tellLeaver) leaver->send(encodeChunk(wire::Left{}));
  broadcast(encodeChunk(wire::PlayerLeft{actor, cause}));
  return last;
}

void Room::playerChanged(const Peer& peer, const std::optional<std::string>& nickname,
                         const wire::Props& changed) {
  std::lock_guard lock(mutex_);
  Member* m = find(peer.actor);
  if (!m) return;
  if (nickname) m->info.nickname = *nickname;
  wire::mergeProps(m->info.props, changed);
  broadcast(encodeChunk(wire::PlayerChanged{peer.actor, nickname, changed}));
}

bool Room::setRoom(std::optional<bool> open, const wire::Props& changed) {
  std::lock_guard lock(mutex_);
  wire::Props merged = props_;
  if (!wire::mergeProps(merged, changed) || !propsFit(merged)) return false;
  props_ = std::move(merged);
  if (open && *open != open_) {
    open_ = *open;
    // Under the room's lock, so that the directory sees the room's last word.
    directory_.setOpen(id_, open_);
  }
  broadcast(encodeChunk(wire::RoomChanged{open, changed}));
  return true;
}

std::size_t Room::rpc(int sender, std::string_view payload) {
  auto chunk = std::make_shared<std::string>();
  wire::encodeRpcEvent(sender, payload, *chunk);
  std::lock_guard lock(mutex_);
  if (calls_.size() < wire::kMaxBufferedCalls) {
    calls_.push_back(chunk);
  } else if (open_) {
    // A later joiner could no longer be given the whole history: the room
    // takes nobody more, and its players' calls go on being relayed.
    open_ = false;
    directory_.setOpen(id_, false);
  }
  broadcast(chunk);
  return members_.size();
}

RoomSummary Room::summary() const {
  std::lock_guard lock(mutex_);
  RoomSummary s;
  s.ns = ns_;
  s.name = name_;
  s.maxPlayers = maxPlayers_;
  s.open = open_;
  s.visible = visible_;
  s.bufferedCalls = calls_.size();
  for (const auto& m : members_) s.players.push_back({m.info.actor, m.info.nickname});
  return s;
}

}  // namespace tvs::rooms
