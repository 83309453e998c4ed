// The client's one log: spdlog on standard error.
#include "engine/core/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace tv::log {
// stderr_color_mt registers the logger under its name and throws if that name is taken, so this
// runs once per process.
void init(bool verbose) {
  auto logger = spdlog::stderr_color_mt("talvorine");
  logger->set_pattern("%H:%M:%S.%e %^%l%$ %v");
  logger->set_level(verbose ? spdlog::level::debug : spdlog::level::info);
  spdlog::set_default_logger(logger);
}

std::string printable(std::string_view text, std::size_t max) {
  std::string out(text.substr(0, max));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  // Tests the original length because out is already cut: "abcdef" with max 4 gives "abcd...".
  if (text.size() > max) out += "...";
  return out;
}

}  // namespace tv::log
