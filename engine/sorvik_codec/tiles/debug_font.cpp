/*
 * Extracts the outlines of the ten digits from a TrueType font and draws digit strings from them
 * as per-pixel coverage. The constructor copies the outlines out of FreeType and releases its
 * objects; rasterise then scales and places the copies and has FreeType send spans to cover_spans,
 * which passes pixels to the caller's callback. LazyFont supplies one shared Font for the process.
 * Outlines are shared between threads, while the FreeType library used for drawing belongs to each
 * thread.
 */
#include "sorvik_codec/tiles/debug_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "sorvik_codec/fatal.h"
#include "sorvik_codec/tiles/embedded_font.h"

namespace sorvik_codec::tiles::debug_tile_util {

namespace {

constexpr std::string_view kDebugFontTarget = "sorvik_codec::tiles::debug_tile_util";

// One FreeType library per thread for rasterising: FreeType allows one library on many threads only
// for face creation under a lock, so the parsed outlines are shared and the rasteriser is not.
FT_Library thread_library() {
  struct Library {
    FT_Library handle = nullptr;
    Library() {
      if (FT_Init_FreeType(&handle) != 0) fatal(kDebugFontTarget, "Failed to load font");
    }
    ~Library() { FT_Done_FreeType(handle); }
  };
  // Created by a thread's first call and released when that thread exits, so the returned handle
  // must not be passed to another thread.
  thread_local const Library library;
  return library.handle;
}

// Counts the parses started by LazyFont::get; a Font constructed directly is not included. Relaxed
// order is enough because no other data is published through it.
std::atomic<std::size_t> parses{0};

}  // namespace

// Outlines in font units, copied out of the face so that no FreeType object outlives parsing.
struct Font::Glyphs {
  // Mirrors the arrays of an FT_Outline: tags has one entry per point, and contours holds the
  // index of each contour's last point.
  struct Glyph {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
    int outline_flags = 0;
    FT_Pos advance = 0;
  };
  std::array<Glyph, 10> digits;
  FT_UShort units_per_em = 0;
  FT_Short ascender = 0;
};

Font::Font(std::span<const std::uint8_t> ttf) {
  auto glyphs = std::make_unique<Glyphs>();
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) fatal(kDebugFontTarget, "Failed to load font");
  // FreeType reads the caller's bytes in place, so ttf must stay valid until FT_Done_Face. A
  // units_per_EM of 0 is refused because ascent and rasterise divide by it.
  bool ok = FT_New_Memory_Face(library, ttf.data(), static_cast<FT_Long>(ttf.size()), 0, &face) == 0 &&
            FT_IS_SCALABLE(face) && face->units_per_EM != 0;
  for (char c = '0'; ok && c <= '9'; ++c) {
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
    // Index 0 means the font has no such character. FT_LOAD_NO_SCALE keeps coordinates and advance
    // in font units, so one parse serves any size.
    ok = index != 0 && FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
         face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
    if (!ok) break;
    const FT_Outline& outline = face->glyph->outline;
    auto& glyph = glyphs->digits[static_cast<std::size_t>(c - '0')];
    // The glyph slot is reused by the next FT_Load_Glyph, so its arrays have to be copied before
    // the loop goes on.
    glyph.points.assign(outline.points, outline.points + outline.n_points);
    glyph.tags.assign(outline.tags, outline.tags + outline.n_points);
    glyph.contours.assign(outline.contours, outline.contours + outline.n_contours);
    glyph.outline_flags = outline.flags;
    glyph.advance = face->glyph->advance.x;
  }
  if (ok) {
    glyphs->units_per_em = face->units_per_EM;
    glyphs->ascender = face->ascender;
  }
  // The face goes first, since FT_Done_FreeType also destroys the faces still belonging to the
  // library.
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (!ok) fatal(kDebugFontTarget, "Failed to load font");
  glyphs_ = std::move(glyphs);
}

// Defined here because unique_ptr needs the complete Glyphs type to delete it, and the header only
// declares it.
Font::~Font() = default;

// An ascender of 1600 in 2000 units per em at size 50 gives 40 pixels.
float Font::ascent(float size) const {
  return static_cast<float>(glyphs_->ascender) * size / static_cast<float>(glyphs_->units_per_em);
}

