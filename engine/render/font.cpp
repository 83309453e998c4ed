// Font discovery (fontconfig), glyph rasterising (FreeType) into shelf-packed
// atlas pages, and greedy line layout. See font.hpp for the model.
#include "engine/render/font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/core/log.hpp"

namespace tv {

// Decodes one code point at i, which must be below s.size(), and moves i past it. Malformed input
// gives U+FFFD and still advances at least one byte, so a caller's loop ends. Example: E3 81 82
// has extra = 2, the lead keeps its low four bits (3), and two shifts by six give 0x3042.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  // Stray continuation bytes (0x80 to 0xBF) get extra = -1; leads above 0xF4 could only encode
  // values beyond U+10FFFF.
  if (extra < 0 || c > 0xF4) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
      // Skips the lead and the continuation bytes accepted so far, but not the offending byte,
      // which may start a valid character of its own.
      i += k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 would decode to 0, below the two-byte minimum of 0x80), values
  // past the Unicode range and surrogate halves. i has already passed the whole sequence.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

namespace {

constexpr const char* kPackageHint =
    "install the Debian packages fonts-ipafont-gothic (Japanese) and fonts-dejavu-core (Latin)";

struct FoundFace {
  std::string file;
  int index = 0;
  int weight = FC_WEIGHT_REGULAR;
};

// The best fontconfig match for a family (and language) that has every code point in `needs`.
bool findFace(const char* family, const char* lang, int weight, std::u32string_view needs,
              FoundFace& out) {
  // The family is only a preference: fontconfig sorts the installed fonts by closeness to the
  // pattern, and the first scalable one covering `needs` wins, so the result may belong to another
  // family. `out` is written only on success.
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  if (lang) {
    FcLangSet* ls = FcLangSetCreate();
    FcLangSetAdd(ls, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddLangSet(pat, FC_LANG, ls);
    FcLangSetDestroy(ls);
  }
  FcPatternAddInteger(pat, FC_WEIGHT, weight);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
  FcPatternDestroy(pat);
  if (!set) return false;
  bool found = false;
  for (int i = 0; i < set->nfont && !found; ++i) {
    FcPattern* f = set->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* cs = nullptr;
    FcBool scalable = FcFalse;
    if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetCharSet(f, FC_CHARSET, 0, &cs) != FcResultMatch) continue;
    if (FcPatternGetBool(f, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
    bool all = true;
    for (char32_t cp : needs) all = all && FcCharSetHasChar(cs, cp);
    if (!all) continue;
    // The string belongs to the font set, so it is copied before the set is destroyed below.
    out.file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(f, FC_INDEX, 0, &out.index) != FcResultMatch) out.index = 0;
    if (FcPatternGetInteger(f, FC_WEIGHT, 0, &out.weight) != FcResultMatch)
      out.weight = FC_WEIGHT_REGULAR;
    found = true;
  }
  FcFontSetDestroy(set);
  return found;
}

// U+3000 is the ideographic space. It also lies inside isCjk's first range, so break rules have to
// test isSpace separately.
bool isSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == 0x3000;
}

// Scripts written without spaces: a line may break before or after any of them.
bool isCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Characters that must not begin a line (closing marks, small kana, the long vowel mark).
bool noLineStart(char32_t c) {
  static constexpr std::u32string_view kSet =
      U"、。，．・：；？！ー…‥）」』】〕〉》ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ"
      U"）」］｝、。！？,.:;!?)]}";
  return kSet.find(c) != std::u32string_view::npos;
}

// Characters that must not end a line (opening marks).
bool noLineEnd(char32_t c) {
  static constexpr std::u32string_view kSet = U"（「『【〔〈《（［｛([{";
  return kSet.find(c) != std::u32string_view::npos;
}

// A FreeType face with the pixel size it is currently set to. The size is state on the face, so
// setPixels must run before loading a glyph, reading metrics or asking for kerning; repeated calls
// with the same size cost nothing.
struct Face {
  FT_Face face = nullptr;
  int currentPixels = 0;
  bool hasKerning = false;
  bool syntheticBold = false;
  bool setPixels(int px) {
    if (currentPixels == px) return true;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return false;
    currentPixels = px;
    return true;
  }
};

// A horizontal strip of an atlas page: its top row, its height including the gap, and the next
// free column.
struct Shelf {
  int y, h, x;
};

struct Page {
  FontAtlasPage image;
  std::vector<Shelf> shelves;
  // First row below the lowest shelf; new shelves open here.
  int nextY = 0;
};

// Packs the cache key without overlap: code points fit in bits 0 to 20, the size starts at bit 21
// and bold is bit 40. 'A' at 16 px regular gives 0x41 | 0x2000000 = 0x2000041. The size must
// already be clamped to a small positive number.
uint64_t glyphKey(char32_t cp, int px, bool bold) {
  return static_cast<uint64_t>(cp) | (static_cast<uint64_t>(px) << 21) |
         (static_cast<uint64_t>(bold) << 40);
}

struct LineMetrics {
  float height = 0, ascender = 0;
};

}  // namespace

