/*
 * Maps a BuildVariant to its texts and back through parallel constant arrays. Lookups from a
 * variant go through index, which tolerates bad values, while the readings from a byte or a name
 * report an error instead.
 */
#include "tessa_identity/build_variant.h"

#include <array>

#include "tessa_identity/internal/enum_text.h"

namespace tessa_identity {
namespace {

using namespace std::string_view_literals;

// These four arrays share one order, that of the enum values, so a new variant needs an entry at
// the same position in each.
constexpr std::array kBuildVariantAll = {BuildVariant::Release, BuildVariant::Beta, BuildVariant::Dev};
constexpr std::array kBuildVariantNames = {"Release"sv, "Beta"sv, "Dev"sv};
constexpr std::array kVariants = {""sv, "beta"sv, "dev"sv};
constexpr std::array kSuffixes = {""sv, "-beta"sv, "-dev"sv};

// An out-of-range value (only reachable through a cast) reads as `Release`.
std::size_t index(BuildVariant variant) {
  const auto i = static_cast<std::size_t>(variant);
  // A cast value of 3 is outside the three entries and becomes 0, so the array accesses stay in
  // bounds.
  return i < kBuildVariantAll.size() ? i : 0;
}

}  // namespace

std::span<const BuildVariant> all_build_variants() { return kBuildVariantAll; }

std::string_view name(BuildVariant variant) { return kBuildVariantNames[index(variant)]; }

std::optional<std::string_view> bundle_id_variant(BuildVariant variant) {
  const std::string_view v = kVariants[index(variant)];
  // Release is stored as an empty text and becomes nullopt here, since a bundle identifier treats
  // an empty variant as present.
  if (v.empty()) return std::nullopt;
  return v;
}

std::string_view filename_suffix(BuildVariant variant) { return kSuffixes[index(variant)]; }

std::expected<BuildVariant, ValueError> build_variant_from_u8(std::uint8_t value) {
  if (value >= kBuildVariantAll.size()) return std::unexpected(internal::invalid_byte(value, "BuildVariant"));
  return kBuildVariantAll[value];
}

std::expected<BuildVariant, ValueError> build_variant_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kBuildVariantNames.size(); ++i) {
    if (kBuildVariantNames[i] == text) return kBuildVariantAll[i];
  }
  return std::unexpected(internal::unknown_variant(text, kBuildVariantNames));
}

}  // namespace tessa_identity
