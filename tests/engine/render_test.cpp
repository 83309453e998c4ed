// Procedural meshes, the font system, the GL renderer drawing a small scene
// offscreen (skipped where no offscreen GL context can be made), and the null
// renderer that headless apps draw with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "engine/app/app.hpp"
#include "engine/platform/platform.hpp"
#include "engine/render/font.hpp"
#include "engine/render/renderer.hpp"
#include "engine/scene/resources.hpp"
#include "engine/scene/ui.hpp"

namespace tv {
namespace {

// --- meshes -------------------------------------------------------------------

struct MeshCase {
  const char* name;
  std::function<std::shared_ptr<Mesh>()> make;
  Vec3 boundsMin, boundsMax;
};

void expectNear(Vec3 a, Vec3 b, float eps, const char* what) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

TEST(MeshGenerators, AreClosedOutwardAndCounterClockwise) {
  const MeshCase cases[] = {
      {"box",
       [] {
         return makeBox({2, 4, 6});
       },
       {-1, -2, -3},
       {1, 2, 3}},
      {"cylinder",
       [] { return makeCylinder(0.5f, 3, 24); },
       {-0.5f, -1.5f, -0.5f},
       {0.5f, 1.5f, 0.5f}},
      {"cylinder-3",
       [] { return makeCylinder(1, 1, 3); },
       {-0.866f, -0.5f, -0.5f},
       {0.866f, 0.5f, 1}},
      {"sphere", [] { return makeSphere(2, 24, 12); }, {-2, -2, -2}, {2, 2, 2}},
      {"sphere-odd",
       [] { return makeSphere(1, 7, 5); },
       {-0.9272f, -1, -0.8569f},
       {0.9272f, 1, 0.9511f}},  // no vertex on the equator or at 90 degrees
      // Too few segments and a negative size are clamped, not refused.
      {"sphere-clamped", [] { return makeSphere(-1, 1, 0); }, {-0.866f, -1, -0.5f}, {0.866f, 1, 1}},
  };
  for (const MeshCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = c.make();
    ASSERT_TRUE(mesh);
    ASSERT_FALSE(mesh->indices.empty());
    ASSERT_EQ(mesh->indices.size() % 3, 0u);
    expectNear(mesh->boundsMin, c.boundsMin, 2e-3f, "min");
    expectNear(mesh->boundsMax, c.boundsMax, 2e-3f, "max");
    for (uint32_t i : mesh->indices) ASSERT_LT(i, mesh->vertices.size());
    for (const Vertex& v : mesh->vertices) {
      EXPECT_NEAR(length(v.normal), 1, 1e-4f);
      // Every surface here is convex around the origin: normals point away from it.
      EXPECT_GT(dot(v.normal, v.position), 0);
      EXPECT_GE(v.uv.x, 0);
      EXPECT_LE(v.uv.x, 1);
      EXPECT_GE(v.uv.y, 0);
      EXPECT_LE(v.uv.y, 1);
    }
    for (size_t t = 0; t < mesh->indices.size(); t += 3) {
      const Vertex& a = mesh->vertices[mesh->indices[t]];
      const Vertex& b = mesh->vertices[mesh->indices[t + 1]];
      const Vertex& d = mesh->vertices[mesh->indices[t + 2]];
      Vec3 face = cross(b.position - a.position, d.position - a.position);
      ASSERT_GT(length(face), 1e-7f) << "degenerate triangle " << t / 3;
      // Counter-clockwise seen from outside: the face normal agrees with the vertex normals.
      EXPECT_GT(dot(face, a.normal + b.normal + d.normal), 0) << "triangle " << t / 3;
    }
  }
}

TEST(MeshGenerators, SphereUvWrapsOnceAroundAndPoleToPole) {
  auto s = makeSphere(1, 16, 8);
  float minU = 1, maxU = 0;
  for (const Vertex& v : s->vertices) {
    minU = std::min(minU, v.uv.x);
    maxU = std::max(maxU, v.uv.x);
    // v follows latitude: 0 at the top pole, 1 at the bottom one.
    EXPECT_NEAR(v.uv.y, std::acos(std::clamp(v.position.y, -1.0f, 1.0f)) / 3.14159265f, 1e-4f);
  }
  EXPECT_FLOAT_EQ(minU, 0);
  EXPECT_FLOAT_EQ(maxU, 1);
  EXPECT_EQ(s->indices.size(), 16u * (8 - 1) * 6);
}

TEST(MeshGenerators, BoundsOfAnEmptyMeshAreZero) {
  Mesh m;
  m.boundsMin = {1, 2, 3};
  m.computeBounds();
  EXPECT_EQ(m.boundsMin, Vec3{});
  EXPECT_EQ(m.boundsMax, Vec3{});
  EXPECT_NE(makeBox({1, 1, 1})->uid, makeBox({1, 1, 1})->uid);
}

// --- text ---------------------------------------------------------------------

TEST(Utf8, DecodesAndReplacesMalformedInput) {
  struct Case {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"A\xc3\xa9", U"Aé"},
      {"\xe3\x81\xae", U"の"},
      {"\xf0\x9f\x99\x82", U"\U0001F642"},
      {"\xff"
       "A",
       U"\uFFFDA"},
      {"\xe3\x81", U"\uFFFD"},  // cut short at the end
      {"\xe3"
       "A",
       U"\uFFFDA"},                 // cut short before a plain byte
      {"\xc0\xaf", U"\uFFFD"},      // overlong
      {"\xed\xa0\x80", U"\uFFFD"},  // surrogate
  };
  for (const Case& c : cases) {
    std::u32string got;
    for (size_t i = 0; i < c.in.size();) got += decodeUtf8(c.in, i);
    EXPECT_EQ(got, c.out) << c.in;
  }
}

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fonts_) return;
    std::string error;
    fonts_ = FontSystem::create(error).release();
    ASSERT_NE(fonts_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  static FontSystem* fonts_;
  TextLayout layout_;
};
FontSystem* FontTest::fonts_ = nullptr;