struct FontSystem::Impl {
  FT_Library library = nullptr;
  FoundFace latinFound, boldFound, japaneseFound;
  Face latin, latinBold, japanese, japaneseBold;
  std::vector<std::unique_ptr<Page>> pages;
  // Items keep pointers into this map. Inserting, even with a rehash, leaves unordered_map
  // elements where they are; only the clear in trim() invalidates them.
  std::unordered_map<uint64_t, Glyph> glyphs;
  std::unordered_map<int, LineMetrics> metrics;
  // Raised whenever trim() empties the atlas, so holders of old page numbers and texture
  // coordinates can tell they are stale.
  uint32_t generation = 0;
  bool warnedFull = false;

  // Scratch for layout, kept to avoid allocating per call.
  struct Item {
    char32_t cp;
    const Glyph* g;
    float advance;  // including kerning with the previous item
  };
  std::vector<Item> items;
  // A half-open range of indices into items, with the width up to its last non-space item.
  struct Line {
    size_t begin, end;
    float width;
  };
  std::vector<Line> lines;

  // Faces belong to the library and must go first. Null checks cover a create() that failed
  // partway.
  ~Impl() {
    for (Face* f : {&latin, &latinBold, &japanese, &japaneseBold})
      if (f->face) FT_Done_Face(f->face);
    if (library) FT_Done_FreeType(library);
  }

  bool open(const FoundFace& found, Face& out, std::string& error) {
    if (FT_New_Face(library, found.file.c_str(), found.index, &out.face) != 0) {
      error = "cannot open the font file " + found.file + "; " + kPackageHint;
      return false;
    }
    FT_Select_Charmap(out.face, FT_ENCODING_UNICODE);
    out.hasKerning = FT_HAS_KERNING(out.face);
    return true;
  }

  // Line spacing comes from the regular Latin face alone, so bold or Japanese text does not change
  // it. FreeType reports these metrics in 1/64 pixel; rounding keeps successive baselines on whole
  // pixels. The returned reference stays valid, as entries are never erased.
  const LineMetrics& lineMetrics(int px) {
    auto it = metrics.find(px);
    if (it != metrics.end()) return it->second;
    LineMetrics m;
    if (latin.setPixels(px)) {
      m.ascender = std::round(latin.face->size->metrics.ascender / 64.0f);
      m.height = std::round(latin.face->size->metrics.height / 64.0f);
    }
    // Fallback when the face gives no usable height: 20 px text gets 24 px lines.
    if (m.height <= 0) m.height = std::round(px * 1.2f);
    return metrics.emplace(px, m).first->second;
  }

