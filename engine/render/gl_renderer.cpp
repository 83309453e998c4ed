// The OpenGL renderer: a lit 3D pass per active camera, then one batched 2D
// pass over the canvases. Needs a current GL 3.3 core context (or GLES 3.0
// when built with TV_GLES) and uses only what both have.
//
// GPU copies of meshes and textures are made on first use and keyed by the
// resource uid; a texture whose version changed is uploaded again, and copies
// whose resource is gone are dropped every few hundred frames. Colours are
// mixed in linear light with a gamma of 2 (square in, square root out), which
// keeps unlit colours exact and costs no pow() per pixel on a CPU rasteriser.
// capturePng() reads the back buffer, so it must run before the frame is
// presented (App::screenshot does that). At most two frames are in flight:
// render() waits on a fence from two frames back.
// Limits: meshes are uploaded once (they have no version); one light.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#define STB_IMAGE_WRITE_STATIC  // private copy: cannot clash with libstb if it is linked too
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "engine/core/log.hpp"
#include "engine/render/font.hpp"
#include "engine/render/renderer.hpp"
#include "engine/scene/ui.hpp"

namespace tv {
namespace {

#ifdef TV_GLES
// The #version directive has to come before everything but comments and white space, so compile()
// passes this string as the first source part. That is why the shader bodies carry no version line
// of their own. GLES fragment shaders also have no default float precision, hence the precision
// lines here.
constexpr const char* kPreamble =
    "#version 300 es\nprecision highp float;\nprecision mediump sampler2D;\n";
#else
constexpr const char* kPreamble = "#version 330 core\n";
#endif

// The normal goes through its own matrix because uModel would tilt it off the surface under uneven
// scale; drawMesh() builds that matrix. The result is not unit length, and interpolation changes
// it further, so the fragment shader normalises it.
constexpr const char* kMeshVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uViewProj;
uniform mat4 uModel;
uniform mat3 uNormalMat;
out vec3 vWorld;
out vec3 vNormal;
out vec2 vUv;
void main() {
  vec4 w = uModel * vec4(aPos, 1.0);
  vWorld = w.xyz;
  vNormal = uNormalMat * aNormal;
  vUv = aUv;
  gl_Position = uViewProj * w;
}
)";

// Hemispheric ambient (sky above, ground below), one directional light with
// Blinn-Phong specular, and a faint sky-tinted rim at grazing angles.
constexpr const char* kMeshFragment = R"(
in vec3 vWorld;
in vec3 vNormal;
in vec2 vUv;
uniform sampler2D uTex;
uniform vec4 uColor;      // linear rgb, alpha
uniform vec3 uShine;       // strength, exponent, unlit flag
uniform vec3 uLightDir;   // direction the light travels
uniform vec3 uLightColor; // linear, times intensity
uniform vec3 uSky;
uniform vec3 uGround;
uniform vec3 uCamPos;
out vec4 oColor;
void main() {
  vec4 t = texture(uTex, vUv);
  vec3 albedo = uColor.rgb * t.rgb * t.rgb;
  float alpha = uColor.a * t.a;
  if (uShine.z > 0.5) {
    oColor = vec4(sqrt(albedo), alpha);
    return;
  }
  vec3 n = normalize(vNormal);
  vec3 v = normalize(uCamPos - vWorld);
  vec3 l = -uLightDir;
  float ndl = max(dot(n, l), 0.0);
  vec3 h = normalize(l + v);
  float shine = ndl > 0.0 ? uShine.x * pow(max(dot(n, h), 0.0), uShine.y) : 0.0;
  vec3 hemi = mix(uGround, uSky, n.y * 0.5 + 0.5);
  float f = 1.0 - max(dot(n, v), 0.0);
  float rim = f * f * f * 0.35;
  vec3 c = albedo * (hemi + uLightColor * ndl) + uLightColor * shine + uSky * rim;
  oColor = vec4(sqrt(min(c, vec3(1.0))), alpha);
}
)";

// Maps pixels with a top-left origin to clip space. uInvHalfViewport is 2/width and 2/height, so
// on a 1000 pixel wide surface x = 0 gives -1, x = 500 gives 0 and x = 1000 gives 1. The y term is
// subtracted from 1 because clip space grows upwards while UI pixels grow downwards.
constexpr const char* kUiVertex = R"(
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec2 aLocal;
layout(location = 3) in vec4 aShape;
layout(location = 4) in vec4 aColor;
uniform vec2 uInvHalfViewport;
out vec2 vUv;
out vec2 vLocal;
out vec4 vShape;
out vec4 vColor;
void main() {
  vUv = aUv;
  vLocal = aLocal;
  vShape = aShape;
  vColor = aColor;
  gl_Position = vec4(aPos.x * uInvHalfViewport.x - 1.0, 1.0 - aPos.y * uInvHalfViewport.y, 0.0, 1.0);
}
)";

// vShape: half size, corner radius (pixels), mode (0 colour, 1 sprite, 2 glyph).
// Rectangles are cut by a rounded-box distance so edges and corners are smooth.
constexpr const char* kUiFragment = R"(
in vec2 vUv;
in vec2 vLocal;
in vec4 vShape;
in vec4 vColor;
uniform sampler2D uSprite;
uniform sampler2D uAtlas;
out vec4 oColor;
void main() {
  vec4 c = vColor;
  if (vShape.w > 1.5) {
    c.a *= texture(uAtlas, vUv).r;
  } else {
    if (vShape.w > 0.5) c *= texture(uSprite, vUv);
    float r = vShape.z;
    vec2 q = abs(vLocal) - vShape.xy + r;
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    c.a *= clamp(0.5 - d, 0.0, 1.0);
  }
  oColor = c;
}
)";

