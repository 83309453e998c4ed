// The null renderer: headless runs without pictures draw through it, so the
// frame loop and screenshots go the same way with or without a GPU.
#include "engine/render/renderer.hpp"

namespace tv {
namespace {

class NullRenderer final : public Renderer {
 public:
  void render(const Scene&, int, int) override {}
  bool capturePng(const std::string&, std::string& error) override {
    error = "nothing is drawn: start with --render=offscreen or a window";
    return false;
  }
};

}  // namespace

std::unique_ptr<Renderer> createNullRenderer() {
  return std::make_unique<NullRenderer>();
}

}  // namespace tv