  // Room for a w x h bitmap with a one-pixel gap; false when it can never fit.
  bool place(int w, int h, int& pageIndex, int& x, int& y) {
    const int size = FontAtlasPage::kSize;
    // The gap lies to the right and below, so neighbouring bitmaps never touch.
    int pw = w + 1, ph = h + 1;
    if (pw > size || ph > size) return false;
    for (size_t p = 0; p < pages.size(); ++p) {
      Page& page = *pages[p];
      for (Shelf& s : page.shelves) {
        // Takes a shelf only if it is tall enough and not wastefully tall. A 20-pixel bitmap has
        // ph = 21 and accepts shelves 21 to 30 high (21 + 7 + 2).
        if (s.h >= ph && s.h <= ph + ph / 3 + 2 && s.x + pw <= size) {
          pageIndex = static_cast<int>(p);
          x = s.x;
          y = s.y;
          s.x += pw;
          return true;
        }
      }
      if (page.nextY + ph <= size) {
        // The shelf's free column starts at pw because this bitmap takes column 0.
        page.shelves.push_back({page.nextY, ph, pw});
        pageIndex = static_cast<int>(p);
        x = 0;
        y = page.nextY;
        page.nextY += ph;
        return true;
      }
    }
    auto page = std::make_unique<Page>();
    page->image.pixels.assign(static_cast<size_t>(size) * size, 0);
    page->shelves.push_back({0, ph, pw});
    page->nextY = ph;
    pages.push_back(std::move(page));
    if (pages.size() > 8 && !warnedFull) {
      warnedFull = true;
      log::warn("fonts: the glyph atlas has {} pages; trim() is not being called", pages.size());
    }
    pageIndex = static_cast<int>(pages.size() - 1);
    x = y = 0;
    return true;
  }

