#pragma once
// Text for the renderer: finds a Latin sans face (regular and bold) and a face
// with Japanese glyphs through fontconfig, rasterises glyphs with FreeType
// into R8 coverage atlas pages on first use, and lays out UTF-8 text.
//
// Glyphs are cached by (code point, pixel size, bold). A code point the Latin
// face lacks comes from the Japanese face; the Japanese face has no bold, so
// its bold glyphs are emboldened outlines. Pages are CPU images; whoever draws
// them uploads the rows a page marks dirty and then calls markClean().
// Single-threaded: the main thread owns it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/ui.hpp"

namespace tv {

struct Glyph {
  bool present = false;  // false: no face has the code point; it takes no space
  bool fromFallback = false;
  float advance = 0;      // pixels
  int left = 0, top = 0;  // bitmap offset from the pen on the baseline; top grows upwards
  int width = 0, height = 0;
  int page = -1;  // atlas page; -1 when the bitmap is empty (spaces)
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// One visible glyph quad, in pixels, top-left origin.
struct PlacedGlyph {
  float x, y, w, h;
  float u0, v0, u1, v1;
  int page;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;  // visible glyphs only, in text order
  std::vector<float> lineWidths;    // without trailing spaces
  float width = 0, height = 0;      // of the whole block of lines
  float lineHeight = 0;
  int missing = 0;  // code points that no face could show
  void clear() {
    glyphs.clear();
    lineWidths.clear();
    width = height = lineHeight = 0;
    missing = 0;
  }
};

struct FontAtlasPage {
  static constexpr int kSize = 1024;
  std::vector<uint8_t> pixels;        // kSize x kSize coverage, rows from the top
  int dirtyTop = 0, dirtyBottom = 0;  // rows changed since markClean(); none when equal
  bool dirty() const { return dirtyBottom > dirtyTop; }
  void markClean() { dirtyTop = dirtyBottom = 0; }
};

class FontSystem {
 public:
  // None with a message naming the Debian packages to install when a face is missing.
  static std::unique_ptr<FontSystem> create(std::string& error);
  ~FontSystem();
  FontSystem(const FontSystem&) = delete;
  FontSystem& operator=(const FontSystem&) = delete;

  // Font files in use, for logs and tests.
  const std::string& latinFile() const;
  const std::string& latinBoldFile() const;
  const std::string& japaneseFile() const;

  static constexpr int kMinPixels = 1, kMaxPixels = 256;
  // Sizes are clamped to [kMinPixels, kMaxPixels].
  const Glyph& glyph(char32_t codepoint, int pixelSize, bool bold);
  float lineHeight(int pixelSize);
  float ascender(int pixelSize);

  // Lays text out inside rect: lines broken at "\n", lines wider than the rect
  // wrapped at spaces (or between any two Japanese characters), each line
  // aligned horizontally and the block vertically. A rect of zero width never
  // wraps. Glyph positions are whole pixels so glyphs stay sharp.
  void layout(std::string_view utf8, int pixelSize, bool bold, const Rect& rect, TextAlign align,
              TextVAlign valign, TextLayout& out);
  // Size of the block of lines; wrapWidth <= 0 does not wrap.
  Vec2 measure(std::string_view utf8, int pixelSize, bool bold, float wrapWidth = 0);

  int pageCount() const;
  FontAtlasPage& page(int index);
  // Changes each time trim() wipes the atlas; drawers re-upload whole pages then.
  uint32_t atlasGeneration() const;
  // Between frames: forgets every glyph when the atlas has outgrown its budget
  // (many sizes over time). True when it did.
  bool trim(int maxPages = 4);

 private:
  struct Impl;
  explicit FontSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Decodes one code point of UTF-8 at s[i] and advances i; malformed input gives U+FFFD.
char32_t decodeUtf8(std::string_view s, size_t& i);

}  // namespace tv
