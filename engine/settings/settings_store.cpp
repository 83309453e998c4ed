// Shared parts of the settings store: integer parsing and the memory store.
#include "engine/settings/settings_store.hpp"

#include <charconv>

namespace tv {

int SettingsStore::getInt(const std::string& key, int def) const {
  if (!hasKey(key)) return def;
  const std::string text = getString(key);
  int value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no leading space or '+', and reports out-of-range text,
  // so only what setInt could have written (and plain decimal) is accepted.
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || text.empty()) return def;
  return value;
}

std::string MemorySettingsStore::getString(const std::string& key, const std::string& def) const {
  auto it = values_.find(key);
  return it == values_.end() ? def : it->second;
}

}  // namespace tv