  // Tries the Latin face first and the Japanese one only when the character is missing there. A
  // character in neither comes back with `present` unset.
  Glyph rasterise(char32_t cp, int px, bool bold) {
    Glyph g;
    Face* face = bold ? &latinBold : &latin;
    FT_UInt index = FT_Get_Char_Index(face->face, cp);
    if (index == 0) {
      face = bold ? &japaneseBold : &japanese;
      index = FT_Get_Char_Index(face->face, cp);
      g.fromFallback = true;
    }
    if (index == 0) return g;  // not present
    if (!face->setPixels(px) || FT_Load_Glyph(face->face, index, FT_LOAD_TARGET_LIGHT) != 0) {
      log::warn("fonts: cannot load glyph U+{:04X} at {} px", static_cast<uint32_t>(cp), px);
      return g;
    }
    FT_GlyphSlot slot = face->face->glyph;
    // Emboldening works on the outline and widens the advance, so it has to come before rendering
    // and before the advance is read.
    if (face->syntheticBold) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
      log::warn("fonts: cannot render glyph U+{:04X}", static_cast<uint32_t>(cp));
      return g;
    }
    // Set before the bitmap is looked at: a space has no pixels but must still move the pen. The
    // early returns below keep the advance and leave the glyph without an atlas page.
    g.present = true;
    g.advance = slot->advance.x / 64.0f;
    const FT_Bitmap& bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    if (g.width == 0 || g.height == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) {
      g.width = g.height = 0;
      return g;
    }
    int pageIndex = 0, x = 0, y = 0;
    if (!place(g.width, g.height, pageIndex, x, y)) {
      g.width = g.height = 0;
      return g;
    }
    FontAtlasPage& img = pages[pageIndex]->image;
    const int size = FontAtlasPage::kSize;
    // Copied row by row because the bitmap's stride (pitch) can differ from its width, and the
    // atlas has its own stride.
    for (int row = 0; row < g.height; ++row)
      std::memcpy(&img.pixels[static_cast<size_t>(y + row) * size + x],
                  bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch, static_cast<size_t>(g.width));
    // Grows the half-open range of changed rows to cover this bitmap: rows 0 to 20 plus a 20-row
    // glyph at y = 21 become 0 to 41.
    if (img.dirty()) {
      img.dirtyTop = std::min(img.dirtyTop, y);
      img.dirtyBottom = std::max(img.dirtyBottom, y + g.height);
    } else {
      img.dirtyTop = y;
      img.dirtyBottom = y + g.height;
    }
    g.page = pageIndex;
    g.u0 = static_cast<float>(x) / size;
    g.v0 = static_cast<float>(y) / size;
    g.u1 = static_cast<float>(x + g.width) / size;
    g.v1 = static_cast<float>(y + g.height) / size;
    return g;
  }

  const Glyph& glyph(char32_t cp, int px, bool bold) {
    // Clamped before the key is built, so out-of-range sizes share the entry of the nearest limit.
    px = std::clamp(px, kMinPixels, kMaxPixels);
    uint64_t key = glyphKey(cp, px, bold);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return it->second;
    // Failures are cached too, so a missing or unloadable glyph is tried, and warned about, once
    // per key until the atlas is trimmed.
    return glyphs.emplace(key, rasterise(cp, px, bold)).first->second;
  }

  float kerning(const Item& prev, const Glyph& g, char32_t cp, int px, bool bold) {
    // Glyph indices mean something only within one face, so a pair involving the fallback face
    // gets no kerning.
    if (prev.g->fromFallback || g.fromFallback) return 0;
    Face& f = bold ? latinBold : latin;
    // Kerning is scaled to the face's current size, which another layout may have changed since
    // these glyphs were cached.
    if (!f.hasKerning || !f.setPixels(px)) return 0;
    FT_Vector k{};
    FT_UInt a = FT_Get_Char_Index(f.face, prev.cp), b = FT_Get_Char_Index(f.face, cp);
    if (FT_Get_Kerning(f.face, a, b, FT_KERNING_DEFAULT, &k) != 0) return 0;
    return k.x / 64.0f;
  }

  // Fills items and lines; returns the block width.
  float breakLines(std::string_view text, int px, bool bold, float wrapWidth, int& missing) {
    // Works in two passes: decode the text into items with kerned advances, then cut the items
    // into lines. Both vectors are overwritten by the next call, so callers must read them first.
    items.clear();
    lines.clear();
    missing = 0;
    size_t i = 0;
    while (i < text.size()) {
      char32_t cp = decodeUtf8(text, i);
      // Dropped so that CR LF counts as one line break.
      if (cp == '\r') continue;
      if (cp == '\n') {
        // The null glyph marks a hard break. It also stops kerning across the break, and the line
        // loop leaves these items out of every line.
        items.push_back({cp, nullptr, 0});
        continue;
      }
      if (cp == '\t') cp = ' ';
      const Glyph& g = glyph(cp, px, bold);
      if (!g.present) {
        // Missing characters are counted and left out, so their neighbours become adjacent and
        // kern against each other.
        ++missing;
        continue;
      }
      float adv = g.advance;
      if (!items.empty() && items.back().g) adv += kerning(items.back(), g, cp, px, bold);
      items.push_back({cp, &g, adv});
    }

    bool wrap = wrapWidth > 0;
    float blockWidth = 0;
    auto endLine = [&](size_t begin, size_t end) {
      // Trailing spaces stay in the line but not in its width, so they do not shift centred or
      // right-aligned text. Advances of 10, 10 and a 5-wide space give 20, not 25.
      float w = 0, visible = 0;
      for (size_t k = begin; k < end; ++k) {
        w += items[k].advance;
        if (!isSpace(items[k].cp)) visible = w;
      }
      lines.push_back({begin, end, visible});
      blockWidth = std::max(blockWidth, visible);
    };
    size_t lineStart = 0;
    float width = 0;
    size_t lastBreak = 0;  // a line may start here; 0 when none yet on this line
    for (size_t k = 0; k < items.size(); ++k) {
      const Item& it = items[k];
      if (it.cp == '\n') {
        endLine(lineStart, k);
        lineStart = k + 1;
        width = 0;
        lastBreak = 0;
        continue;
      }
      if (k > lineStart) {
        char32_t prev = items[k - 1].cp;
        // A line may start after a run of spaces, or next to a CJK character unless that would put
        // a closing mark first or leave an opening mark last.
        bool opportunity = (isSpace(prev) && !isSpace(it.cp)) ||
                           ((isCjk(it.cp) || isCjk(prev)) && !isSpace(it.cp) &&
                            !noLineStart(it.cp) && !noLineEnd(prev));
        if (opportunity) lastBreak = k;
      }
      // Spaces never cause a wrap; they hang past the edge. Requiring k > lineStart leaves at
      // least one item on each wrapped line, so a tiny width still makes progress. The small
      // tolerance absorbs float rounding.
      if (wrap && k > lineStart && !isSpace(it.cp) && width + it.advance > wrapWidth + 0.01f) {
        // Without an earlier opportunity the word itself is split before this item.
        size_t at = lastBreak > lineStart ? lastBreak : k;
        endLine(lineStart, at);
        lineStart = at;
        lastBreak = 0;
        width = 0;
        // Items after the break move to the new line, so their width is counted again. With
        // advances of 10 and a wrap width of 45, "a bcd" overflows at d: the first line ends
        // before b, and width restarts at 20 for b and c.
        for (size_t m = at; m < k; ++m) width += items[m].advance;
      }
      width += it.advance;
    }
    // Runs unconditionally, so empty text yields one empty line, and text ending in a newline
    // yields an empty last line.
    endLine(lineStart, items.size());
    return blockWidth;
  }
};

