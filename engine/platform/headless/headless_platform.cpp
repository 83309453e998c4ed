// Headless platform: nothing is shown and no events arrive but those the
// automation channel or a test pushes. Time is the virtual frame clock; it
// draws with the null renderer. Addresses to open are only logged (the
// App keeps the list for tests).
#include <chrono>

#include "engine/core/log.hpp"
#include "engine/platform/platform.hpp"

namespace tv {
namespace {

class HeadlessPlatform final : public Platform {
 public:
  HeadlessPlatform(int w, int h) : w_(w), h_(h), renderer_(createNullRenderer()) {}
  void pollEvents(Input&) override {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  Renderer& renderer() override { return *renderer_; }
  void present() override {}
  bool openUrl(const std::string& url, std::string&) override {
    log::info("headless: not opening {}", url);
    return true;
  }
  double seconds() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }

 private:
  int w_, h_;
  std::unique_ptr<Renderer> renderer_;
};

}  // namespace

std::unique_ptr<Platform> createHeadlessPlatform(int width, int height) {
  return std::make_unique<HeadlessPlatform>(width, height);
}

}  // namespace tv
