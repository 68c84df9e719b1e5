// The debug overlay's font: the embedded TrueType bytes parsed once per process into the outlines
// and advances of the ten digits, which is all a frame-id label needs. FreeType stays behind the
// source file. A parsed `Font` is immutable; any number of threads may rasterise with it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace sorvik_codec::tiles::debug_tile_util {

class Font {
 public:
  // Parses TrueType bytes; a font that does not parse, or lacks an outline for a digit, ends the
  // process with "Failed to load font". The bytes need not outlive the call.
  explicit Font(std::span<const std::uint8_t> ttf);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Pixels from the baseline up to the font's ascent at em size `size`.
  float ascent(float size) const;

  // Covered pixel (x, y) of the region, coverage in (0, 1].
  using Cover = std::function<void(std::uint32_t x, std::uint32_t y, float coverage)>;

  // Rasterises `digits` (only '0'…'9'; anything else is a programming error) with anti-aliasing,
  // unhinted, at em size `size` pixels: the pen starts at x = 0 with the baseline ascent(size)
  // pixels below the region's top, y growing downwards. `cover` is called once per covered
  // pixel of each glyph that lies inside the `width` × `height` region, on the calling thread.
  void rasterise(std::string_view digits, float size, std::uint32_t width, std::uint32_t height,
                 const Cover& cover) const;

 private:
  struct Glyphs;
  std::unique_ptr<const Glyphs> glyphs_;
};

// The process's one font over the embedded bytes: the first `get` parses it while concurrent
// first callers wait; later callers only read it. It is never freed.
class LazyFont {
 public:
  const Font& get() const;
  const Font* operator->() const { return &get(); }
  // How often the embedded bytes have been parsed: 0 before first use, then 1.
  static std::size_t parse_count();
};

inline constexpr LazyFont FONT{};

}  // namespace sorvik_codec::tiles::debug_tile_util