TEST_F(FontTest, FindsBothFacesAndShowsEveryGlyph) {
  EXPECT_NE(fonts_->latinFile().find("DejaVuSans"), std::string::npos) << fonts_->latinFile();
  EXPECT_NE(fonts_->latinBoldFile().find("Bold"), std::string::npos) << fonts_->latinBoldFile();
  EXPECT_FALSE(fonts_->japaneseFile().empty());
  struct Case {
    const char* text;
    int visible;  // code points other than spaces
  } cases[] = {{"TURN OF CPU", 9}, {"CPU のターン", 7}};
  for (const Case& c : cases) {
    for (bool bold : {false, true}) {
      SCOPED_TRACE(std::string(c.text) + (bold ? " bold" : ""));
      fonts_->layout(c.text, 32, bold, Rect{0, 0, 0, 0}, TextAlign::Left, TextVAlign::Top, layout_);
      EXPECT_EQ(layout_.missing, 0);
      EXPECT_EQ(static_cast<int>(layout_.glyphs.size()), c.visible);
      EXPECT_GT(layout_.width, 100);
      EXPECT_EQ(layout_.lineWidths.size(), 1u);
      for (const PlacedGlyph& g : layout_.glyphs) {
        EXPECT_GT(g.w, 0);
        EXPECT_GT(g.h, 0);
        EXPECT_GE(g.page, 0);
      }
    }
  }
  EXPECT_FALSE(fonts_->glyph(U'C', 32, false).fromFallback);
  EXPECT_TRUE(fonts_->glyph(U'の', 32, false).fromFallback);
  // Bold glyphs are wider, also the emboldened Japanese ones.
  EXPECT_GT(fonts_->glyph(U'W', 32, true).width, fonts_->glyph(U'W', 32, false).width);
  EXPECT_GT(fonts_->glyph(U'タ', 32, true).width, fonts_->glyph(U'タ', 32, false).width);
  // A code point no face has takes no space and is counted.
  fonts_->layout("A\U0010FFFDB", 32, false, Rect{}, TextAlign::Left, TextVAlign::Top, layout_);
  EXPECT_EQ(layout_.missing, 1);
  EXPECT_EQ(layout_.glyphs.size(), 2u);
}

