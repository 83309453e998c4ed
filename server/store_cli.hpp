#pragma once
// What the command-line tools share: "now" to the second, and the store
// named by --data-dir or --database, with the reason on stderr when it
// cannot be opened.
#include <memory>
#include <string>

#include "server/store/store.hpp"

namespace tvs {

Time nowUtc();
std::unique_ptr<Store> openOrSay(const std::string& dataDir, const std::string& database,
                                 int poolSize);

}  // namespace tvs