// Returns 0 on failure, with the driver's log in error and the shader object already deleted, so
// the caller has nothing to release. The log is cut to fit the 2048 byte buffer.
GLuint compile(GLenum type, const char* body, std::string& error) {
  GLuint s = glCreateShader(type);
  const char* parts[2] = {kPreamble, body};
  glShaderSource(s, 2, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    error = std::string("GL shader does not compile: ") + log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Each failing path frees what was made before it and returns 0. On the normal path the shaders
// are deleted straight after linking: GL only flags an attached shader for deletion and frees it
// along with the program, so the program is the one handle left to own.
GLuint link(const char* vs, const char* fs, std::string& error) {
  GLuint v = compile(GL_VERTEX_SHADER, vs, error);
  if (!v) return 0;
  GLuint f = compile(GL_FRAGMENT_SHADER, fs, error);
  if (!f) {
    glDeleteShader(v);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    error = std::string("GL program does not link: ") + log;
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

// sRGB-ish to linear with the renderer's gamma of 2.
Vec3 linear(const Color& c) {
  return {c.r * c.r, c.g * c.g, c.b * c.b};
}

uint32_t packColor(float r, float g, float b, float a) {
  auto q = [](float v) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
  };
  return q(r) | (q(g) << 8) | (q(b) << 16) | (q(a) << 24);  // bytes r, g, b, a
}

// A vao of 0 marks a mesh that gpuMesh() rejected; the entry stays in the map so that the index
// check is not repeated. The source pointer is weak so that this cache does not keep a mesh alive;
// sweep() looks for expired ones.
struct GpuMesh {
  std::weak_ptr<Mesh> source;
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei indexCount = 0;
  GLenum indexType = GL_UNSIGNED_INT;
  Vec3 centre;  // local bounding sphere, from the vertices themselves
  float radius = 0;
};

// An id of 0 marks a texture whose pixel data did not match its size, and callers then fall back
// to white or to a plain colour. The version is the one last examined, good or bad, so a rejected
// texture is looked at again only when its version changes.
struct GpuTexture {
  std::weak_ptr<Texture> source;
  GLuint id = 0;
  uint32_t version = 0;
  bool smooth = true;
};

// One entry per visible-candidate mesh, rebuilt by gather() for each frame. The pointers borrow
// from the scene and from meshes_, so they must not be used after the frame. visible and sortKey
// depend on the eye and are overwritten for each camera.
struct MeshDraw {
  const MeshObject* obj;
  const GpuMesh* gpu;
  const Material* material;  // may be none: white, default lighting
  std::shared_ptr<Texture> const* texture;
  Mat4 world;
  Vec3 centre;  // world bounding sphere
  float radius;
  float sortKey;
  bool visible;
};

// lx and ly are the corner's offset from the centre of the shape, and hx and hy its half size, all
// in pixels; the fragment shader measures its distance to the rounded edge from them. The shape
// values are equal at all four corners, so interpolation leaves them unchanged.
struct UiVertex {
  float x, y, u, v;
  float lx, ly;
  float hx, hy, radius, mode;
  uint32_t color;
};
// Ten floats and one packed colour: 10 * 4 + 4 = 44 bytes, so there is no padding. A new field
// needs a matching attribute in init() and in the UI vertex shader.
static_assert(sizeof(UiVertex) == 44);

// Used as a scissor box, with y counted from the bottom row. Boxes are compared with memcmp, which
// works because the struct is four ints without padding.
struct IRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A run of consecutive quads drawn with one call. Runs follow each other without gaps, firstQuad
// of one being the end of the one before, which keeps the painting order of the UI tree. One batch
// can hold a sprite and a glyph page together because they sit on different texture units.
struct UiBatch {
  uint32_t firstQuad = 0, quadCount = 0;
  GLuint sprite = 0;  // 0: not yet bound to a sprite
  bool spriteSmooth = true;
  int page = -1;  // -1: no glyph page yet
  bool scissor = false;
  IRect clip;
};

class GlRenderer final : public Renderer {
 public:
  bool init(std::string& error);
  ~GlRenderer() override;
  void render(const Scene& scene, int w, int h) override;
  bool capturePng(const std::string& file, std::string& error) override;

 private:
  // Scene gathering.
  void gather(const Object& obj, const Mat4& parentWorld);
  // 3D.
  void drawCameras(int w, int h);
  void setLighting();
  void drawCamera(const Camera& cam, float aspect);
  void drawMesh(const MeshDraw& d);
  GpuMesh* gpuMesh(const std::shared_ptr<Mesh>& mesh);
  GpuTexture* gpuTexture(const std::shared_ptr<Texture>& tex);
  void sweep();
  // 2D.
  void drawCanvases(int w, int h, bool behind);
  void uiNode(const Object& obj, float alpha, float scale);
  void setClip(bool on, const IRect& clip);
  void uiImage(const Image& img, float alpha, float scale);
  void uiText(const Text& text, float alpha, float scale);
  UiBatch& batchFor(GLuint sprite, bool smooth, int page);
  void quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
            const Rect& shape, float radius, float mode, uint32_t color);
  void uploadAtlas();
  void flushUi(int w, int h);

  std::unique_ptr<FontSystem> fonts_;
  GLuint meshProgram_ = 0, uiProgram_ = 0;
  // Filled by position in init(), so the order of these names must match the order of the loc()
  // calls there.
  struct {
    GLint viewProj, model, normalMat, tex, color, shine, lightDir, lightColor, sky, ground, camPos;
  } mu_{};
  GLint uiInvHalf_ = -1;
  GLuint white_ = 0;
  GLuint uiVao_ = 0, uiVbo_ = 0, uiIbo_ = 0;
  // Bytes allocated for the vertex buffer, not bytes in use. uiIboQuads_ below is likewise the
  // number of quads the index buffer covers. Both only grow.
  size_t uiVboBytes_ = 0;
  uint32_t uiIboQuads_ = 0;
  GLuint samplerSmooth_ = 0, samplerPixel_ = 0;
  // Indexed by font page number: atlas_[i] is the texture for fonts_->page(i), and uploadAtlas()
  // appends to it in that order.
  std::vector<GLuint> atlas_;
  bool multisample_ = false;

  // gather() keeps pointers to values in this map. Inserting into an unordered_map does not move
  // its elements, so meshes added later in the same walk leave those pointers valid; erasing would
  // not, and sweep() therefore runs before the walk.
  std::unordered_map<uint64_t, GpuMesh> meshes_;
  std::unordered_map<uint64_t, GpuTexture> textures_;
  uint64_t frame_ = 0;

  // Per-frame lists, kept to avoid allocating each frame.
  std::vector<const Camera*> cameras_;
  std::vector<const Canvas*> canvases_;
  std::vector<MeshDraw> opaque_, transparent_;
  // Borrowed from the scene like the lists above, and reset at the start of each frame.
  const Light* light_ = nullptr;
  std::vector<UiVertex> uiVerts_;
  std::vector<UiBatch> uiBatches_;
  TextLayout textLayout_;
  // Set by drawCanvases() before it walks the tree, since uiNode() needs the surface height to
  // turn top-down rectangles into bottom-up scissor boxes.
  int screenH_ = 0;

  // Fences of the last frames: a CPU rasteriser behind a swap that does not
  // block (offscreen pbuffers) would otherwise queue frames without bound.
  static constexpr int kFramesInFlight = 2;
  GLsync inFlight_[kFramesInFlight] = {};

  // Size of the last frame drawn, which capturePng() reads back. Zero until render() has finished
  // once.
  int lastW_ = 0, lastH_ = 0;
  std::vector<uint8_t> capture_;
};

bool GlRenderer::init(std::string& error) {
  // epoxy reports the version as ten times major plus minor, so 33 stands for 3.3 and the
  // divisions below split it again. The check comes first because the shaders and sampler objects
  // used later depend on that version.
  int version = epoxy_gl_version();
#ifdef TV_GLES
  const int needed = 30;
#else
  const int needed = 33;
#endif
  if (version < needed) {
    error = "OpenGL " + std::to_string(needed / 10) + "." + std::to_string(needed % 10) +
            " is needed, the context has " + std::to_string(version / 10) + "." +
            std::to_string(version % 10) + "; install the Debian package libgl1-mesa-dri";
    return false;
  }
  fonts_ = FontSystem::create(error);
  if (!fonts_) return false;

  meshProgram_ = link(kMeshVertex, kMeshFragment, error);
  if (!meshProgram_) return false;
  uiProgram_ = link(kUiVertex, kUiFragment, error);
  if (!uiProgram_) return false;

  // A uniform that the GLSL compiler removed has location -1, which glUniform calls silently
  // ignore, so a shader edit that stops using one does not raise an error here.
  auto loc = [&](const char* n) { return glGetUniformLocation(meshProgram_, n); };
  mu_ = {loc("uViewProj"), loc("uModel"),  loc("uNormalMat"), loc("uTex"),
         loc("uColor"),    loc("uShine"),  loc("uLightDir"),  loc("uLightColor"),
         loc("uSky"),      loc("uGround"), loc("uCamPos")};
  // glUniform acts on the program in use, so each program is bound before its samplers are set.
  // The units are fixed once here: 0 for mesh textures and sprites, 1 for glyph pages. The binding
  // code elsewhere relies on these numbers.
  glUseProgram(meshProgram_);
  glUniform1i(mu_.tex, 0);
  glUseProgram(uiProgram_);
  uiInvHalf_ = glGetUniformLocation(uiProgram_, "uInvHalfViewport");
  glUniform1i(glGetUniformLocation(uiProgram_, "uSprite"), 0);
  glUniform1i(glGetUniformLocation(uiProgram_, "uAtlas"), 1);
  glUseProgram(0);

  // Stands in wherever there is no texture, so one shader serves textured and plain surfaces:
  // multiplying by white changes nothing. The filters must be set because the default minifying
  // filter expects mipmaps, and without them the texture would be incomplete and sample as black.
  const uint8_t whitePixel[4] = {255, 255, 255, 255};
  glGenTextures(1, &white_);
  glBindTexture(GL_TEXTURE_2D, white_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, whitePixel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  // UI sprites clamp at their edges whatever their own wrap mode is for meshes.
  glGenSamplers(1, &samplerSmooth_);
  glGenSamplers(1, &samplerPixel_);
  for (GLuint s : {samplerSmooth_, samplerPixel_}) {
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // A bound sampler replaces the texture's own filters, so this choice must agree with the mipmaps
  // gpuTexture() made. Only smooth textures get a mipmap chain; using this sampler on a pixel
  // texture larger than 1 x 1 would make it incomplete. UiBatch::spriteSmooth carries the choice.
  glSamplerParameteri(samplerSmooth_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(samplerSmooth_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(samplerPixel_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(samplerPixel_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  // The vertex array records the attribute layout and the index buffer binding, so flushUi() gets
  // both back by binding it. The GL_ARRAY_BUFFER binding is not part of that record, which is why
  // flushUi() binds the vertex buffer again before uploading.
  glGenVertexArrays(1, &uiVao_);
  glGenBuffers(1, &uiVbo_);
  glGenBuffers(1, &uiIbo_);
  glBindVertexArray(uiVao_);
  glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIbo_);
  auto attr = [](GLuint i, GLint n, GLenum type, GLboolean norm, size_t offset) {
    glEnableVertexAttribArray(i);
    glVertexAttribPointer(i, n, type, norm, sizeof(UiVertex), reinterpret_cast<void*>(offset));
  };
  attr(0, 2, GL_FLOAT, GL_FALSE, offsetof(UiVertex, x));
  attr(1, 2, GL_FLOAT, GL_FALSE, offsetof(UiVertex, u));
  attr(2, 2, GL_FLOAT, GL_FALSE, offsetof(UiVertex, lx));
  attr(3, 4, GL_FLOAT, GL_FALSE, offsetof(UiVertex, hx));
  attr(4, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(UiVertex, color));
  glBindVertexArray(0);

  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  multisample_ = samples > 1;
#ifndef TV_GLES
  const char* rendererName = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::string name = rendererName ? rendererName : "";
  bool software = name.find("llvmpipe") != std::string::npos ||
                  name.find("softpipe") != std::string::npos ||
                  name.find("swrast") != std::string::npos;
  // On a CPU rasteriser 4x multisampling more than doubles the cost of a tall
  // frame; there edges stay aliased so frames stay fast.
  if (multisample_ && software) {
    glDisable(GL_MULTISAMPLE);
    log::info("GL renderer: multisampling off on the CPU rasteriser {}", name);
  } else if (multisample_) {
    glEnable(GL_MULTISAMPLE);
  }
#endif
  // GL errors stay recorded until they are read, so one check at the end covers the setup calls
  // above.
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    error = "GL setup failed with error " + std::to_string(err);
    return false;
  }
  log::info("GL renderer: {} on {}, {} samples",
            reinterpret_cast<const char*>(glGetString(GL_VERSION)),
            reinterpret_cast<const char*>(glGetString(GL_RENDERER)), samples);
  return true;
}

// The GL context must still be current here. This also runs after a failed init(), when some
// handles are still 0; the glDelete calls ignore zero names, so no record of how far setup got is
// needed.
GlRenderer::~GlRenderer() {
  for (GLsync f : inFlight_)
    if (f) glDeleteSync(f);
  for (auto& [uid, m] : meshes_) {
    glDeleteVertexArrays(1, &m.vao);
    glDeleteBuffers(1, &m.vbo);
    glDeleteBuffers(1, &m.ibo);
  }
  for (auto& [uid, t] : textures_) glDeleteTextures(1, &t.id);
  if (!atlas_.empty()) glDeleteTextures(static_cast<GLsizei>(atlas_.size()), atlas_.data());
  glDeleteTextures(1, &white_);
  glDeleteSamplers(1, &samplerSmooth_);
  glDeleteSamplers(1, &samplerPixel_);
  glDeleteVertexArrays(1, &uiVao_);
  glDeleteBuffers(1, &uiVbo_);
  glDeleteBuffers(1, &uiIbo_);
  glDeleteProgram(meshProgram_);
  glDeleteProgram(uiProgram_);
}

// --- gathering ---------------------------------------------------------------

void GlRenderer::gather(const Object& obj, const Mat4& parentWorld) {
  // Skipping an inactive child also skips everything below it, since the recursion comes last in
  // the loop. World matrices are built on the way down, parent times local, so no node's chain of
  // parents is walked twice.
  for (const auto& child : obj.children()) {
    const Object& o = *child;
    if (!o.activeSelf() || o.destroyPending()) continue;
    Mat4 world = parentWorld * o.localMatrix();
    if (auto* m = dynamic_cast<const MeshObject*>(&o)) {
      if (m->rendererEnabled && m->mesh && !m->mesh->indices.empty()) {
        const Material* mat = m->materials.empty() ? nullptr : m->materials.front().get();
        if (const GpuMesh* gm = gpuMesh(m->mesh)) {
          // The texture is held as a pointer to the material's own shared_ptr, which avoids
          // changing a reference count per mesh; the material must therefore stay unchanged until
          // the frame is drawn. Upload of the texture waits until drawMesh(), so culled meshes do
          // not cause one.
          MeshDraw d{m, gm, mat, mat && mat->texture ? &mat->texture : nullptr, world, {},
                     0, 0,  true};
          d.centre = world.transformPoint(gm->centre);
          // The lengths of the three transformed axes are the scale along each. Taking the largest
          // keeps a sphere around an unevenly stretched mesh: radius 2 under a scale of (1, 3, 1)
          // becomes 6.
          float maxScale = std::max({length(world.transformDir({1, 0, 0})),
                                     length(world.transformDir({0, 1, 0})),
                                     length(world.transformDir({0, 0, 1}))});
          d.radius = gm->radius * maxScale;
          (mat && mat->color.a < 1 ? transparent_ : opaque_).push_back(d);
        }
      }
    } else if (auto* c = dynamic_cast<const Camera*>(&o)) {
      cameras_.push_back(c);
    } else if (auto* l = dynamic_cast<const Light*>(&o)) {
      // The first active light met in tree order wins, parents before children; later ones are
      // ignored.
      if (!light_) light_ = l;
    } else if (auto* cv = dynamic_cast<const Canvas*>(&o)) {
      canvases_.push_back(cv);
    }
    gather(o, world);
  }
}

// --- resources ---------------------------------------------------------------

GpuMesh* GlRenderer::gpuMesh(const std::shared_ptr<Mesh>& mesh) {
  // Expects a mesh with at least one index, which gather() checks. A mesh already seen returns at
  // once, as a null pointer if it was rejected.
  auto it = meshes_.find(mesh->uid);
  if (it != meshes_.end()) return it->second.vao ? &it->second : nullptr;
  GpuMesh g;
  g.source = mesh;
  // Besides keeping the GPU from reading outside the buffer, this catches a mesh with no vertices:
  // its first index is already out of range. The call to vertices.front() further down depends on
  // that.
  for (uint32_t i : mesh->indices)
    if (i >= mesh->vertices.size()) {
      log::warn("renderer: mesh '{}' has an index {} past its {} vertices; not drawn", mesh->name,
                i, mesh->vertices.size());
      meshes_.emplace(mesh->uid, g);  // remembered, so the warning comes once
      return nullptr;
    }
  glGenVertexArrays(1, &g.vao);
  glGenBuffers(1, &g.vbo);
  glGenBuffers(1, &g.ibo);
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh->vertices.size() * sizeof(Vertex)),
               mesh->vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
  // With at most 65535 vertices the highest index is 65534, so each index fits in 16 bits. The
  // type chosen is kept in the entry because glDrawElements must be told the same one.
  if (mesh->vertices.size() <= 0xffff) {
    // 16-bit indices: half the index traffic, and what small GLES parts like best.
    std::vector<uint16_t> small(mesh->indices.begin(), mesh->indices.end());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(small.size() * sizeof(uint16_t)),
                 small.data(), GL_STATIC_DRAW);
    g.indexType = GL_UNSIGNED_SHORT;
  } else {
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(mesh->indices.size() * sizeof(uint32_t)),
                 mesh->indices.data(), GL_STATIC_DRAW);
  }
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<void*>(offsetof(Vertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<void*>(offsetof(Vertex, normal)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<void*>(offsetof(Vertex, uv)));
  glBindVertexArray(0);
  g.indexCount = static_cast<GLsizei>(mesh->indices.size());
  // The centre is the middle of the bounding box and the radius reaches the farthest vertex from
  // it. For vertices at x = 0 and x = 4 on one line, the centre is 2 and the radius 2. It need not
  // be the smallest sphere, but it encloses every vertex, which culling needs.
  Vec3 lo = mesh->vertices.front().position, hi = lo;
  for (const Vertex& v : mesh->vertices) {
    lo = {std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z)};
    hi = {std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z)};
  }
  g.centre = (lo + hi) * 0.5f;
  for (const Vertex& v : mesh->vertices)
    g.radius = std::max(g.radius, distance(v.position, g.centre));
  return &meshes_.emplace(mesh->uid, g).first->second;
}

// Uploading leaves the texture bound on unit 0, so callers must bind what they draw with after
// this call and not before. The returned entry may have id 0, which means there is nothing to
// sample.
GpuTexture* GlRenderer::gpuTexture(const std::shared_ptr<Texture>& tex) {
  auto it = textures_.find(tex->uid);
  if (it != textures_.end() && it->second.version == tex->version) return &it->second;
  // Four bytes per pixel, multiplied as size_t so that large dimensions do not overflow an int.
  // glTexImage2D reads exactly this many bytes from the vector, so a shorter one would be read
  // past its end.
  bool valid = tex->width > 0 && tex->height > 0 &&
               tex->pixels.size() == static_cast<size_t>(tex->width) * tex->height * 4;
  if (!valid) {
    log::warn("renderer: texture '{}' has {} bytes for {} x {} RGBA; drawn white", tex->name,
              tex->pixels.size(), tex->width, tex->height);
    // Storing the current version with an id of 0 makes the next call return at the version check,
    // so the warning appears once per version and not once per frame. An earlier valid upload is
    // released first.
    if (it == textures_.end()) it = textures_.emplace(tex->uid, GpuTexture{}).first;
    GpuTexture& bad = it->second;
    if (bad.id) glDeleteTextures(1, &bad.id);
    bad = GpuTexture{tex, 0, tex->version, tex->smooth};
    return &bad;
  }
  GpuTexture* g = nullptr;
  if (it == textures_.end()) {
    g = &textures_.emplace(tex->uid, GpuTexture{}).first->second;
    g->source = tex;
  } else {
    g = &it->second;
  }
  if (!g->id) glGenTextures(1, &g->id);
  g->version = tex->version;
  g->smooth = tex->smooth;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g->id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex->width, tex->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               tex->pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // Mipmaps are made only for smooth textures and made again on each new version, since replacing
  // level 0 leaves the smaller levels with the old picture.
  if (tex->smooth) {
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  return g;
}

void GlRenderer::sweep() {
  for (auto it = meshes_.begin(); it != meshes_.end();) {
    if (it->second.source.expired()) {
      glDeleteVertexArrays(1, &it->second.vao);
      glDeleteBuffers(1, &it->second.vbo);
      glDeleteBuffers(1, &it->second.ibo);
      it = meshes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second.source.expired()) {
      glDeleteTextures(1, &it->second.id);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

// --- frame -------------------------------------------------------------------

void GlRenderer::render(const Scene& scene, int w, int h) {
  if (w <= 0 || h <= 0) {
    log::warn("renderer: nothing drawn into a {} x {} surface", w, h);
    return;
  }
  // The slot for this frame holds the fence set two frames ago: frame 5 uses slot 1, last filled
  // by frame 3. The wait is limited to one second, given in nanoseconds, after which drawing goes
  // on anyway. The flush bit makes sure the fence has reached the GPU, or the wait might never
  // end.
  ++frame_;
  GLsync& fence = inFlight_[frame_ % kFramesInFlight];
  if (fence) {
    if (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000) == GL_TIMEOUT_EXPIRED)
      log::debug("renderer: a frame from {} frames ago is still drawing", kFramesInFlight);
    glDeleteSync(fence);
    fence = nullptr;
  }
  if (frame_ % 300 == 0) sweep();
  fonts_->trim();

  // clear() keeps the capacity of the vectors, so a steady scene soon stops allocating here.
  cameras_.clear();
  canvases_.clear();
  opaque_.clear();
  transparent_.clear();
  light_ = nullptr;
  gather(scene.root(), scene.root().localMatrix());

  // glClear obeys the scissor box and the colour and depth masks, so these are reset before
  // drawCameras() clears. State left by other code in the same context would otherwise leave parts
  // of the old frame standing.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  drawCameras(w, h);
  drawCanvases(w, h, false);
  fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  lastW_ = w;
  lastH_ = h;
}

namespace {

// Frustum planes (rows of viewProj added and subtracted), normalised so a
// bounding sphere can be tested by distance.
using Planes = std::array<std::array<float, 4>, 6>;
// With clip = viewProj * p, a point is inside when -w <= x <= w, and likewise for y and z. So w +
// x >= 0 and w - x >= 0 are two planes, made from row 3 plus or minus row 0. Dividing by the
// normal's length turns the result into a distance. A plane with a zero normal becomes all zeros
// and culls nothing.
Planes frustumPlanes(const Mat4& viewProj) {
  Planes planes{};
  for (int i = 0; i < 6; ++i) {
    int row = i / 2;
    float sign = i % 2 ? -1.0f : 1.0f;
    float len = 0;
    for (int k = 0; k < 4; ++k) {
      planes[i][k] = viewProj.at(3, k) + sign * viewProj.at(row, k);
      if (k < 3) len += planes[i][k] * planes[i][k];
    }
    len = len > 0 ? 1.0f / std::sqrt(len) : 0.0f;
    for (float& v : planes[i]) v *= len;
  }
  return planes;
}

// Marks what lies outside the frustum and keys the rest by distance from the
// eye. A CPU rasteriser shades every vertex it is given, so meshes out of view
// are better never sent.
void cullAndKey(std::vector<MeshDraw>& list, const Planes& planes, Vec3 eye) {
  // A sphere is out of view once its centre lies farther than its radius behind any one plane.
  // Near the frustum's corners a sphere outside can pass all six tests, which costs a draw but
  // loses nothing. The key is the squared distance, which sorts the same as the distance without a
  // square root.
  for (MeshDraw& d : list) {
    d.visible = true;
    for (const auto& pl : planes)
      if (pl[0] * d.centre.x + pl[1] * d.centre.y + pl[2] * d.centre.z + pl[3] < -d.radius) {
        d.visible = false;
        break;
      }
    Vec3 off = d.centre - eye;
    d.sortKey = dot(off, off);
  }
}

}  // namespace

void GlRenderer::drawCameras(int w, int h) {
  // Lowest depth first; tree order among equals.
  for (size_t i = 1; i < cameras_.size(); ++i)
    for (size_t j = i; j > 0 && cameras_[j]->depth < cameras_[j - 1]->depth; --j)
      std::swap(cameras_[j], cameras_[j - 1]);
  // Only the camera drawn first supplies the clear colour. The others clear depth alone in the
  // loop below, so they paint over the picture already there.
  Color clear = cameras_.empty() ? Color::rgb(0x1b2230) : cameras_.front()->clearColor;
  glClearColor(clear.r, clear.g, clear.b, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Canvases with a negative sort order (backgrounds) lie behind the 3D pass.
  drawCanvases(w, h, true);
  if (cameras_.empty() || (opaque_.empty() && transparent_.empty())) return;

  glUseProgram(meshProgram_);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glActiveTexture(GL_TEXTURE0);
  // A sampler object on unit 0 would override the wrap and filter settings of the mesh textures,
  // so none may be bound during this pass.
  glBindSampler(0, 0);
  setLighting();

  float aspect = static_cast<float>(w) / static_cast<float>(h);
  bool first = true;
  for (const Camera* cam : cameras_) {
    if (!first) glClear(GL_DEPTH_BUFFER_BIT);
    first = false;
    drawCamera(*cam, aspect);
  }
  glFrontFace(GL_CCW);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
}

// Sets uniforms on the program in use, so drawCameras() binds the mesh program first. It runs once
// per frame because the light is the same for all cameras.
void GlRenderer::setLighting() {
  // Light: the first active one, else the same defaults a new Light has.
  Vec3 dir = normalize(Vec3{-0.4f, -1.0f, -0.6f});
  Vec3 lightColor{1, 1, 1};
  Vec3 ambient = linear(Color::rgb(0x404858));
  if (light_) {
    // A light without a direction keeps the default one but still supplies its own colour and
    // ambient. The static flag limits the warning to one for the whole process.
    Vec3 d = normalize(light_->direction);
    if (d == Vec3{}) {
      static bool warned = false;
      if (!warned) log::warn("renderer: light '{}' has no direction", light_->name());
      warned = true;
    } else {
      dir = d;
    }
    lightColor = linear(light_->color) * std::max(0.0f, light_->intensity);
    ambient = linear(light_->ambient);
  }
  Vec3 sky = ambient * Vec3{1.25f, 1.28f, 1.35f};
  Vec3 ground = ambient * Vec3{0.62f, 0.58f, 0.52f};
  glUniform3f(mu_.lightDir, dir.x, dir.y, dir.z);
  glUniform3f(mu_.lightColor, lightColor.x, lightColor.y, lightColor.z);
  glUniform3f(mu_.sky, sky.x, sky.y, sky.z);
  glUniform3f(mu_.ground, ground.x, ground.y, ground.z);
}

// Both lists are culled and sorted again for each camera, because visibility and distance depend
// on the eye.
void GlRenderer::drawCamera(const Camera& cam, float aspect) {
  Mat4 viewProj = cam.projectionMatrix(aspect) * cam.viewMatrix();
  Vec3 eye = cam.worldMatrix().transformPoint({0, 0, 0});
  glUniformMatrix4fv(mu_.viewProj, 1, GL_FALSE, viewProj.m);
  glUniform3f(mu_.camPos, eye.x, eye.y, eye.z);
  const Planes planes = frustumPlanes(viewProj);
  cullAndKey(opaque_, planes, eye);
  cullAndKey(transparent_, planes, eye);

  // Opaque near to far so hidden pixels fail the depth test before shading.
  std::sort(opaque_.begin(), opaque_.end(),
            [](const MeshDraw& a, const MeshDraw& b) { return a.sortKey < b.sortKey; });
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  for (const MeshDraw& d : opaque_)
    if (d.visible) drawMesh(d);

  if (!transparent_.empty()) {
    // Far to near, since blending needs what lies behind to be in the frame already. Whole meshes
    // are ordered by their centres.
    std::sort(transparent_.begin(), transparent_.end(),
              [](const MeshDraw& a, const MeshDraw& b) { return a.sortKey > b.sortKey; });
    glEnable(GL_BLEND);
    // Alpha uses GL_ONE as source factor so that coverage adds up correctly: a 0.5 surface over an
    // opaque pixel leaves 0.5 + 1 * 0.5 = 1, where GL_SRC_ALPHA would leave 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Transparent surfaces are still hidden by opaque ones but do not hide each other. Writing is
    // turned on again afterwards because the depth clear for the next camera obeys this mask.
    glDepthMask(GL_FALSE);
    for (const MeshDraw& d : transparent_)
      if (d.visible) drawMesh(d);
    glDepthMask(GL_TRUE);
  }
}

void GlRenderer::drawMesh(const MeshDraw& d) {
  const float* m = d.world.m;
  // The columns of the matrix are the transformed axes, and their cross products are the
  // cofactors. For a scale of (2, 1, 1) they are (1, 0, 0), (0, 2, 0) and (0, 0, 2), so the normal
  // (1, 1, 0) becomes (1, 2, 0), still at right angles to the stretched surface direction (2, -1,
  // 0).
  Vec3 a0{m[0], m[1], m[2]}, a1{m[4], m[5], m[6]}, a2{m[8], m[9], m[10]};
  Vec3 n0 = cross(a1, a2), n1 = cross(a2, a0), n2 = cross(a0, a1);
  float det = dot(a0, n0);
  if (det == 0 || !std::isfinite(det)) return;  // scaled to nothing
  // Cofactors are the inverse transpose times det; the shader normalises, so only det's sign
  // matters.
  float s = det < 0 ? -1.0f : 1.0f;
  const float normalMat[9] = {n0.x * s, n0.y * s, n0.z * s, n1.x * s, n1.y * s,
                              n1.z * s, n2.x * s, n2.y * s, n2.z * s};

  const GpuMesh* gm = d.gpu;
  GLuint tex = white_;
  if (d.texture) {
    GpuTexture* gt = gpuTexture(*d.texture);
    if (gt && gt->id) tex = gt->id;
  }
  const Material* mat = d.material;
  Color color = mat ? mat->color : Color{};
  Vec3 lc = linear(color);
  // A negative determinant means the mesh is mirrored, which reverses the winding of its
  // triangles. Without the switch, back-face culling would remove the outside and show the inside.
  glFrontFace(det < 0 ? GL_CW : GL_CCW);
  glBindTexture(GL_TEXTURE_2D, tex);
  glUniformMatrix4fv(mu_.model, 1, GL_FALSE, m);
  glUniformMatrix3fv(mu_.normalMat, 1, GL_FALSE, normalMat);
  glUniform4f(mu_.color, lc.x, lc.y, lc.z, std::clamp(color.a, 0.0f, 1.0f));
  // The shininess is at least 1 because pow() with a base and exponent of 0 is undefined in GLSL.
  // The third value is the unlit flag, which the shader compares with 0.5.
  glUniform3f(mu_.shine, mat ? std::max(0.0f, mat->specular) : 0.3f,
              mat ? std::max(1.0f, mat->shininess) : 32.0f, mat && mat->unlit ? 1.0f : 0.0f);
  glBindVertexArray(gm->vao);
  glDrawElements(GL_TRIANGLES, gm->indexCount, gm->indexType, nullptr);
}

// --- 2D ----------------------------------------------------------------------

void GlRenderer::drawCanvases(int w, int h, bool behind) {
  if (canvases_.empty()) return;
  // Lowest sortOrder first; tree order among equals (insertion sort is stable).
  for (size_t i = 1; i < canvases_.size(); ++i)
    for (size_t j = i; j > 0 && canvases_[j]->sortOrder < canvases_[j - 1]->sortOrder; --j)
      std::swap(canvases_[j], canvases_[j - 1]);
  // Runs twice per frame, once for the canvases behind the 3D pass and once for those in front,
  // and each run starts its own lists. One empty batch is put in at once because batchFor(),
  // setClip() and quad() all work on the last batch.
  uiVerts_.clear();
  uiBatches_.clear();
  uiBatches_.push_back({});
  screenH_ = h;
  for (const Canvas* c : canvases_) {
    if ((c->sortOrder < 0) != behind) continue;
    float a = c->effectiveAlpha();
    if (a <= 0) continue;
    uiNode(*c, a, c->scaleFactor());
  }
  if (uiVerts_.empty()) return;
  // The upload must wait until the whole tree has been walked, because laying out text can
  // rasterise new glyphs, and must come before the draws that sample them.
  uploadAtlas();
  flushUi(w, h);
}

UiBatch& GlRenderer::batchFor(GLuint sprite, bool smooth, int page) {
  // A batch takes any sprite and any glyph page until one is set; a different one opens the next.
  UiBatch& b = uiBatches_.back();
  // A sprite, then text from page 0, then a plain rectangle all fit one batch, since a value of 0
  // or -1 asks for nothing. A second sprite opens a new batch. The clip is copied along so that
  // splitting a batch does not change what is cut off.
  bool spriteOk = !sprite || !b.sprite || (b.sprite == sprite);
  bool pageOk = page < 0 || b.page < 0 || b.page == page;
  if (!spriteOk || !pageOk) {
    UiBatch n;
    n.firstQuad = b.firstQuad + b.quadCount;
    n.scissor = b.scissor;
    n.clip = b.clip;
    uiBatches_.push_back(n);
  }
  // Taken again because push_back may have moved the batches, which leaves b dangling.
  UiBatch& cur = uiBatches_.back();
  if (sprite) {
    cur.sprite = sprite;
    cur.spriteSmooth = smooth;
  }
  if (page >= 0) cur.page = page;
  return cur;
}

// The corners x0 to y1 say what is drawn, while shape says what the rounded edge is measured from;
// they differ for a partly filled image. The quad is counted to the last batch, so batchFor() must
// be called first. Corners go round from the top left, the order the index buffer expects.
void GlRenderer::quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                      float v1, const Rect& shape, float radius, float mode, uint32_t color) {
  float cx = shape.x + shape.w / 2, cy = shape.y + shape.h / 2;
  float hx = shape.w / 2, hy = shape.h / 2;
  auto vert = [&](float x, float y, float u, float v) {
    uiVerts_.push_back({x, y, u, v, x - cx, y - cy, hx, hy, radius, mode, color});
  };
  vert(x0, y0, u0, v0);
  vert(x1, y0, u1, v0);
  vert(x1, y1, u1, v1);
  vert(x0, y1, u0, v1);
  ++uiBatches_.back().quadCount;
}

// A clip applies to a whole batch, so one that already has quads is closed and a new one begun; an
// empty one is simply changed. While clipping is off the box is ignored in the comparison.
void GlRenderer::setClip(bool on, const IRect& clip) {
  UiBatch& b = uiBatches_.back();
  bool same = b.scissor == on && (!on || std::memcmp(&b.clip, &clip, sizeof clip) == 0);
  if (same) return;
  if (b.quadCount > 0) {
    UiBatch n;
    n.firstQuad = b.firstQuad + b.quadCount;
    uiBatches_.push_back(n);
  }
  uiBatches_.back().scissor = on;
  uiBatches_.back().clip = clip;
}

// alpha is the product of the alphas from the canvas down to this node, so 0.5 inside 0.5 draws at
// 0.25. A node's colour alpha is left out of it and fades only that node. A product of 0 skips the
// whole branch.
void GlRenderer::uiNode(const Object& obj, float alpha, float scale) {
  bool clipped = false;
  UiBatch saved;
  if (auto* img = dynamic_cast<const Image*>(&obj)) {
    uiImage(*img, alpha, scale);
    if (dynamic_cast<const ScrollView*>(&obj)) {
      // Children show only inside the view (GL scissor boxes count rows bottom-up).
      Rect r = img->screenRect();
      // Rounded outwards so that partly covered pixels at the edge stay visible. On a surface 1000
      // high, a view at y = 100 with height 200 covers rows 700 to 900 from the bottom.
      int x0 = static_cast<int>(std::floor(r.x)), x1 = static_cast<int>(std::ceil(r.x + r.w));
      int y0 = static_cast<int>(std::floor(static_cast<float>(screenH_) - (r.y + r.h)));
      int y1 = static_cast<int>(std::ceil(static_cast<float>(screenH_) - r.y));
      // A copy, because the batches change while the children are drawn. It holds the outer clip:
      // nested views show only where both boxes overlap, and the copy is put back at the end so
      // that siblings are not cut by this view.
      saved = uiBatches_.back();
      if (saved.scissor) {
        x0 = std::max(x0, saved.clip.x);
        y0 = std::max(y0, saved.clip.y);
        x1 = std::min(x1, saved.clip.x + saved.clip.w);
        y1 = std::min(y1, saved.clip.y + saved.clip.h);
      }
      if (x1 <= x0 || y1 <= y0) return;  // nothing inside can show
      setClip(true, {x0, y0, x1 - x0, y1 - y0});
      clipped = true;
    }
  } else if (auto* text = dynamic_cast<const Text*>(&obj)) {
    uiText(*text, alpha, scale);
  }
  for (const auto& child : obj.children()) {
    const Object& o = *child;
    if (!o.activeSelf() || o.destroyPending()) continue;
    if (dynamic_cast<const Canvas*>(&o)) continue;  // drawn in its own turn
    float a = alpha;
    if (auto* u = dynamic_cast<const UiNode*>(&o)) a *= u->alpha;
    if (a <= 0) continue;
    uiNode(o, a, scale);
  }
  if (clipped) setClip(saved.scissor, saved.clip);
}

void GlRenderer::uiImage(const Image& img, float alpha, float scale) {
  Color c = img.color;
  float a = c.a * alpha;
  if (auto* b = dynamic_cast<const Button*>(&img); b && !b->interactable) a *= b->disabledAlpha;
  if (a <= 0) return;
  Rect r = img.screenRect();
  if (r.w <= 0 || r.h <= 0) return;
  // Limited to 0 to 1 so that the quad stays within the image's rectangle and the texture
  // coordinates within the sprite.
  float fill = std::clamp(img.fillAmount, 0.0f, 1.0f);
  if (fill <= 0) return;

  GLuint sprite = 0;
  bool smooth = true;
  if (img.sprite) {
    GpuTexture* gt = gpuTexture(img.sprite);
    if (gt && gt->id) {
      sprite = gt->id;
      smooth = gt->smooth;
      if (img.preserveAspect && img.sprite->height > 0) {
        float aspect =
            static_cast<float>(img.sprite->width) / static_cast<float>(img.sprite->height);
        // Fits the sprite inside the rectangle and centres it. A square sprite in a 200 x 100
        // rectangle has 2 > 1, so the width becomes 100 and x moves right by 50.
        if (r.w / r.h > aspect) {
          float w = r.h * aspect;
          r.x += (r.w - w) / 2;
          r.w = w;
        } else {
          float hh = r.w / aspect;
          r.y += (r.h - hh) / 2;
          r.h = hh;
        }
      }
    }
  }
  batchFor(sprite, smooth, -1);
  float x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  // Cuts the picture and does not squeeze it, since position and texture coordinate move together.
  // The vertical case fills from the bottom: 0.25 of a 100 pixel high image starts at 75 pixels
  // down with v0 = 0.75.
  if (fill < 1) {
    if (img.fillMethod == FillMethod::Horizontal) {
      x1 = r.x + r.w * fill;
      u1 = fill;
    } else {
      y0 = r.y + r.h * (1 - fill);
      v0 = 1 - fill;
    }
  }
  // A corner cannot be larger than half the shorter side, at which point the ends are half
  // circles. The uncut rectangle is passed as the shape, so a partly filled bar is rounded at its
  // true ends and straight at the cut.
  float radius = std::clamp(img.cornerRadius * scale, 0.0f, std::min(r.w, r.h) / 2);
  quad(x0, y0, x1, y1, u0, v0, u1, v1, r, radius, sprite ? 1.0f : 0.0f,
       packColor(c.r, c.g, c.b, a));
}

void GlRenderer::uiText(const Text& text, float alpha, float scale) {
  if (text.text.empty()) return;
  float a = text.color.a * alpha;
  if (a <= 0) return;
  // Rounded to whole pixels after scaling, since glyphs are cached per whole pixel size: 18 at a
  // scale of 1.5 gives 27.
  int px = static_cast<int>(std::lround(text.fontSize * scale));
  if (px <= 0) return;
  fonts_->layout(text.text, px, text.bold, text.screenRect(), text.align, text.valign, textLayout_);
  uint32_t color = packColor(text.color.r, text.color.g, text.color.b, a);
  for (const PlacedGlyph& g : textLayout_.glyphs) {
    batchFor(0, true, g.page);
    Rect shape{g.x, g.y, g.w, g.h};
    quad(g.x, g.y, g.x + g.w, g.y + g.h, g.u0, g.v0, g.u1, g.v1, shape, 0, 2.0f, color);
  }
}

void GlRenderer::uploadAtlas() {
  glActiveTexture(GL_TEXTURE1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int size = FontAtlasPage::kSize;
  // A page seen for the first time is uploaded whole, later ones only in their changed rows. With
  // dirtyTop 100 and dirtyBottom 120, that is 20 rows starting 100 * 1024 bytes into the page.
  // Marking the page clean afterwards keeps the next pass from sending the same rows again.
  for (int i = 0; i < fonts_->pageCount(); ++i) {
    FontAtlasPage& page = fonts_->page(i);
    if (i >= static_cast<int>(atlas_.size())) {
      GLuint id = 0;
      glGenTextures(1, &id);
      glBindTexture(GL_TEXTURE_2D, id);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size, size, 0, GL_RED, GL_UNSIGNED_BYTE,
                   page.pixels.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      atlas_.push_back(id);
      page.markClean();
    } else if (page.dirty()) {
      glBindTexture(GL_TEXTURE_2D, atlas_[static_cast<size_t>(i)]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, page.dirtyTop, size, page.dirtyBottom - page.dirtyTop,
                      GL_RED, GL_UNSIGNED_BYTE,
                      page.pixels.data() + static_cast<size_t>(page.dirtyTop) * size);
      page.markClean();
    }
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glActiveTexture(GL_TEXTURE0);
}

void GlRenderer::flushUi(int w, int h) {
  auto quads = static_cast<uint32_t>(uiVerts_.size() / 4);
  glBindVertexArray(uiVao_);
  glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);
  size_t bytes = uiVerts_.size() * sizeof(UiVertex);
  // Grows by half as much again, and to at least 64 KiB, so that text growing a little each frame
  // does not enlarge the buffer each time.
  if (bytes > uiVboBytes_) {
    uiVboBytes_ = std::max<size_t>(bytes * 3 / 2, 64 * 1024);
  }
  // Orphan the old storage so the driver need not wait for the last frame's draws.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uiVboBytes_), nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), uiVerts_.data());
  // The indices depend only on a quad's position in the buffer, so they are rebuilt only when more
  // quads are needed than before. Quad q uses vertices 4q to 4q + 3 as two triangles, so quad 2
  // gives 8, 9, 10 and 8, 10, 11. The buffer is reached through the vertex array bound above.
  if (quads > uiIboQuads_) {
    uiIboQuads_ = std::max<uint32_t>(quads * 3 / 2, 1024);
    std::vector<uint32_t> idx;
    idx.reserve(static_cast<size_t>(uiIboQuads_) * 6);
    for (uint32_t q = 0; q < uiIboQuads_; ++q)
      for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(q * 4 + k);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(uint32_t)),
                 idx.data(), GL_STATIC_DRAW);
  }

  glUseProgram(uiProgram_);
  glUniform2f(uiInvHalf_, 2.0f / static_cast<float>(w), 2.0f / static_cast<float>(h));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // Starting values that no batch can have, so the first batch drawn binds its textures and
  // sampler. State left from an earlier pass is not relied on.
  GLuint boundSprite = ~0u, boundSampler = ~0u;
  int boundPage = -2;
  bool scissorOn = false;
  IRect scissor{-1, -1, -1, -1};
  for (const UiBatch& b : uiBatches_) {
    if (b.quadCount == 0) continue;
    if (b.scissor != scissorOn) {
      if (b.scissor)
        glEnable(GL_SCISSOR_TEST);
      else
        glDisable(GL_SCISSOR_TEST);
      scissorOn = b.scissor;
    }
    if (b.scissor && std::memcmp(&scissor, &b.clip, sizeof scissor) != 0) {
      glScissor(b.clip.x, b.clip.y, b.clip.w, b.clip.h);
      scissor = b.clip;
    }
    GLuint sprite = b.sprite ? b.sprite : white_;
    if (sprite != boundSprite) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, sprite);
      boundSprite = sprite;
    }
    GLuint sampler = b.spriteSmooth ? samplerSmooth_ : samplerPixel_;
    if (sampler != boundSampler) {
      glBindSampler(0, sampler);
      boundSampler = sampler;
    }
    if (b.page >= 0 && b.page != boundPage && b.page < static_cast<int>(atlas_.size())) {
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, atlas_[static_cast<size_t>(b.page)]);
      glActiveTexture(GL_TEXTURE0);
      boundPage = b.page;
    }
    // The last argument is a byte offset into the index buffer: six indices per quad at four bytes
    // each, so a batch starting at quad 10 begins at byte 240.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.quadCount * 6), GL_UNSIGNED_INT,
                   reinterpret_cast<void*>(static_cast<uintptr_t>(b.firstQuad) * 6 * 4));
  }
  // Leaves unit 0 without a sampler and the scissor test off, since both would otherwise affect
  // passes that follow.
  glBindSampler(0, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glBindVertexArray(0);
}

// --- capture -----------------------------------------------------------------

bool GlRenderer::capturePng(const std::string& file, std::string& error) {
  // The size comes from the last render() and not from the caller, so there is nothing to read
  // until one frame has been drawn.
  if (lastW_ <= 0 || lastH_ <= 0) {
    error = "no frame has been drawn yet";
    return false;
  }
  const int w = lastW_, h = lastH_;
  capture_.resize(static_cast<size_t>(w) * h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, capture_.data());
  if (GLenum err = glGetError(); err != GL_NO_ERROR) {
    error = "reading the frame back failed with GL error " + std::to_string(err);
    return false;
  }
  // GL rows run bottom-up; PNG rows top-down. Pack to opaque RGB as we flip.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    // Output row y comes from row h - 1 - y: in an image of 3 rows, row 0 is read from row 2. The
    // cast comes first so that the product is computed in size_t.
    const uint8_t* src = &capture_[static_cast<size_t>(h - 1 - y) * w * 4];
    uint8_t* dst = &rgb[static_cast<size_t>(y) * w * 3];
    for (int x = 0; x < w; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  if (!stbi_write_png(file.c_str(), w, h, 3, rgb.data(), w * 3)) {
    error = "cannot write " + file;
    return false;
  }
  return true;
}

}  // namespace

// Returns null with the reason in error when setup fails; the half-built renderer is then
// destroyed here. The context that is current now must also be current when the renderer is
// destroyed, because its destructor deletes GL objects.
std::unique_ptr<Renderer> createGlRenderer(std::string& error) {
  auto r = std::make_unique<GlRenderer>();
  if (!r->init(error)) return nullptr;
  return r;
}

}  // namespace tv
