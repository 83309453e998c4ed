#pragma once
// One room of the relay: its players, properties and buffered calls. Every
// operation takes the room's lock for its whole length, so a room handles its
// messages one at a time (its strand), in the order the server received
// them, and what it sends to its players' queues leaves in that order. Seats
// are the directory's: a player enters only with a seat claimed there, and
// the room is delisted when its last seat is given back.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rooms.hpp"
#include "server/rooms/peer.hpp"
#include "server/rooms/room_directory.hpp"

namespace tvs::rooms {

// Whether a property set is within the limits the server keeps it to: at most
// kMaxProps entries and kMaxPropsBytes encoded, so that a Joined with the room's
// and both players' sets always fits in one frame.
bool propsFit(const tvp::rooms::Props& props);

struct RoomSummary;

class Room {
 public:
  Room(RoomListing listing, tvp::rooms::Props props, RoomDirectory& directory);

  RoomId id() const { return id_; }

  // The player enters with a claimed seat: Joined and the buffered calls to it,
  // PlayerEntered to the others. The calls replayed.
  std::size_t enter(const std::shared_ptr<Peer>& peer);
  // The player leaves with `cause` (Leave or Disconnect): PlayerLeft to the
  // others, Left to it when `tellLeaver`; its seat is given back. True when
  // that was the last seat (the room is delisted).
  bool leave(const Peer& peer, const char* cause, bool tellLeaver);
  // PlayerChanged to every player, the sender included.
  void playerChanged(const Peer& peer, const std::optional<std::string>& nickname,
                     const tvp::rooms::Props& changed);
  // RoomChanged to every player; false (nothing changed) when the properties
  // would go over the limits.
  bool setRoom(std::optional<bool> open, const tvp::rooms::Props& changed);
  // RpcEvent to every player, kept for later joiners (up to kMaxBufferedCalls;
  // past them the room closes to joiners); the deliveries.
  std::size_t rpc(int sender, std::string_view payload);

  RoomSummary summary() const;

 private:
  struct Member {
    std::shared_ptr<Peer> peer;
    tvp::rooms::PlayerInfo info;
  };
  void broadcast(const Chunk& chunk) const;  // with mutex_ held
  Member* find(int actor);

  const RoomId id_;
  const Namespace ns_;
  const std::string name_;
  const int maxPlayers_;
  const bool visible_;
  RoomDirectory& directory_;

  mutable std::mutex mutex_;
  bool open_ = true;
  tvp::rooms::Props props_;
  std::vector<Member> members_;  // in order of entry
  std::vector<Chunk> calls_;     // encoded RpcEvents, oldest first
};

}  // namespace tvs::rooms
