/*
 * Fills the server's settings from a TOML file, driven by one table that pairs each key with a
 * pointer to the struct member it sets. The file is read whole, parsed, and each top-level entry
 * is looked up in the table; the member's type then picks the reader that checks and converts the
 * value. The first error ends the run with a message, and entries stored before it stay in the
 * struct. The two splitting helpers handle comma-separated lists and host:port text.
 */
#include "server/common/config.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <variant>

namespace tvs {

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    // The last item has no comma after it. Stopping here matters: npos + 1 wraps to 0, so the text
    // would never get shorter and the loop would not end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

// A key without a row here is refused as unknown, so a new setting needs both a member and a row.
// The member's type must be one that SettingMember lists and a read overload accepts.
const ServeSetting kKeys[] = {
    {"data_dir", &ServeConfig::dataDir},
    {"database", &ServeConfig::database},
    {"listen", &ServeConfig::listen},
    {"tls_cert", &ServeConfig::tlsCert},
    {"tls_key", &ServeConfig::tlsKey},
    {"plain_http", &ServeConfig::plainHttp},
    {"log_level", &ServeConfig::logLevel},
    {"threads", &ServeConfig::threads},
    {"workers", &ServeConfig::workers},
    {"request_timeout_ms", &ServeConfig::requestTimeoutMs},
    {"first_byte_timeout_ms", &ServeConfig::firstByteTimeoutMs},
    {"max_connections", &ServeConfig::maxConnections},
    {"max_connections_per_address", &ServeConfig::maxConnectionsPerAddress},
    {"shutdown_grace_ms", &ServeConfig::shutdownGraceMs},
    {"rate_per_address", &ServeConfig::addressRate},
    {"burst_per_address", &ServeConfig::addressBurst},
    {"rate_per_player", &ServeConfig::playerRate},
    {"burst_per_player", &ServeConfig::playerBurst},
    {"location_db", &ServeConfig::locationDb},
    {"default_country", &ServeConfig::defaultCountry},
    {"contact_address", &ServeConfig::contactAddress},
    {"trusted_proxies", &ServeConfig::trustedProxies},
    {"rooms_max_users", &ServeConfig::roomsMaxUsers},
    {"rooms_default_region", &ServeConfig::roomsDefaultRegion},
    {"rooms_regions", &ServeConfig::roomsRegions},
    {"rooms_message_rate", &ServeConfig::roomsMessageRate},
    {"rooms_message_burst", &ServeConfig::roomsMessageBurst},
    {"rooms_queue_bytes", &ServeConfig::roomsQueueBytes},
    {"rooms_idle_timeout_ms", &ServeConfig::roomsIdleTimeoutMs},
    {"rooms_ping_timeout_ms", &ServeConfig::roomsPingTimeoutMs},
    {"admin_token", &ServeConfig::adminToken},
    {"points_app_secret", &ServeConfig::pointsAppSecret},
    {"points_mission_secret_play", &ServeConfig::pointsMissionPlay},
    {"points_mission_secret_video", &ServeConfig::pointsMissionVideo},
    {"points_mission_secret_win", &ServeConfig::pointsMissionWin},
    {"points_play_target", &ServeConfig::pointsPlayTarget},
    {"points_play_points", &ServeConfig::pointsPlayPoints},
    {"points_video_target", &ServeConfig::pointsVideoTarget},
    {"points_video_points", &ServeConfig::pointsVideoPoints},
    {"points_win_target", &ServeConfig::pointsWinTarget},
    {"points_win_points", &ServeConfig::pointsWinPoints},
    {"points_provider_origin", &ServeConfig::pointsProviderOrigin},
    {"points_origin", &ServeConfig::pointsOrigin},
    {"points_data_script", &ServeConfig::pointsDataScript},
};

// The node as a value of the member's type; nullopt when it has another type or is out
// of range.
std::optional<std::string> read(const toml::node& node, std::string*) {
  // The unnamed pointer carries no data; its type alone selects the overload, since functions
  // cannot be overloaded on their return type.
  return node.is_string() ? node.value<std::string>() : std::nullopt;
}
std::optional<int> read(const toml::node& node, int*) {
  // Asked of integers only: toml++ converts a float to an integer without a range
  // check. None past an int's range, never a wrapped value.
  return node.is_integer() ? node.value<int>() : std::nullopt;
}
std::optional<double> read(const toml::node& node, double*) {
  // None for a whole number that no double holds.
  return node.is_number() ? node.value<double>() : std::nullopt;
}
std::optional<bool> read(const toml::node& node, bool*) {
  // toml++ would also turn an integer into a bool, so the type is asked first and "plain_http = 1"
  // is refused.
  return node.is_boolean() ? node.value<bool>() : std::nullopt;
}
// An array of strings, or one comma-separated string.
std::optional<std::vector<std::string>> read(const toml::node& node, std::vector<std::string>*) {
  if (node.is_string()) return splitList(*node.value<std::string>());
  const auto* array = node.as_array();
  if (!array) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : *array) {
    // One item of another type refuses the whole list. Unlike the comma-separated form, array
    // items are kept as written, without trimming and with empty ones included.
    if (!item.is_string()) return std::nullopt;
    items.push_back(*item.value<std::string>());
  }
  return items;
}

}  // namespace