TEST_F(FontTest, GlyphBitmapsLandInTheAtlas) {
  const Glyph& g = fonts_->glyph(U'ン', 40, false);
  ASSERT_GE(g.page, 0);
  const FontAtlasPage& page = fonts_->page(g.page);
  int x0 = static_cast<int>(g.u0 * FontAtlasPage::kSize);
  int y0 = static_cast<int>(g.v0 * FontAtlasPage::kSize);
  int inked = 0;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      inked += page.pixels[static_cast<size_t>(y0 + y) * FontAtlasPage::kSize + x0 + x] > 128;
  EXPECT_GT(inked, g.width * g.height / 10);
  // The same request is cached.
  EXPECT_EQ(&fonts_->glyph(U'ン', 40, false), &g);
}

TEST_F(FontTest, BreaksAlignsAndWraps) {
  const float lh = fonts_->lineHeight(24);
  ASSERT_GT(lh, 24);
  Vec2 one = fonts_->measure("Hello", 24, false);
  Vec2 two = fonts_->measure("Hello\nworld!", 24, false);
  EXPECT_FLOAT_EQ(one.y, lh);
  EXPECT_FLOAT_EQ(two.y, 2 * lh);

  // Alignment inside a 400 x 200 rect at (100, 50).
  const Rect rect{100, 50, 400, 200};
  struct Align {
    TextAlign h;
    TextVAlign v;
    float left, top;  // expected block position, within a pixel or so
  } aligns[] = {
      {TextAlign::Left, TextVAlign::Top, 100, 50},
      {TextAlign::Center, TextVAlign::Middle, 100 + (400 - one.x) / 2, 50 + (200 - lh) / 2},
      {TextAlign::Right, TextVAlign::Bottom, 500 - one.x, 250 - lh},
  };
  for (const Align& a : aligns) {
    fonts_->layout("Hello", 24, false, rect, a.h, a.v, layout_);
    ASSERT_EQ(layout_.glyphs.size(), 5u);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f;
    for (const PlacedGlyph& g : layout_.glyphs) {
      minX = std::min(minX, g.x);
      maxX = std::max(maxX, g.x + g.w);
      minY = std::min(minY, g.y);
    }
    EXPECT_NEAR(minX, a.left, 3);
    EXPECT_NEAR(maxX, a.left + one.x, 3);
    EXPECT_GE(minY, a.top);  // glyphs sit inside the line box
    EXPECT_LE(minY, a.top + lh * 0.5f);
  }

  // Wrapping at spaces: every line fits, no word is split.
  const char* latin = "the quick brown fox jumps over the lazy dog";
  fonts_->layout(latin, 24, false, Rect{0, 0, 160, 0}, TextAlign::Left, TextVAlign::Top, layout_);
  EXPECT_GE(layout_.lineWidths.size(), 3u);
  for (float w : layout_.lineWidths) EXPECT_LE(w, 160);
  EXPECT_EQ(layout_.glyphs.size(), 35u);  // letters only; spaces draw nothing
  Vec2 word = fonts_->measure("quick", 24, false);
  Vec2 wrapped = fonts_->measure("quick quick quick", 24, false, word.x + 1);
  EXPECT_FLOAT_EQ(wrapped.y, 3 * lh);
  EXPECT_FLOAT_EQ(wrapped.x, word.x);

  // Japanese breaks between any two characters, but not before a closing mark.
  Vec2 ja = fonts_->measure("あいうえおかきくけこ", 24, false, 24 * 3.5f);
  EXPECT_FLOAT_EQ(ja.y, 4 * lh);
  fonts_->layout("あいう。えお", 24, false, Rect{0, 0, 24 * 3.5f, 0}, TextAlign::Left,
                 TextVAlign::Top, layout_);
  ASSERT_GE(layout_.lineWidths.size(), 2u);
  EXPECT_NEAR(layout_.lineWidths[0], 2 * 24, 2);  // "う" goes down with the "。" after it
}