FontSystem::FontSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontSystem::~FontSystem() = default;

// Needs fontconfig, a Latin face and a Japanese face; lacking one, it returns null with a message,
// and the Impl destructor frees what was opened. A separate bold face is optional.
std::unique_ptr<FontSystem> FontSystem::create(std::string& error) {
  if (!FcInit()) {
    error = "fontconfig could not load its configuration; " + std::string(kPackageHint);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) {
    error = "FreeType could not start";
    return nullptr;
  }
  if (!findFace("DejaVu Sans", nullptr, FC_WEIGHT_REGULAR, U"AaÄé", impl->latinFound)) {
    error =
        "no font with Latin glyphs found through fontconfig; install the Debian package "
        "fonts-dejavu-core";
    return nullptr;
  }
  if (!findFace("IPAGothic", "ja", FC_WEIGHT_REGULAR, U"あタの字ー", impl->japaneseFound)) {
    error =
        "no font with Japanese glyphs found through fontconfig; install the Debian package "
        "fonts-ipafont-gothic (and fonts-dejavu-core for Latin text)";
    return nullptr;
  }
  // A match lighter than demibold is no use as bold, so the regular face stands in and is
  // thickened when rasterising.
  if (!findFace("DejaVu Sans", nullptr, FC_WEIGHT_BOLD, U"Aa", impl->boldFound) ||
      impl->boldFound.weight < FC_WEIGHT_DEMIBOLD)
    impl->boldFound = impl->latinFound;
  if (impl->latinFound.file.find("DejaVu") == std::string::npos)
    log::warn("fonts: DejaVu Sans not found, using {}; install fonts-dejavu-core",
              impl->latinFound.file);
  if (!impl->open(impl->latinFound, impl->latin, error) ||
      !impl->open(impl->boldFound, impl->latinBold, error) ||
      !impl->open(impl->japaneseFound, impl->japanese, error) ||
      !impl->open(impl->japaneseFound, impl->japaneseBold, error))
    return nullptr;
  // Comparing file and index tells whether bold is really the regular face; a true bold face must
  // not be thickened again. The Japanese file is opened twice, and its second face is always
  // thickened.
  impl->latinBold.syntheticBold = impl->boldFound.file == impl->latinFound.file &&
                                  impl->boldFound.index == impl->latinFound.index;
  impl->japaneseBold.syntheticBold = true;
  log::debug("fonts: latin {}, bold {}, japanese {}", impl->latinFound.file, impl->boldFound.file,
             impl->japaneseFound.file);
  return std::unique_ptr<FontSystem>(new FontSystem(std::move(impl)));
}

const std::string& FontSystem::latinFile() const {
  return impl_->latinFound.file;
}
const std::string& FontSystem::latinBoldFile() const {
  return impl_->boldFound.file;
}
const std::string& FontSystem::japaneseFile() const {
  return impl_->japaneseFound.file;
}

// The reference stays valid until trim() discards the atlas.
const Glyph& FontSystem::glyph(char32_t codepoint, int pixelSize, bool bold) {
  return impl_->glyph(codepoint, pixelSize, bold);
}

float FontSystem::lineHeight(int pixelSize) {
  return impl_->lineMetrics(std::clamp(pixelSize, kMinPixels, kMaxPixels)).height;
}

