// The desktop's notification service through libnotify, and the notice icon
// drawn by code (a 4 x 4 grid of poles seen from above with two balls).
#include <libnotify/notify.h>

#include <cmath>
#include <cstdint>
#include <vector>

#define STB_IMAGE_WRITE_STATIC  // private copy, as the renderer keeps its own
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "engine/core/log.hpp"
#include "engine/notify/notifier.hpp"

namespace tv {
namespace {

// Shows notices through libnotify and keeps a reference to each one shown, so that clearShown()
// can close them later. makeDesktopNotifier() initialises the library before it builds this class,
// and the destructor shuts the library down again. writeNoticeIcon() stands apart from both: it
// paints a square pixel buffer and saves it as a PNG.
class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string icon) : icon_(std::move(icon)) {}
  ~LibnotifyNotifier() override {
    // Must come before notify_uninit(), since closing a notice needs the library still
    // initialised.
    clearShown();
    notify_uninit();
  }

  bool show(const Notice& n) override {
    NotifyNotification* note =
        notify_notification_new(n.title.c_str(), n.body.c_str(), icon_.c_str());
    if (!note) return false;
    auto it = channels().find(n.channel);
    // A channel that was never registered counts as 3, which gives normal urgency, as does the
    // default importance of 4; 5 gives critical and 2 gives low.
    const int importance = it == channels().end() ? 3 : it->second.importance;
    notify_notification_set_urgency(note, importance >= 5   ? NOTIFY_URGENCY_CRITICAL
                                          : importance >= 3 ? NOTIFY_URGENCY_NORMAL
                                                            : NOTIFY_URGENCY_LOW);
    notify_notification_set_category(note, n.channel.c_str());
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
      log::warn("desktop notice not shown: {}", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      g_object_unref(note);
      return false;
    }
    // The reference from notify_notification_new() is kept here until clearShown() drops it; the
    // failure path above drops it at once.
    shown_.push_back(note);
    return true;
  }

  void clearShown() override {
    for (NotifyNotification* note : shown_) {
      notify_notification_close(note, nullptr);
      g_object_unref(note);
    }
    // Emptying the list keeps a second call, such as the destructor's, from releasing the same
    // notices again.
    shown_.clear();
  }

 private:
  std::string icon_;
  std::vector<NotifyNotification*> shown_;
};

}  // namespace

std::unique_ptr<Notifier> makeDesktopNotifier(const std::string& appName,
                                              const std::string& iconPath) {
  if (!notify_is_initted() && !notify_init(appName.c_str())) {
    log::warn("no desktop notification service; notices are only recorded");
    return std::make_unique<RecordingNotifier>();
  }
  return std::make_unique<LibnotifyNotifier>(iconPath.empty() ? "dialog-information" : iconPath);
}

bool writeNoticeIcon(const std::string& file) {
  constexpr int kSize = 64;
  // Starts as all zeros, so pixels never painted stay fully transparent.
  std::vector<uint8_t> px(kSize * kSize * 4);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &px[(y * kSize + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // A rounded dark tile.
      const float cx = std::fabs(x + 0.5f - kSize / 2.0f), cy = std::fabs(y + 0.5f - kSize / 2.0f);
      // Distance past the inner 22-pixel half-width; corners are arcs of radius 10. Pixel (0, 0)
      // gives 9.5 both ways, 180.5 in squares, and is skipped; (0, 32) gives 90.25 and is painted.
      const float dx = std::fmax(cx - 22.0f, 0.0f), dy = std::fmax(cy - 22.0f, 0.0f);
      if (dx * dx + dy * dy > 100.0f) continue;
      put(x, y, 28, 34, 52);
      // Poles on a 4 x 4 grid; two of them hold a ball.
      for (int i = 0; i < 16; ++i) {
        // Centres fall at 14, 26, 38 and 50, so poles 5 and 10 sit at (26, 26) and (38, 38).
        const float px0 = 14.0f + 12.0f * static_cast<float>(i % 4);
        const float py0 = 14.0f + 12.0f * static_cast<float>(i / 4);
        const float d = std::hypot(x + 0.5f - px0, y + 0.5f - py0);
        const bool ball = i == 5 || i == 10;
        if (ball && d < 5.0f)
          i == 5 ? put(x, y, 236, 96, 84) : put(x, y, 86, 170, 240);
        else if (!ball && d < 2.0f)
          put(x, y, 210, 214, 226);
      }
    }
  return stbi_write_png(file.c_str(), kSize, kSize, 4, px.data(), kSize * 4) != 0;
}

}  // namespace tv
