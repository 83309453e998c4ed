// The desktop share sheet: clipboard text and a copy of the picture.
#include "engine/share/share.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine/core/log.hpp"
#include "engine/platform/platform.hpp"

namespace tv {

// Sharing tries the clipboard and the picture copy independently, so either can succeed alone; the
// outcome of both picks the note and the result. The folder lookup feeds the picture half, and an
// empty path from it skips the copy.
std::string picturesFolder() {
  // A variable set to an empty string counts as unset and falls through to the next choice.
  if (const char* p = std::getenv("XDG_PICTURES_DIR"); p && *p) return p;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/Pictures";
  return "";
}

bool shareOnDesktop(Platform& platform, const std::string& text, const std::string& imagePath,
                    std::string& note) {
  bool copied = platform.setClipboard(text);
  std::string saved;
  std::error_code ec;
  if (!imagePath.empty() && std::filesystem::exists(imagePath, ec)) {
    std::string dir = picturesFolder();
    if (!dir.empty()) {
      // An error here is not tested, because copy_file resets ec and then fails itself if the
      // folder is missing.
      std::filesystem::create_directories(dir, ec);
      std::time_t t = std::time(nullptr);
      std::tm tm{};
      localtime_r(&t, &tm);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
      std::string target = dir + "/talvorine-" + stamp + ".png";
      // Names resolve to one second, so a second share within it replaces the first copy instead
      // of failing.
      std::filesystem::copy_file(imagePath, target,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (!ec)
        saved = target;
      else
        log::warn("share: cannot copy the picture to {}: {}", target, ec.message());
    }
  }
  if (copied && !saved.empty())
    note = "Text copied. Picture saved to " + saved;
  else if (copied)
    note = "Text copied to the clipboard.";
  else if (!saved.empty())
    note = "Picture saved to " + saved;
  else
    note = "Nothing to share here.";
  log::info("share: {}", note);
  // True when at least one half worked; a failed copy leaves saved empty.
  return copied || !saved.empty();
}

}  // namespace tv
