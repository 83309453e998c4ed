#include "server/common/config.hpp"

#include <toml++/toml.h>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tvs {

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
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
  for (const auto& entry : table) {
    // Named, not bound: the lambdas below capture them, which clang before 16 cannot do.
    const toml::key& key = entry.first;
    const toml::node& node = entry.second;
    std::string_view k = key.str();
    auto str = [&](std::string& out) {
      if (!node.is_string()) return false;
      if (!setOnCommandLine(k)) out = *node.value<std::string>();
      return true;
    };
    auto integer = [&](int& out) {
      // None past an int's range, never a wrapped value; asked of integers only, as
      // toml++ converts a float to an integer without a range check.
      const auto v = node.is_integer() ? node.value<int>() : std::nullopt;
      if (!v) return false;
      if (!setOnCommandLine(k)) out = *v;
      return true;
    };
    auto number = [&](double& out) {
      // None for a whole number that no double holds.
      const auto v = node.is_number() ? node.value<double>() : std::nullopt;
      if (!v) return false;
      if (!setOnCommandLine(k)) out = *v;
      return true;
    };
    auto list = [&](std::vector<std::string>& out) {
      std::vector<std::string> items;
      if (const auto* array = node.as_array()) {
        for (const auto& item : *array) {
          if (!item.is_string()) return false;
          items.push_back(*item.value<std::string>());
        }
      } else if (node.is_string()) {
        items = splitList(*node.value<std::string>());
      } else {
        return false;
      }
      if (!setOnCommandLine(k)) out = std::move(items);
      return true;
    };
    bool ok;
    if (k == "data_dir")
      ok = str(cfg.dataDir);
    else if (k == "database")
      ok = str(cfg.database);
    else if (k == "listen")
      ok = str(cfg.listen);
    else if (k == "tls_cert")
      ok = str(cfg.tlsCert);
    else if (k == "tls_key")
      ok = str(cfg.tlsKey);
    else if (k == "log_level")
      ok = str(cfg.logLevel);
    else if (k == "threads")
      ok = integer(cfg.threads);
    else if (k == "workers")
      ok = integer(cfg.workers);
    else if (k == "request_timeout_ms")
      ok = integer(cfg.requestTimeoutMs);
    else if (k == "first_byte_timeout_ms")
      ok = integer(cfg.firstByteTimeoutMs);
    else if (k == "max_connections")
      ok = integer(cfg.maxConnections);
    else if (k == "max_connections_per_address")
      ok = integer(cfg.maxConnectionsPerAddress);
    else if (k == "shutdown_grace_ms")
      ok = integer(cfg.shutdownGraceMs);
    else if (k == "rate_per_address")
      ok = number(cfg.addressRate);
    else if (k == "burst_per_address")
      ok = number(cfg.addressBurst);
    else if (k == "rate_per_player")
      ok = number(cfg.playerRate);
    else if (k == "burst_per_player")
      ok = number(cfg.playerBurst);
    else if (k == "location_db")
      ok = str(cfg.locationDb);
    else if (k == "default_country")
      ok = str(cfg.defaultCountry);
    else if (k == "contact_address")
      ok = str(cfg.contactAddress);
    else if (k == "trusted_proxies")
      ok = list(cfg.trustedProxies);
    else if (k == "rooms_max_users")
      ok = integer(cfg.roomsMaxUsers);
    else if (k == "rooms_default_region")
      ok = str(cfg.roomsDefaultRegion);
    else if (k == "rooms_regions")
      ok = list(cfg.roomsRegions);
    else if (k == "rooms_message_rate")
      ok = number(cfg.roomsMessageRate);
    else if (k == "rooms_message_burst")
      ok = number(cfg.roomsMessageBurst);
    else if (k == "rooms_queue_bytes")
      ok = integer(cfg.roomsQueueBytes);
    else if (k == "rooms_idle_timeout_ms")
      ok = integer(cfg.roomsIdleTimeoutMs);
    else if (k == "rooms_ping_timeout_ms")
      ok = integer(cfg.roomsPingTimeoutMs);
    else if (k == "admin_token")
      ok = str(cfg.adminToken);
    else if (k == "plain_http") {
      ok = node.is_boolean();
      if (ok && !setOnCommandLine(k)) cfg.plainHttp = *node.value<bool>();
    } else {
      error = file + ": unknown setting \"" + std::string(k) + "\"";
      return false;
    }
    if (!ok) {
      error = file + ": setting \"" + std::string(k) + "\" has the wrong type or is out of range";
      return false;
    }
  }
  return true;
}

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
  text << in.rdbuf();
  return applyTomlText(text.str(), file, cfg, setOnCommandLine, error);
}

}  // namespace tvs
