#pragma once
// What a platform must provide: a surface of some size, events, a renderer
// and presenting a frame. Platform code lives only under
// engine/platform/<name>/. The SDL platform opens a window, or renders
// offscreen through SDL's offscreen video driver and Mesa's EGL, with the GL
// renderer; the headless platform has no window, no events of its own and
// the null renderer.
//
// Opening an address outside the app: the SDL platform hands it to the
// system (SDL_OpenURL: the desktop's opener, no shell); offscreen and
// headless there is nothing to open it with, so it is only logged. The App
// checks every address first (external_url.hpp) and keeps the list.
#include <memory>
#include <string>

#include "engine/input/input.hpp"
#include "engine/render/renderer.hpp"

namespace tv {

struct PlatformOptions {
  int width = 640;
  int height = 1136;
  bool offscreen = false;  // SDL offscreen driver, no display needed
  std::string title = "TALVORINE";
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Pushes pending window, mouse, touch and keyboard events into input.
  virtual void pollEvents(Input& input) = 0;
  virtual int width() const = 0;  // drawable pixels
  virtual int height() const = 0;
  virtual Renderer& renderer() = 0;
  virtual void present() = 0;
  // Seconds since some fixed point; drives the real-time frame clock.
  virtual double seconds() const = 0;
  // Where the window's top-left corner sits on the desktop, in its pixels;
  // false without a window (headless, offscreen).
  virtual bool windowOrigin(int& x, int& y) const {
    x = y = 0;
    return false;
  }
  // Clipboard text; false when the platform has none.
  virtual bool setClipboard(const std::string&) { return false; }
  // Opens a checked web or mail address in the system's browser or mail
  // app. False with a message when that fails.
  virtual bool openUrl(const std::string& url, std::string& error) = 0;
};

std::unique_ptr<Platform> createHeadlessPlatform(int width, int height);
// Returns none with a message naming what is missing (display, GL, fonts).
std::unique_ptr<Platform> createSdlPlatform(const PlatformOptions& options, std::string& error);

}  // namespace tv
