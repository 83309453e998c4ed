/*
 * Maps command-line values to store options and returns an open store, or null once the reason is
 * printed.
 */
#include "server/store_cli.hpp"

#include <iostream>

namespace tvs {

Time nowUtc() {
  // Floor never gives a time ahead of the clock: 12:00:05.9 becomes 12:00:05.
  return std::chrono::floor<std::chrono::seconds>(Clock::now());
}

std::unique_ptr<Store> openOrSay(const std::string& dataDir, const std::string& database,
                                 int poolSize, StoreUse use) {
  if (dataDir.empty() && database.empty()) {
    std::cerr << "give --data-dir DIR or --database postgresql://...\n";
    return nullptr;
  }
  std::string error;
  StoreOptions options;
  options.poolSize = poolSize;
  options.serve = use == StoreUse::Serve;
  options.loadAtOpen = use == StoreUse::Serve;
  // With both given, the database wins and dataDir is ignored.
  auto store = openStore(database.empty() ? dataDir : database, error, options);
  if (!store) std::cerr << "cannot open the store: " << error << '\n';
  return store;
}

}  // namespace tvs