// --- GL renderer ------------------------------------------------------------------

class GlRenderTest : public ::testing::Test {
 protected:
  static constexpr int kW = 120, kH = 180;
  void SetUp() override {
    PlatformOptions o;
    o.width = kW;
    o.height = kH;
    o.offscreen = true;
    std::string error;
    platform_ = createSdlPlatform(o, error);
    if (!platform_) GTEST_SKIP() << "no offscreen GL: " << error;
    file_ = (std::filesystem::temp_directory_path() /
             ("tv_render_test_" + std::to_string(::getpid()) + ".png"))
                .string();
  }
  void TearDown() override { std::remove(file_.c_str()); }

  // Draws the scene and reads the frame back through the PNG capture.
  void draw() {
    int w = platform_->width(), h = platform_->height();
    layoutUi(scene_.root(), w, h);
    platform_->renderer().render(scene_, w, h);
    std::string error;
    ASSERT_TRUE(platform_->renderer().capturePng(file_, error)) << error;
    int n = 0;
    stbi_uc* data = stbi_load(file_.c_str(), &pw_, &ph_, &n, 3);
    ASSERT_NE(data, nullptr);
    pixels_.assign(data, data + static_cast<size_t>(pw_) * ph_ * 3);
    stbi_image_free(data);
    ASSERT_EQ(pw_, w);
    ASSERT_EQ(ph_, h);
  }
  // Pixel at a fraction of the frame, top-left origin, as 0xRRGGBB.
  unsigned at(float fx, float fy) const {
    int x = std::clamp(static_cast<int>(fx * pw_), 0, pw_ - 1);
    int y = std::clamp(static_cast<int>(fy * ph_), 0, ph_ - 1);
    const uint8_t* p = &pixels_[(static_cast<size_t>(y) * pw_ + x) * 3];
    return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
  }

  Camera* addCamera() {
    auto* cam = scene_.root().add<Camera>("Camera");
    cam->position = {0, 0, 10};
    cam->lookAt({0, 0, 0});
    cam->clearColor = Color::rgb(0x102030);
    return cam;
  }
  MeshObject* addBox(Vec3 pos, Color color, bool unlit) {
    auto* box = scene_.root().add<MeshObject>("Box");
    box->mesh = makeBox({1, 1, 1});
    auto mat = std::make_shared<Material>();
    mat->color = color;
    mat->unlit = unlit;
    box->materials.push_back(mat);
    box->position = pos;
    return box;
  }

  std::unique_ptr<Platform> platform_;
  Scene scene_;
  std::string file_;
  std::vector<uint8_t> pixels_;
  int pw_ = 0, ph_ = 0;
};

