// The quality choices of a tile: its quantisation level, how much it is shrunk before coding, and
// the nine fused steps (scale, level, chroma subsampling) the estimator and scheduler choose among,
// best first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace sorvik_codec::tiles::config {

// The value indexes the quantisation labels ("qX", "q0" … "q5").
enum class QualityLevel : std::uint8_t {
  LowestDuplicate = 0,
  Lowest = 1,
  Low = 2,
  MediumLow = 3,
  MediumHigh = 4,
  High = 5,
  Highest = 6,
};

// "lowest", "lowest", "low", "mediumlow", "mediumhigh", "high", "highest".
std::string_view text(QualityLevel level);
// Values above 6 read as `Highest`.
QualityLevel quality_from_byte(std::uint8_t value);

namespace scale {
struct One { friend bool operator==(One, One) = default; };
struct Two { friend bool operator==(Two, Two) = default; };
struct Four { friend bool operator==(Four, Four) = default; };
struct Eight { friend bool operator==(Eight, Eight) = default; };
// Carried by the header; nothing in the system codes such tiles.
struct NonBy2 {
  std::uint8_t n = 0;
  friend bool operator==(NonBy2, NonBy2) = default;
};
}  // namespace scale

// How much a tile is shrunk before coding: the factor divides the side of 64.
using Scale = std::variant<scale::One, scale::Two, scale::Four, scale::Eight, scale::NonBy2>;

// 1, 2, 4, 8, or n.
std::uint8_t factor(const Scale& scale);
bool is_power_of_two(const Scale& scale);
// 64 / factor (integer division); a `NonBy2` of 0 is a programming error that ends the process.
std::uint32_t coded_side(const Scale& scale);

enum class FusedQuality : std::uint8_t {
  High = 0,
  High1x = 1,
  Medium1x = 2,
  Low1x = 3,
  High2x = 4,
  Medium2x = 5,
  Low2x = 6,
  HeavyQuant2x = 7,
  Quad = 8,
};

inline constexpr std::array<FusedQuality, 9> kFusedQualities = {
    FusedQuality::High,     FusedQuality::High1x, FusedQuality::Medium1x,     FusedQuality::Low1x, FusedQuality::High2x,
    FusedQuality::Medium2x, FusedQuality::Low2x,  FusedQuality::HeavyQuant2x, FusedQuality::Quad,
};

struct FusedSettings {
  Scale scale;
  QualityLevel quality;
  bool chroma_subsampled;
  friend bool operator==(const FusedSettings&, const FusedSettings&) = default;
};

FusedSettings settings(FusedQuality quality);
// The variant name.
std::string_view text(FusedQuality quality);
// The next step down the table; none after `Quad`.
std::optional<FusedQuality> coarser(FusedQuality quality);

}  // namespace sorvik_codec::tiles::config
