#pragma once
// What the command-line tools share: "now" to the second, and the store
// named by --data-dir or --database, with the reason on stderr when it
// cannot be opened.
#include <memory>
#include <string>

#include "server/store/store.hpp"

namespace tvs {

Time nowUtc();

// Serve: the server owns the store's hot state (it waits a few seconds for an admin
// command to finish, fails beside another server, and loads the shown boards). Admin:
// owns it only when no server does (see store.hpp).
enum class StoreUse { Serve, Admin };

std::unique_ptr<Store> openOrSay(const std::string& dataDir, const std::string& database,
                                 int poolSize, StoreUse use = StoreUse::Serve);

}  // namespace tvs
