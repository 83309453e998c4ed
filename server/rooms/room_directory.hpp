#pragma once
// The room directory: which rooms exist in which namespace (application
// version and region), under which name, with how many seats taken, and which
// of them a random join may be offered. Every seat is claimed here, atomically,
// before a player enters a room, so a room never holds more players than its
// seats and a name never names two rooms of one namespace, whatever the
// timing. The relay keeps the rooms themselves; this interface is all it asks
// of the directory, so that a shared store can stand in for the in-process
// one when several nodes serve one namespace.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tvs::rooms {

// Players meet only within one namespace.
struct Namespace {
  std::string appVersion;
  std::string region;
  auto operator<=>(const Namespace&) const = default;
};

using RoomId = std::uint64_t;  // the relay's handle of a room, unique per service

struct RoomListing {
  RoomId id = 0;
  Namespace ns;
  std::string name;
  int maxPlayers = 2;
  bool visible = true;  // offered to random joins
  bool open = true;     // joinable at all
  int seats = 0;        // seats claimed, entered or about to enter
};

enum class Claim { Ok, NoMatch, NotFound, Full, Closed };

struct SeatClaim {
  Claim result = Claim::NotFound;
  RoomId room = 0;
};

class RoomDirectory {
 public:
  virtual ~RoomDirectory() = default;
  // Lists a new room under `listing.ns` and `listing.name` with its creator's
  // seat claimed; false (nothing listed) when the name is taken there.
  virtual bool reserveName(const RoomListing& listing) = 0;
  // Offers the room to random joins again (open) or withdraws it (closed).
  virtual void setOpen(RoomId room, bool open) = 0;
  // A seat in the oldest open, visible room of `ns` with one free; NoMatch when none.
  virtual SeatClaim claimRandomSeat(const Namespace& ns) = 0;
  // A seat in the room named `name` in `ns`: NotFound, Closed or Full when it has none.
  virtual SeatClaim claimNamedSeat(const Namespace& ns, const std::string& name) = 0;
  // Gives a seat back; the seats still claimed. At 0 the room is delisted and
  // its name is free again.
  virtual int releaseSeat(RoomId room) = 0;
  virtual std::vector<RoomListing> list() const = 0;
};

// The directory of one process, under one mutex.
class LocalRoomDirectory final : public RoomDirectory {
 public:
  bool reserveName(const RoomListing& listing) override;
  void setOpen(RoomId room, bool open) override;
  SeatClaim claimRandomSeat(const Namespace& ns) override;
  SeatClaim claimNamedSeat(const Namespace& ns, const std::string& name) override;
  int releaseSeat(RoomId room) override;
  std::vector<RoomListing> list() const override;

 private:
  // Offered when open, visible and not full; kept in `offers_` by id, oldest first.
  static bool offerable(const RoomListing& r) {
    return r.open && r.visible && r.seats < r.maxPlayers;
  }
  void reoffer(const RoomListing& r);

  mutable std::mutex mutex_;
  std::map<RoomId, RoomListing> rooms_;
  std::map<std::pair<Namespace, std::string>, RoomId> names_;
  std::map<Namespace, std::set<RoomId>> offers_;
};

}  // namespace tvs::rooms