float FontSystem::ascender(int pixelSize) {
  return impl_->lineMetrics(std::clamp(pixelSize, kMinPixels, kMaxPixels)).ascender;
}

void FontSystem::layout(std::string_view utf8, int pixelSize, bool bold, const Rect& rect,
                        TextAlign align, TextVAlign valign, TextLayout& out) {
  // Fills `out` with glyph quads in the coordinates of `rect`, reusing the scratch items and
  // lines. Wrapping uses rect.w, and a width of zero or less turns it off.
  out.clear();
  int px = std::clamp(pixelSize, kMinPixels, kMaxPixels);
  Impl& m = *impl_;
  out.width = m.breakLines(utf8, px, bold, rect.w, out.missing);
  const LineMetrics& lm = m.lineMetrics(px);
  out.lineHeight = lm.height;
  out.height = lm.height * static_cast<float>(m.lines.size());

  float top = rect.y;
  // A block taller than the rectangle overhangs equally: height 140 in 100 starts 20 above the
  // top.
  if (valign == TextVAlign::Middle) top = rect.y + (rect.h - out.height) / 2;
  if (valign == TextVAlign::Bottom) top = rect.y + rect.h - out.height;
  float baseline = std::round(top + lm.ascender);
  for (const Impl::Line& line : m.lines) {
    out.lineWidths.push_back(line.width);
    float x = rect.x;
    if (align == TextAlign::Center) x = rect.x + (rect.w - line.width) / 2;
    if (align == TextAlign::Right) x = rect.x + rect.w - line.width;
    x = std::round(x);
    float pen = 0;
    for (size_t k = line.begin; k < line.end; ++k) {
      const Impl::Item& it = m.items[k];
      // Safe to dereference because only newline items have a null glyph, and no line includes
      // them.
      const Glyph& g = *it.g;
      // The item's advance minus the glyph's own leaves just the kerning: 11 - 12 moves the pen
      // back 1 before this glyph is placed. The pen keeps its fraction and only the placed
      // position is rounded, so errors do not add up along the line.
      pen += it.advance - g.advance;  // kerning moves this glyph
      if (g.page >= 0)
        out.glyphs.push_back({x + std::round(pen) + static_cast<float>(g.left),
                              baseline - static_cast<float>(g.top), static_cast<float>(g.width),
                              static_cast<float>(g.height), g.u0, g.v0, g.u1, g.v1, g.page});
      pen += g.advance;
    }
    baseline += lm.height;
  }
}

Vec2 FontSystem::measure(std::string_view utf8, int pixelSize, bool bold, float wrapWidth) {
  int px = std::clamp(pixelSize, kMinPixels, kMaxPixels);
  int missing = 0;
  // Uses the same line breaking as layout(), so the same text, size and width give the same block
  // size. It must run before the line count is read below.
  float w = impl_->breakLines(utf8, px, bold, wrapWidth, missing);
  return {w, impl_->lineMetrics(px).height * static_cast<float>(impl_->lines.size())};
}

int FontSystem::pageCount() const {
  return static_cast<int>(impl_->pages.size());
}

FontAtlasPage& FontSystem::page(int index) {
  static FontAtlasPage empty;
  if (index < 0 || index >= pageCount()) {
    log::warn("fonts: no atlas page {}", index);
    return empty;
  }
  return impl_->pages[static_cast<size_t>(index)]->image;
}

uint32_t FontSystem::atlasGeneration() const {
  return impl_->generation;
}

bool FontSystem::trim(int maxPages) {
  // At least one page is always allowed, so a limit of 0 acts as 1.
  if (pageCount() <= std::max(1, maxPages)) return false;
  log::debug("fonts: atlas outgrew {} pages; starting it afresh", maxPages);
  // Pages and glyphs go together, since cached glyphs hold page numbers and coordinates into them.
  // Faces and line metrics stay. Existing layouts and Glyph references are stale afterwards, so
  // text must be laid out again.
  impl_->pages.clear();
  impl_->glyphs.clear();
  ++impl_->generation;
  return true;
}

}  // namespace tv
