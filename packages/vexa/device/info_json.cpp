/*
 * Writes a unit type as its variant name and reads it back from the position of that name in a
 * table.
 */
#include "vexa/device/info_json.h"

#include <array>

#include "sorvik_utils/json/variant.h"

namespace sorvik_utils::json::codec {

namespace {
using vexa::device::info::VexaUnitType;
// The order must follow the enumerator values, because `read` casts the index straight to the
// enum, and the spelling must match `debug`, which `write` uses.
constexpr std::array<std::string_view, 4> kNames{"Unknown", "Usbc", "MiniDisplayPort", "Hdmi"};
constexpr std::array<variant::Carries, 4> kCarries{variant::Carries::Nothing, variant::Carries::Nothing,
                                                   variant::Carries::Nothing, variant::Carries::Nothing};
}  // namespace

void Codec<VexaUnitType>::write(Writer& w, VexaUnitType type) { w.string(vexa::device::info::debug(type)); }

Result<VexaUnitType> Codec<VexaUnitType>::read(Reader& r) {
  auto tag = variant::read_tag(r, kNames, kCarries);
  if (!tag) return std::unexpected(tag.error());
  return static_cast<VexaUnitType>(tag->index);
}

}  // namespace sorvik_utils::json::codec
