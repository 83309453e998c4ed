#pragma once
// What a renderer provides. The GL renderer (gl_renderer.cpp) draws the 3D
// pass of every active camera (lit meshes with textured materials), then a
// batched 2D pass of the canvases. The null renderer (null_renderer.cpp) is
// what headless runs draw with: it draws nothing and refuses screenshots, so
// no caller needs to ask whether a renderer exists.
#include <memory>
#include <string>

#include "engine/scene/object.hpp"

namespace tv {

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Draws the scene into the current framebuffer of w x h pixels.
  virtual void render(const Scene& scene, int w, int h) = 0;
  // Writes the last drawn frame as a PNG. False with a message on failure.
  virtual bool capturePng(const std::string& file, std::string& error) = 0;
};

// Text measurement and rasterising, shared by the renderer and layout.
// Fonts are found through fontconfig: a Latin face and one with Japanese glyphs.
class FontSystem;

// The OpenGL 3.3 core renderer (only what GLES 3.0 also has). Needs a current
// GL context. Returns none and sets error when the GL or the fonts are unusable.
std::unique_ptr<Renderer> createGlRenderer(std::string& error);

// Draws nothing; a screenshot fails with a message saying how to get pictures.
std::unique_ptr<Renderer> createNullRenderer();

}  // namespace tv