TEST_F(GlRenderTest, MeshesAndUiLandWhereExpected) {
  addCamera();
  addBox({0, 0, 0}, Color::rgb(0xff0000), true);
  MeshObject* lit = addBox({0, -2.2f, 0}, Color::rgb(0x00ff00), false);
  MeshObject* hidden = addBox({0, 2.2f, 0}, Color::rgb(0xffff00), true);
  hidden->rendererEnabled = false;

  auto* canvas = scene_.root().add<Canvas>("Canvas");
  canvas->referenceResolution = {120, 180};
  auto* img = canvas->add<Image>("Corner");  // top-left 30 x 30
  img->rect = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {30, 30}};
  img->color = Color::rgb(0x0000ff);
  auto* faded = canvas->add<Image>("Faded");  // top-right, drawn at half alpha by its group
  faded->rect = {{1, 0}, {1, 0}, {1, 0}, {0, 0}, {30, 30}};
  faded->color = Color::rgb(0xffffff);
  faded->alpha = 0.5f;
  auto* gone = canvas->add<Image>("Gone");
  gone->rect = RectLayout::fill();
  gone->alpha = 0;
  auto* off = canvas->add<Image>("Off");
  off->rect = RectLayout::fill();
  off->setActive(false);

  draw();
  EXPECT_EQ(at(0.5f, 0.5f), 0xff0000u);    // unlit box keeps its colour exactly
  EXPECT_EQ(at(0.95f, 0.95f), 0x102030u);  // clear colour of the camera
  EXPECT_EQ(at(0.1f, 0.05f), 0x0000ffu);   // the image
  unsigned mid = at(0.9f, 0.05f);          // white at half alpha over the clear colour
  EXPECT_NEAR(static_cast<int>(mid >> 16), (255 + 0x10) / 2, 3);
  EXPECT_NEAR(static_cast<int>(mid & 0xff), (255 + 0x30) / 2, 3);
  EXPECT_EQ(at(0.5f, 0.09f), 0x102030u);  // the hidden box draws nothing

  // The lit box is shaded green.
  float litY = 0.5f + 2.2f / (2 * 10 * std::tan(deg2rad(15)));  // screen fraction of its centre
  unsigned front = at(0.5f, litY);
  unsigned r = front >> 16, g = (front >> 8) & 0xff, b = front & 0xff;
  EXPECT_GT(g, 120u);  // lit by the default light
  EXPECT_LT(g, 255u);  // but not as bright as unlit
  EXPECT_GT(g, 2 * r);
  EXPECT_GT(g, 2 * b);
  lit->setActive(false);
  draw();
  EXPECT_EQ(at(0.5f, litY), 0x102030u);  // inactive objects are not drawn
}

TEST_F(GlRenderTest, ImagesFillRoundAndClip) {
  addCamera()->clearColor = Color::rgb(0x000000);
  auto* canvas = scene_.root().add<Canvas>("Canvas");
  canvas->referenceResolution = {120, 180};
  // A bar filled halfway from the left across the top rows.
  auto* bar = canvas->add<Image>("Bar");
  bar->rect = {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 40}};
  bar->color = Color::rgb(0xffffff);
  bar->fillAmount = 0.5f;
  // A rounded square in the middle: its corner stays empty, its centre is filled.
  auto* round = canvas->add<Image>("Round");
  round->rect = RectLayout::at({0.5f, 0.5f}, {0, 0}, {60, 60});
  round->color = Color::rgb(0x00ff00);
  round->cornerRadius = 20;
  // A scroll view over the bottom rows whose child is taller than the view.
  auto* view = canvas->add<ScrollView>("View");
  view->rect = {{0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, 40}};
  view->color = Color{0, 0, 0, 0};
  auto* child = view->add<Image>("Child");
  child->rect = {{0, 0}, {1, 0}, {0.5f, 0}, {0, -40}, {0, 120}};  // reaches 40 above the view
  child->color = Color::rgb(0xff0000);
  // A disabled button is drawn at its disabled alpha.
  auto* button = canvas->add<Button>("Button");
  button->rect = {{0, 0}, {0, 0}, {0, 0}, {0, 60}, {20, 20}};
  button->color = Color::rgb(0xffffff);
  button->interactable = false;
  button->disabledAlpha = 0.5f;

  draw();
  EXPECT_EQ(at(0.25f, 0.05f), 0xffffffu);
  EXPECT_EQ(at(0.75f, 0.05f), 0x000000u);
  EXPECT_EQ(at(0.5f, 0.5f), 0x00ff00u);
  EXPECT_EQ(at(0.5f - 29.0f / 120, 0.5f - 29.0f / 180), 0x000000u);  // rounded away
  EXPECT_EQ(at(0.5f, 0.95f), 0xff0000u);                             // inside the view
  EXPECT_EQ(at(0.5f, 1 - 50.0f / 180), 0x000000u);                   // clipped above it
  unsigned grey = at(10.0f / 120, 70.0f / 180);
  EXPECT_NEAR(static_cast<int>(grey & 0xff), 128, 3);
}

