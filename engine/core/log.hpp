#pragma once
// One log for the whole client: spdlog to standard error (standard output
// belongs to the automation channel). Secrets are never passed here.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tv::log {
void init(bool verbose);
using spdlog::debug;
using spdlog::error;
using spdlog::info;
using spdlog::warn;
// Outside text as it may go into the log: its first `max` bytes, control
// characters blanked, "..." when it was longer.
std::string printable(std::string_view text, std::size_t max);
}  // namespace tv::log
