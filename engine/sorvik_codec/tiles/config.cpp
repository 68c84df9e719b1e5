/*
 * Gives the tile quality enums and scales their numbers and names. The fused steps are looked up
 * in one table indexed by enumerator value, and the functions on Scale dispatch on which
 * alternative the variant holds.
 */
#include "sorvik_codec/tiles/config.h"

#include "sorvik_codec/fatal.h"

namespace sorvik_codec::tiles::config {

namespace {

struct FusedRow {
  std::string_view name;
  FusedSettings settings;
};

// Row order must follow the FusedQuality values, because settings and text index by them: Medium2x
// is 5 and picks the sixth row.
const std::array<FusedRow, 9>& fused_table() {
  static const std::array<FusedRow, 9> table = {{
      {"High", {scale::One{}, QualityLevel::Highest, false}},
      {"High1x", {scale::One{}, QualityLevel::High, true}},
      {"Medium1x", {scale::One{}, QualityLevel::MediumHigh, true}},
      {"Low1x", {scale::One{}, QualityLevel::MediumLow, true}},
      {"High2x", {scale::Two{}, QualityLevel::MediumHigh, true}},
      {"Medium2x", {scale::Two{}, QualityLevel::MediumLow, true}},
      {"Low2x", {scale::Two{}, QualityLevel::Low, true}},
      {"HeavyQuant2x", {scale::Two{}, QualityLevel::Lowest, true}},
      {"Quad", {scale::Four{}, QualityLevel::Lowest, true}},
  }};
  return table;
}

}  // namespace

std::string_view text(QualityLevel level) {
  static constexpr std::array<std::string_view, 7> names = {"lowest",     "lowest", "low",    "mediumlow",
                                                            "mediumhigh", "high",   "highest"};
  return names[static_cast<std::size_t>(level)];
}

// A byte of 200 becomes Highest. The limit also keeps the result inside the seven names that text
// indexes without a check.
QualityLevel quality_from_byte(std::uint8_t value) { return static_cast<QualityLevel>(value > 6 ? 6 : value); }

// The visitor has one overload per alternative, so adding a scale without one here fails to
// compile.
std::uint8_t factor(const Scale& scale) {
  struct {
    std::uint8_t operator()(scale::One) const { return 1; }
    std::uint8_t operator()(scale::Two) const { return 2; }
    std::uint8_t operator()(scale::Four) const { return 4; }
    std::uint8_t operator()(scale::Eight) const { return 8; }
    std::uint8_t operator()(scale::NonBy2 s) const { return s.n; }
  } visitor;
  return std::visit(visitor, scale);
}

// Goes by the alternative and not the number: NonBy2 holding 2 still gives false.
bool is_power_of_two(const Scale& scale) { return !std::holds_alternative<scale::NonBy2>(scale); }

// The division truncates: NonBy2 of 3 gives 21, and a factor above 64 gives 0.
std::uint32_t coded_side(const Scale& scale) {
  const std::uint8_t k = factor(scale);
  if (k == 0) fatal("sorvik_codec::tiles::config", "attempt to divide by zero");
  return 64u / k;
}

FusedSettings settings(FusedQuality quality) { return fused_table()[static_cast<std::size_t>(quality)].settings; }

std::string_view text(FusedQuality quality) { return fused_table()[static_cast<std::size_t>(quality)].name; }

// Relies on the enumerators being consecutive. Low1x (3) leads to High2x (4), which halves the
// side but raises the level from MediumLow to MediumHigh.
std::optional<FusedQuality> coarser(FusedQuality quality) {
  if (quality == FusedQuality::Quad) return std::nullopt;
  return static_cast<FusedQuality>(static_cast<std::uint8_t>(quality) + 1);
}

}  // namespace sorvik_codec::tiles::config