namespace {

struct SpanTarget {
  std::uint32_t width;
  std::uint32_t height;
  const Font::Cover* cover;
};

// FreeType's rows count upwards from the region's bottom edge.
void cover_spans(int y, int count, const FT_Span* spans, void* user) {
  const auto& target = *static_cast<const SpanTarget*>(user);
  if (y < 0 || static_cast<std::uint32_t>(y) >= target.height) return;
  // In a region 64 high, FreeType's row 0 becomes row 63.
  const auto row = target.height - 1 - static_cast<std::uint32_t>(y);
  for (int i = 0; i < count; ++i) {
    const FT_Span& span = spans[i];
    // Skipping zero keeps the coverage given to the callback above 0, as Cover promises.
    if (span.coverage == 0) continue;
    const float coverage = static_cast<float>(span.coverage) / 255.0f;
    const long begin = std::max(0L, static_cast<long>(span.x));
    // In a region 64 wide, a span at x = 60 of length 10 covers pixels 60 to 63.
    const long end = std::min(static_cast<long>(target.width), static_cast<long>(span.x) + span.len);
    for (long x = begin; x < end; ++x) (*target.cover)(static_cast<std::uint32_t>(x), row, coverage);
  }
}

// FreeType's 26.6 fixed point counts 64ths of a pixel, so 1.5 becomes 96.
FT_Pos to_26_6(float pixels) { return static_cast<FT_Pos>(std::lround(pixels * 64.0f)); }

}  // namespace

void Font::rasterise(std::string_view digits, float size, std::uint32_t width, std::uint32_t height,
                     const Cover& cover) const {
  if (width == 0 || height == 0) return;
  const float scale = size / static_cast<float>(glyphs_->units_per_em);
  // Outline y is upwards from the baseline; shift it so FreeType's row 0 is the region's last row.
  const float baseline_up = static_cast<float>(height) - ascent(size);
  FT_Library library = thread_library();
  SpanTarget target{width, height, &cover};
  std::vector<FT_Vector> points;
  float pen = 0.0f;
  for (const char c : digits) {
    if (c < '0' || c > '9') fatal(kDebugFontTarget, fmt::format("The debug font has no glyph for {:?}", c));
    const auto& glyph = glyphs_->digits[static_cast<std::size_t>(c - '0')];
    points.resize(glyph.points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      // With scale 0.02 and the pen at 20, a point at 500 units lands at 30 pixels, stored as
      // 1920.
      points[i].x = to_26_6(static_cast<float>(glyph.points[i].x) * scale + pen);
      points[i].y = to_26_6(static_cast<float>(glyph.points[i].y) * scale + baseline_up);
    }
    FT_Outline outline{};
    outline.n_points = static_cast<short>(points.size());
    outline.n_contours = static_cast<short>(glyph.contours.size());
    outline.points = points.data();
    outline.tags = const_cast<char*>(glyph.tags.data());           // FreeType only reads them
    outline.contours = const_cast<short*>(glyph.contours.data());  // likewise
    outline.flags = glyph.outline_flags;
    FT_Raster_Params params{};
    // The direct flag makes FreeType call gray_spans instead of filling a bitmap, and the clip
    // flag makes it use clip_box, which is in whole pixels, unlike the points.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = cover_spans;
    params.user = &target;
    params.clip_box = {0, 0, static_cast<FT_Pos>(width), static_cast<FT_Pos>(height)};
    if (FT_Outline_Render(library, &outline, &params) != 0) {
      fatal(kDebugFontTarget, fmt::format("Failed to rasterise the glyph of {:?}", c));
    }
    // The pen is not rounded, so later digits may start between pixels. Digits are rendered one by
    // one, so a pixel touched by two of them reaches cover twice.
    pen += static_cast<float>(glyph.advance) * scale;
  }
}

const Font& LazyFont::get() const {
  // Initialisation of a local static runs once even with concurrent callers. The font sits on the
  // heap with no destructor run at exit, so threads still drawing then keep a valid font.
  static const Font* const font = [] {
    parses.fetch_add(1, std::memory_order_relaxed);
    return new Font(embedded_font());  // kept for the process's life, never freed
  }();
  return *font;
}

std::size_t LazyFont::parse_count() { return parses.load(std::memory_order_relaxed); }

}  // namespace sorvik_codec::tiles::debug_tile_util
