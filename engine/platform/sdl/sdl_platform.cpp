// SDL platform: one window (or SDL's offscreen driver) with an OpenGL 3.3 core
// context, SDL events turned into InputEvents in drawable pixels, and the GL
// renderer drawing into the default framebuffer.
//
// Offscreen: the offscreen driver renders through Mesa's EGL into a pbuffer
// surface. Reading the default framebuffer back (glReadPixels, also with 4x
// MSAA, which resolves on read) works there, so the renderer draws and
// captures exactly as in a window; no extra FBO is used.
//
// Owns the SDL video and events subsystems (reference counted by SDL, so the
// audio can open and close its own), the window and the context.
// Limits: one window; only the left mouse button points.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/core/log.hpp"
#include "engine/platform/platform.hpp"

namespace tv {
namespace {

constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

std::string envOrUnset(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(name) + "=" + v : std::string(name) + " is unset";
}

class SdlPlatform final : public Platform {
 public:
  ~SdlPlatform() override {
    renderer_.reset();  // its GL objects go while the context is current
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) {
      SDL_StopTextInput();
      SDL_DestroyWindow(window_);
    }
    if (videoUp_) SDL_QuitSubSystem(kSubsystems);
  }

  bool open(const PlatformOptions& o, std::string& error) {
    offscreen_ = o.offscreen;
    if (o.width <= 0 || o.height <= 0) {
      error = "window size must be positive, got " + std::to_string(o.width) + " x " +
              std::to_string(o.height);
      return false;
    }
    SDL_SetMainReady();
    // The hint at override priority beats an SDL_VIDEODRIVER left in the
    // environment; a window resets it so an earlier offscreen run does not stick.
    if (offscreen_)
      SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    else
      SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    // Touch and mouse each arrive once: synthetic mouse events from touches are
    // dropped in translate(), and no synthetic touches are made from the mouse.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
    const bool initialised = SDL_InitSubSystem(kSubsystems) == 0;
    videoUp_ = initialised;
    if (!initialised && offscreen_) {
      error = std::string("offscreen rendering unavailable: ") + SDL_GetError() +
              "; it needs Mesa's EGL (Debian packages libegl-mesa0 and libgl1-mesa-dri)";
      return false;
    }
    // SDL 2.26 falls back to its offscreen or dummy driver when no display
    // opens; a window there would be invisible, so that counts as no display
    // unless SDL_VIDEODRIVER asked for it.
    if (!initialised || (!offscreen_ && isInvisibleFallback())) {
      error = std::string("no display: ") +
              (initialised ? "only an invisible video driver is available" : SDL_GetError()) +
              " (" + envOrUnset("DISPLAY") + ", " + envOrUnset("WAYLAND_DISPLAY") +
              "); start the game with --headless, or from a desktop session";
      return false;
    }

    int w = o.width, h = o.height;
    if (!offscreen_) fitToDisplay(w, h);

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // Try 4x MSAA first in a window; the pixel format is fixed when the
    // window is made, so a retry without it needs a new window. Offscreen
    // drawing runs on a software rasteriser, where MSAA doubles the frame.
    std::string glError;
    for (int samples : {offscreen_ ? 0 : 4, 0}) {
      SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples ? 1 : 0);
      SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
      if (createWindowAndContext(o.title, w, h)) break;
      glError = SDL_GetError();
      log::debug("SDL: no GL context with {}x MSAA: {}", samples, glError);
    }
    if (!gl_) {
      error = "no OpenGL 3.3 context: " + glError + "; install the Debian package libgl1-mesa-dri" +
              (offscreen_ ? " and libegl-mesa0 (offscreen rendering uses EGL)" : "");
      return false;
    }
    // SDL reports the version asked for; the context's own is what counts.
    // (3.3 core fails to create where unsupported; this guards odd drivers.)
    int major = 0, minor = 0;
    using GetIntegerv = void (*)(unsigned, int*);
    if (auto get = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"))) {
      constexpr unsigned kMajor = 0x821B, kMinor = 0x821C;  // GL_MAJOR_VERSION, GL_MINOR_VERSION
      get(kMajor, &major);
      get(kMinor, &minor);
    }
    if (major * 10 + minor < 33) {
      error = "no OpenGL 3.3 context (got " + std::to_string(major) + "." + std::to_string(minor) +
              "); install the Debian package libgl1-mesa-dri";
      return false;
    }
    // Offscreen frames run as fast as the CPU allows; a window waits for vsync.
    if (SDL_GL_SetSwapInterval(offscreen_ ? 0 : 1) != 0)
      log::debug("SDL: swap interval not set: {}", SDL_GetError());

