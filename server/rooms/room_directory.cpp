// The in-process room directory: one mutex over the listings, the names of
// each namespace and the rooms each namespace offers to random joins.
#include "server/rooms/room_directory.hpp"

namespace tvs::rooms {

// Keeps three maps in step under one mutex: a name is reserved once, claims and releases move the
// seat count, and each change to a listing passes through `reoffer`, which works out again whether
// the room belongs in its namespace's offer set. `reoffer` takes no lock, so its callers must hold
// `mutex_`. An emptied set is dropped at once, so a namespace found in `offers_` has at least one
// room.
void LocalRoomDirectory::reoffer(const RoomListing& r) {
  auto& offers = offers_[r.ns];
  if (offerable(r))
    offers.insert(r.id);
  else
    offers.erase(r.id);
  if (offers.empty()) offers_.erase(r.ns);
}

bool LocalRoomDirectory::reserveName(const RoomListing& listing) {
  std::lock_guard lock(mutex_);
  auto [it, added] = names_.try_emplace({listing.ns, listing.name}, listing.id);
  if (!added) return false;
  RoomListing& r = rooms_[listing.id] = listing;
  r.seats = 1;
  reoffer(r);
  return true;
}

void LocalRoomDirectory::setOpen(RoomId room, bool open) {
  std::lock_guard lock(mutex_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  it->second.open = open;
  reoffer(it->second);
}

SeatClaim LocalRoomDirectory::claimRandomSeat(const Namespace& ns) {
  std::lock_guard lock(mutex_);
  auto offers = offers_.find(ns);
  if (offers == offers_.end()) return {Claim::NoMatch, 0};
  // An offered room has a free seat, so no check is needed here. With `maxPlayers` 2 and one seat
  // taken, the claim makes it 2 and `reoffer` takes the room out.
  RoomListing& r = rooms_.at(*offers->second.begin());
  ++r.seats;
  reoffer(r);
  return {Claim::Ok, r.id};
}

SeatClaim LocalRoomDirectory::claimNamedSeat(const Namespace& ns, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto named = names_.find({ns, name});
  if (named == names_.end()) return {Claim::NotFound, 0};
  RoomListing& r = rooms_.at(named->second);
  if (!r.open) return {Claim::Closed, r.id};
  if (r.seats >= r.maxPlayers) return {Claim::Full, r.id};
  ++r.seats;
  reoffer(r);
  return {Claim::Ok, r.id};
}

int LocalRoomDirectory::releaseSeat(RoomId room) {
  std::lock_guard lock(mutex_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return 0;
  RoomListing& r = it->second;
  if (--r.seats > 0) {
    reoffer(r);
    return r.seats;
  }
  r.open = false;  // withdraws the offer
  reoffer(r);
  // `r` refers into the entry of `rooms_`, so the name must go before that entry is erased.
  names_.erase({r.ns, r.name});
  rooms_.erase(it);
  return 0;
}

std::vector<RoomListing> LocalRoomDirectory::list() const {
  std::lock_guard lock(mutex_);
  std::vector<RoomListing> out;
  out.reserve(rooms_.size());
  for (const auto& [id, r] : rooms_) out.push_back(r);
  return out;
}

}  // namespace tvs::rooms
