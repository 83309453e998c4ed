// Page pictures drawn into a screenshot (snapshot_overlay.hpp).
#include "engine/webview/snapshot_overlay.hpp"

#include <cmath>
#include <cstdint>
#include <memory>

#define STB_IMAGE_STATIC  // private copies, as the renderer keeps its own
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "engine/core/log.hpp"

namespace tv {
namespace {
// Decodes the screenshot PNG into memory, copies each page picture over its rectangle, then
// encodes the result back to the same path. Every image is held as packed 8-bit RGB, three bytes a
// pixel, and the drawing and the writing both count on that. The file is written once, after the
// last picture is drawn.
struct Pixels {
  std::unique_ptr<stbi_uc, void (*)(void*)> data{nullptr, stbi_image_free};
  int w = 0, h = 0;
};

Pixels readRgb(const std::string& file) {
  Pixels p;
  int channels = 0;
  // Asking for 3 channels makes stb convert whatever the file holds, so alpha is dropped and pages
  // are drawn opaque. On failure data stays null, which callers test before using the size.
  p.data.reset(stbi_load(file.c_str(), &p.w, &p.h, &channels, 3));
  return p;
}

// Nearest-neighbour: a page is drawn at its own size but for rounding.
void draw(Pixels& frame, const Pixels& page, const Rect& at) {
  const int x0 = static_cast<int>(std::lround(at.x)), y0 = static_cast<int>(std::lround(at.y));
  const int w = static_cast<int>(std::lround(at.w)), h = static_cast<int>(std::lround(at.h));
  if (w <= 0 || h <= 0) return;
  // Clipping moves only the loop bounds; the source is still counted from y0, so with y0 = -5 and
  // equal heights the first row drawn is page row 5.
  for (int y = std::max(0, y0); y < std::min(frame.h, y0 + h); ++y) {
    const int sy = std::min(page.h - 1, (y - y0) * page.h / h);
    for (int x = std::max(0, x0); x < std::min(frame.w, x0 + w); ++x) {
      const int sx = std::min(page.w - 1, (x - x0) * page.w / w);
      const stbi_uc* src = page.data.get() + (static_cast<size_t>(sy) * page.w + sx) * 3;
      stbi_uc* dst = frame.data.get() + (static_cast<size_t>(y) * frame.w + x) * 3;
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
}
}  // namespace

bool overlaySnapshots(const std::string& screenshotFile,
                      const std::vector<ProcessWebViewHost::Snapshot>& snapshots,
                      std::string& error) {
  if (snapshots.empty()) return true;
  Pixels frame = readRgb(screenshotFile);
  if (!frame.data) {
    error = "cannot read the screenshot back: " + std::string(stbi_failure_reason());
    return false;
  }
  // Later snapshots cover earlier ones where they overlap.
  for (const auto& shot : snapshots) {
    Pixels page = readRgb(shot.file);
    if (!page.data) {
      log::warn("webview: a page snapshot is unreadable: {}", stbi_failure_reason());
      continue;
    }
    draw(frame, page, shot.frame);
  }
  if (!stbi_write_png(screenshotFile.c_str(), frame.w, frame.h, 3, frame.data.get(), frame.w * 3)) {
    error = "cannot write " + screenshotFile;
    return false;
  }
  return true;
}

}  // namespace tv
