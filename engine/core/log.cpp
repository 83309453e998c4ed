// The client's one log: spdlog on standard error.
#include "engine/core/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace tv::log {
void init(bool verbose) {
  auto logger = spdlog::stderr_color_mt("talvorine");
  logger->set_pattern("%H:%M:%S.%e %^%l%$ %v");
  logger->set_level(verbose ? spdlog::level::debug : spdlog::level::info);
  spdlog::set_default_logger(logger);
}
}  // namespace tv::log