std::span<const ServeSetting> serveSettings() {
  return kKeys;
}

bool applyTomlText(std::string_view text, const std::string& file, ServeConfig& cfg,
                   const std::function<bool(std::string_view key)>& setOnCommandLine,
                   std::string& error) {
  toml::table table;
  try {
    table = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    error = file + ": " + std::string(e.description());
    return false;
  }
  // Only top-level entries are visited. A section header shows up as an entry holding a table,
  // which fails either as an unknown key or as a wrong type.
  for (const auto& entry : table) {
    const std::string_view k = entry.first.str();
    const auto* known = std::find_if(std::begin(kKeys), std::end(kKeys),
                                     [&](const ServeSetting& key) { return key.key == k; });
    if (known == std::end(kKeys)) {
      error = file + ": unknown setting \"" + std::string(k) + "\"";
      return false;
    }
    // The lambda is instantiated for each member type in the variant, so `out` is a reference to
    // the real field and its address picks the matching read.
    const bool ok = std::visit(
        [&](auto member) {
          auto& out = cfg.*member;
          auto value = read(entry.second, &out);
          if (!value) return false;
          // The value has already been read at this point, so a bad value in the file is an error
          // even when a flag overrides that key.
          if (!setOnCommandLine(k)) out = std::move(*value);
          return true;
        },
        known->member);
    if (!ok) {
      error = file + ": setting \"" + std::string(k) + "\" has the wrong type or is out of range";
      return false;
    }
  }
  return true;
}

// Writes host and port only on success. "[::1]:8443" gives host "::1" without the brackets and
// port 8443; an empty host or port is refused, while port 0 passes.
bool splitHostPort(std::string_view text, std::string& host, unsigned short& port) {
  std::string_view h, p;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (h.find(':') != std::string_view::npos) return false;  // v6 needs brackets
  }
  unsigned v = 0;
  // Parsed into a wider type than the port, so 70000 is seen as too large and not wrapped. The end
  // pointer must reach the end of the text, which refuses "80x"; signs and leading spaces do not
  // parse either.
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (h.empty() || p.empty() || ec != std::errc() || end != p.data() + p.size() || v > 65535)
    return false;
  host = std::string(h);
  port = static_cast<unsigned short>(v);
  return true;
}

bool applyTomlConfig(const std::string& file, ServeConfig& cfg,
                     const std::function<bool(std::string_view key)>& setOnCommandLine,
                     std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file + ": cannot be opened for reading";
    return false;
  }
  std::ostringstream text;
  // An empty file inserts nothing and sets the fail bit on `text`, which does no harm: str() is
  // then empty, a valid document that changes no setting.
  text << in.rdbuf();
  return applyTomlText(text.str(), file, cfg, setOnCommandLine, error);
}

}  // namespace tvs