    renderer_ = createGlRenderer(error);
    if (!renderer_) return false;

    updateSizes();
    SDL_StartTextInput();
    if (!offscreen_) SDL_ShowWindow(window_);
    freq_ = static_cast<double>(SDL_GetPerformanceFrequency());
    start_ = SDL_GetPerformanceCounter();
    log::info("SDL: {} driver, OpenGL {}.{}, window {} x {}, drawable {} x {}",
              SDL_GetCurrentVideoDriver(), major, minor, winW_, winH_, drawW_, drawH_);
    return true;
  }

  void pollEvents(Input& input) override {
    SDL_Event e;
    while (SDL_PollEvent(&e)) translate(e, input);
    flushMove(input);
  }

  int width() const override { return drawW_; }
  int height() const override { return drawH_; }
  Renderer& renderer() override { return *renderer_; }
  void present() override { SDL_GL_SwapWindow(window_); }
  double seconds() const override {
    return static_cast<double>(SDL_GetPerformanceCounter() - start_) / freq_;
  }
  bool windowOrigin(int& x, int& y) const override {
    x = y = 0;
    if (offscreen_ || !window_) return false;
    SDL_GetWindowPosition(window_, &x, &y);
    return true;
  }
  bool setClipboard(const std::string& text) override {
    if (SDL_SetClipboardText(text.c_str()) == 0) return true;
    log::warn("SDL: clipboard not set: {}", SDL_GetError());
    return false;
  }
  bool openUrl(const std::string& url, std::string& error) override {
    // Offscreen runs are tests and screenshots: nobody is there to read a page.
    if (offscreen_) {
      log::info("offscreen: not opening {}", url);
      return true;
    }
#if SDL_VERSION_ATLEAST(2, 0, 14)
    if (SDL_OpenURL(url.c_str()) == 0) return true;
    error = std::string("cannot open the address: ") + SDL_GetError();
#else
    error = "this SDL cannot open addresses (it needs 2.0.14 or later)";
#endif
    return false;
  }

