#pragma once
// The reward-point service's storage: its users (found again by the account
// secret of the sign-in provider), login tokens and one-time sign-in codes,
// each day's mission counts, points not yet collected and collected, the daily
// video bonus, and item exchanges with whether each was paid.
//
// Plain transactions on both engines (SQLite, PostgreSQL), one a call, with
// no hot state: an admin command may use them beside a running server. Every
// secret is kept as a selector and the SHA-256 of its verifier ("sel.verifier";
// the verifier is compared in constant time), never in the clear. Days are UTC
// day numbers. Store::points() hands out the store's one instance.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/store.hpp"

namespace tvs {

using PointsUserId = std::int64_t;
// Days since 1970-01-01 (UTC): missions and the video bonus are counted per day.
using PointsDay = std::int64_t;

inline PointsDay pointsDayOf(Time t) {
  return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
}

struct PointsUser {
  PointsUserId id = 0;
  std::string name;
  std::int64_t points = 0;  // collected, to spend on items
  std::int64_t yet = 0;     // earned, not yet collected
  Time createdAt{};
};

// In the order of the game's mission secrets.
enum class MissionKind : int { Play = 0, Video = 1, Win = 2 };
inline constexpr std::size_t kMissionKinds = 3;

struct MissionRule {
  std::int64_t target = 1;  // actions a day that complete it
  std::int64_t points = 0;  // earned when it completes
};

struct MissionProgress {
  std::int64_t count = 0;  // never above the target it completed at
  bool complete = false;
};

struct PointsDayState {
  std::array<MissionProgress, kMissionKinds> missions{};
  std::int64_t earned = 0;  // points the day's missions earned
  bool bonusTaken = false;
  std::int64_t bonus = 0;  // the video bonus paid that day
};

struct ActionResult {
  enum class Kind {
    Counted,          // added; not complete yet
    Completed,        // this call completed it: its points were added to "yet"
    AlreadyComplete,  // completed earlier today: nothing added
    UnknownUser,
  };
  Kind kind = Kind::UnknownUser;
  std::int64_t count = 0;  // the day's count after the call
};

struct BonusResult {
  enum class Kind { Paid, AlreadyTaken, NothingEarned };
  Kind kind = Kind::NothingEarned;
  std::int64_t amount = 0;
};

// An item as the service offers it; an exchange keeps its own copy.
struct PointsItem {
  std::string key;   // the catalogue's name of it
  std::string kind;  // what the game pays: "Currency"
  std::int64_t nums = 0;
  std::int64_t cost = 0;  // points
};

struct Exchange {
  std::int64_t id = 0;
  PointsUserId user = 0;
  PointsItem item;
  Time createdAt{};
  std::optional<Time> paidAt;   // the game claimed it (it pays once)
  std::optional<Time> shownAt;  // its thank-you page was first shown
};

struct ExchangeResult {
  enum class Kind {
    Made,      // points deducted, exchange made
    Replayed,  // this user's nonce made one before: that one, nothing deducted
    NotEnough,
    UnknownUser,
  };
  Kind kind = Kind::UnknownUser;
  std::int64_t id = 0;
};

struct ClaimResult {
  enum class Kind { Paid, AlreadyPaid, NotFound };
  Kind kind = Kind::NotFound;
  PointsItem item;  // Paid: what to pay
};

class PointsStore {
 public:
  virtual ~PointsStore() = default;

  // --- sign-in
  // The user whose provider account `secret` names (its name set to `name`); a
  // secret that names none (or "") makes a new user, and `secret` is set to its
  // new account secret. A secret of an unknown or malformed shape counts as none.
  virtual PointsUserId providerAccount(std::string& secret, std::string_view name, Time now) = 0;
  // A one-time code for the user, good for five minutes.
  virtual std::string issueCode(PointsUserId user, Time now) = 0;
  // The code's user, once; nullopt for a used, expired or unknown code.
  virtual std::optional<PointsUserId> takeCode(std::string_view code, Time now) = 0;
  // A login token; a user keeps the newest ten.
  virtual std::string issueToken(PointsUserId user, Time now) = 0;
  virtual std::optional<PointsUserId> tokenUser(std::string_view token) = 0;
  virtual void revokeToken(std::string_view token) = 0;

  // --- points and missions
  virtual std::optional<PointsUser> user(PointsUserId id) = 0;
  virtual PointsDayState day(PointsUserId user, PointsDay day) = 0;
  // Adds `count` actions to the day's mission; reaching `rule.target` completes it
  // once and adds `rule.points` to the user's points not yet collected.
  virtual ActionResult addAction(PointsUserId user, PointsDay day, MissionKind kind,
                                 std::int64_t count, const MissionRule& rule, Time now) = 0;
  // Once a day: as many points again as the day's missions earned so far.
  virtual BonusResult takeVideoBonus(PointsUserId user, PointsDay day, Time now) = 0;
  // Moves the points not yet collected to the collected ones; the amount moved.
  virtual std::int64_t collect(PointsUserId user, Time now) = 0;

  // --- items
  // Deducts the cost and makes an exchange, in one transaction. `nonce` names
  // the form it came from, so a replayed form makes nothing more.
  virtual ExchangeResult exchange(PointsUserId user, const PointsItem& item, std::string_view nonce,
                                  Time now) = 0;
  virtual std::optional<Exchange> getExchange(std::int64_t id) = 0;
  // The user's newest exchanges first.
  virtual std::vector<Exchange> exchanges(PointsUserId user, std::size_t limit) = 0;
  // Marks the user's exchange paid, once.
  virtual ClaimResult claim(PointsUserId user, std::int64_t exchange, Time now) = 0;
  // The user's exchange as it was before this call; its first call sets shownAt.
  virtual std::optional<Exchange> markShown(PointsUserId user, std::int64_t exchange, Time now) = 0;

  // --- admin
  // False for an unknown user.
  virtual bool setPoints(PointsUserId user, std::int64_t points, std::optional<std::int64_t> yet,
                         Time now) = 0;
  // Forgets the day's mission counts and its bonus (points already earned stay).
  virtual bool resetDay(PointsUserId user, PointsDay day) = 0;
};

namespace sql {
class Db;
// The schema statements, run by the store's set-up in its transaction.
const char* pointsSchema(bool postgres);
std::unique_ptr<PointsStore> makePointsTables(Db& db);
}  // namespace sql

}  // namespace tvs