std::shared_ptr<Texture> solidTexture(unsigned rgb) {
  auto t = std::make_shared<Texture>();
  t->width = t->height = 4;
  for (int i = 0; i < 16; ++i)
    t->pixels.insert(t->pixels.end(),
                     {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                      static_cast<uint8_t>(rgb), 255});
  return t;
}

TEST_F(GlRenderTest, SpritesFollowTextureVersionsAndCanvasOrder) {
  addCamera()->clearColor = Color::rgb(0x000000);
  // Added first but sorted above the other canvas.
  auto* top = scene_.root().add<Canvas>("Top");
  top->referenceResolution = {120, 180};
  top->sortOrder = 5;
  auto* over = top->add<Image>("Over");
  over->rect = {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 90}};  // top half
  over->color = Color::rgb(0xffffff);
  auto* under = scene_.root().add<Canvas>("Under");
  under->referenceResolution = {120, 180};
  auto* full = under->add<Image>("Full");
  full->rect = RectLayout::fill();
  auto sprite = solidTexture(0xff0000);
  full->sprite = sprite;
  // A translucent unlit box in front of everything but the UI.
  MeshObject* glass = addBox({0, 0, 0}, Color{1, 1, 1, 0.5f}, true);
  glass->scale = {20, 20, 1};
  full->setActive(false);

  draw();
  EXPECT_EQ(at(0.5f, 0.25f), 0xffffffu);
  EXPECT_EQ(at(0.5f, 0.75f), 0x808080u);  // half white over black, blended
  full->setActive(true);
  draw();
  EXPECT_EQ(at(0.5f, 0.25f), 0xffffffu);  // the higher sort order stays on top
  EXPECT_EQ(at(0.5f, 0.75f), 0xff0000u);
  // Changed pixels show once the texture says so.
  for (size_t i = 0; i < sprite->pixels.size(); i += 4)
    sprite->pixels[i] = 0, sprite->pixels[i + 1] = 255;
  draw();
  EXPECT_EQ(at(0.5f, 0.75f), 0xff0000u);
  sprite->changed();
  draw();
  EXPECT_EQ(at(0.5f, 0.75f), 0x00ff00u);

  // Another renderer on the same context has nothing to capture yet.
  std::string error;
  auto fresh = createGlRenderer(error);
  ASSERT_TRUE(fresh) << error;
  EXPECT_FALSE(fresh->capturePng(file_, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(GlRenderTest, TextIsDrawnInItsRect) {
  addCamera()->clearColor = Color::rgb(0x000000);
  auto* canvas = scene_.root().add<Canvas>("Canvas");
  canvas->referenceResolution = {120, 180};
  auto* text = canvas->add<Text>("Label");
  text->rect = {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 60}};
  text->text = "CPU のターン";
  text->fontSize = 20;
  text->color = Color::rgb(0xffffff);
  draw();
  int inked = 0, outside = 0;
  for (int y = 0; y < ph_; ++y)
    for (int x = 0; x < pw_; ++x) {
      bool lit = pixels_[(static_cast<size_t>(y) * pw_ + x) * 3] > 128;
      if (y < 60)
        inked += lit;
      else
        outside += lit;
    }
  EXPECT_GT(inked, 100);
  EXPECT_EQ(outside, 0);
}

// --- null renderer ------------------------------------------------------------

TEST(NullRenderer, HeadlessAppsDrawThroughItAndRefuseScreenshots) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("tv_null_render_" + std::to_string(::getpid()) + ".png");
  for (bool opened : {false, true}) {
    App app(AppConfig::testing());
    std::string error;
    if (opened) {
      ASSERT_TRUE(app.init(error)) << error;
    }
    app.frames(2);
    EXPECT_FALSE(app.screenshot(file.string(), error)) << opened;
    EXPECT_EQ(error, "nothing is drawn: start with --render=offscreen or a window");
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

}  // namespace
}  // namespace tv