 private:
  static bool isInvisibleFallback() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return true;
    const std::string d = driver;
    if (d != "offscreen" && d != "dummy") return false;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    return !asked || d != asked;
  }

  // Shrinks w x h, keeping the aspect, to fit the display's usable area with
  // room for the title bar.
  static void fitToDisplay(int& w, int& h) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
    constexpr int decoration = 48;
    double scale = std::min(
        {1.0, static_cast<double>(usable.w) / w, static_cast<double>(usable.h - decoration) / h});
    if (scale >= 1 || scale <= 0) return;
    w = std::max(1, static_cast<int>(w * scale));
    h = std::max(1, static_cast<int>(h * scale));
  }

  bool createWindowAndContext(const std::string& title, int w, int h) {
    // Hidden until everything is ready, so a failure does not flash a window.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!offscreen_) flags |= SDL_WINDOW_RESIZABLE;
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               flags);
    if (!window_) return false;
    gl_ = SDL_GL_CreateContext(window_);
    if (gl_ && SDL_GL_MakeCurrent(window_, gl_) == 0) return true;
    std::string why = SDL_GetError();
    if (gl_) SDL_GL_DeleteContext(gl_);
    gl_ = nullptr;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_SetError("%s", why.c_str());
    return false;
  }

  // True when the drawable size changed.
  bool updateSizes() {
    int dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &winW_, &winH_);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    bool changed = dw != drawW_ || dh != drawH_;
    drawW_ = dw;
    drawH_ = dh;
    return changed;
  }

  // Window coordinates to drawable pixels (they differ on high-DPI screens).
  Vec2 toPixels(int x, int y) const {
    float sx = winW_ > 0 ? static_cast<float>(drawW_) / winW_ : 1;
    float sy = winH_ > 0 ? static_cast<float>(drawH_) / winH_ : 1;
    return {x * sx, y * sy};
  }

  void send(Input& input, const InputEvent& e) {
    flushMove(input);
    input.push(e);
  }

  // Many motion events can arrive in one frame; only the last position
  // matters (the axis is the difference of positions), so they are merged.
  void flushMove(Input& input) {
    if (!pendingMove_) return;
    input.push(*pendingMove_);
    pendingMove_.reset();
  }

  void setPaused(Input& input, bool paused) {
    if (paused == paused_) return;  // once per transition
    paused_ = paused;
    InputEvent ev;
    ev.type = paused ? InputEvent::Type::Pause : InputEvent::Type::Resume;
    send(input, ev);
  }

  static Key keyOf(SDL_Keycode k) {
    switch (k) {
      case SDLK_ESCAPE:
      case SDLK_AC_BACK:
        return Key::Back;
      case SDLK_BACKSPACE:
        return Key::Backspace;
      case SDLK_RETURN:
      case SDLK_RETURN2:
      case SDLK_KP_ENTER:
        return Key::Enter;
      default:
        return Key::Other;
    }
  }

  void translate(const SDL_Event& e, Input& input) {
    using T = InputEvent::Type;
    InputEvent ev;
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) return;
        ev.type = e.type == SDL_MOUSEBUTTONDOWN ? T::MouseDown : T::MouseUp;
        ev.pos = toPixels(e.button.x, e.button.y);
        send(input, ev);
        return;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) return;
        ev.type = T::MouseMove;
        ev.pos = toPixels(e.motion.x, e.motion.y);
        pendingMove_ = ev;
        return;
      case SDL_MOUSEWHEEL:
        if (e.wheel.which == SDL_TOUCH_MOUSEID) return;
        ev.type = T::Wheel;
        ev.wheel = e.wheel.preciseY != 0 ? e.wheel.preciseY : static_cast<float>(e.wheel.y);
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) ev.wheel = -ev.wheel;
        ev.pos = toPixels(e.wheel.mouseX, e.wheel.mouseY);
        send(input, ev);
        return;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP:
        if (e.tfinger.touchId == SDL_MOUSE_TOUCHID) return;
        ev.type = e.type == SDL_FINGERDOWN ? T::TouchDown
                  : e.type == SDL_FINGERUP ? T::TouchUp
                                           : T::TouchMove;
        // Finger positions are 0..1 across the window.
        ev.pos = {e.tfinger.x * static_cast<float>(drawW_),
                  e.tfinger.y * static_cast<float>(drawH_)};
        ev.finger = static_cast<int64_t>(e.tfinger.fingerId);
        send(input, ev);
        return;
      case SDL_KEYDOWN: {
        Key k = keyOf(e.key.keysym.sym);
        // Held backspace repeats, as in any text field; nothing else does.
        if (e.key.repeat && k != Key::Backspace) return;
        ev.type = T::Key;
        ev.key = k;
        send(input, ev);
        return;
      }
      case SDL_TEXTINPUT:
        ev.type = T::Text;
        ev.text = e.text.text;
        send(input, ev);
        return;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_FOCUS_LOST:
          case SDL_WINDOWEVENT_MINIMIZED:
            setPaused(input, true);
            return;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
          case SDL_WINDOWEVENT_RESTORED:
            setPaused(input, false);
            return;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            if (updateSizes()) {
              ev.type = T::Resize;
              ev.width = drawW_;
              ev.height = drawH_;
              send(input, ev);
            }
            return;
          default:
            return;
        }
      case SDL_APP_WILLENTERBACKGROUND:
        setPaused(input, true);
        return;
      case SDL_APP_DIDENTERFOREGROUND:
        setPaused(input, false);
        return;
      case SDL_QUIT:
      case SDL_APP_TERMINATING:
        ev.type = T::Quit;
        send(input, ev);
        return;
      default:
        return;
    }
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
  bool videoUp_ = false;
  bool offscreen_ = false;
  bool paused_ = false;
  int winW_ = 0, winH_ = 0, drawW_ = 0, drawH_ = 0;
  Uint64 start_ = 0;
  double freq_ = 1;
  std::optional<InputEvent> pendingMove_;
};

}  // namespace

std::unique_ptr<Platform> createSdlPlatform(const PlatformOptions& options, std::string& error) {
  auto p = std::make_unique<SdlPlatform>();
  if (!p->open(options, error)) return nullptr;
  return p;
}

}  // namespace tv
