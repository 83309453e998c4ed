#pragma once
// The player record in the settings store: reading and writing "userDataJson",
// the move from the older layout of separate keys, and stored data that
// cannot be read. A write is durable when it returns. Text that cannot be
// read never stops start-up: it is kept under "<key>.damaged-<utc time>",
// logged once, and the caller goes on with the best readable record.
//
// Every record read here is held to sane ranges (HoldToSaneRanges), so a
// damaged or edited value cannot reach the arithmetic of the game.
#include <optional>
#include <string>
#include <string_view>

#include "game/data/date_time.hpp"
#include "game/data/user_data.hpp"

namespace talvorine::record_store {

inline constexpr const char* kUserDataKey = "userDataJson";
inline constexpr const char* kDamagedSuffix = ".damaged-";

// The stored record; empty when none is stored or it cannot be read (then
// its text is kept aside and the key removed).
std::optional<UserDataClass> Read();
// Stores the record as it stands.
void Write(const UserDataClass& record);

// True while data of the older layout waits to be moved.
bool HasLegacy();
// Copies the older layout's keys into `record` (held to sane ranges after);
// returns the migrated free-present time when it reads. Keys that cannot be
// read are kept aside and leave their fields as they were.
std::optional<DateTime> ReadLegacy(UserDataClass& record);
// Deletes the older layout's keys; call it once the migrated record is stored.
void DeleteLegacy();

// Brings every integer of the record into the range play can leave in it,
// logging each value it changes.
void HoldToSaneRanges(UserDataClass& record);

// Keeps a stored text that cannot be read under a backup key.
void KeepDamaged(const std::string& key, const std::string& raw, std::string_view why);

}  // namespace talvorine::record_store
