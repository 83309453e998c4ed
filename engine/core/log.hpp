#pragma once
// One log for the whole client: spdlog to standard error (standard output
// belongs to the automation channel). Secrets are never passed here.
#include <spdlog/spdlog.h>

namespace tv::log {
void init(bool verbose);
using spdlog::debug;
using spdlog::error;
using spdlog::info;
using spdlog::warn;
}  // namespace tv::log
