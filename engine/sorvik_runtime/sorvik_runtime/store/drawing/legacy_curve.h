// The custom pressure curve of the previous generation's property-list state, converted for the
// one-time legacy import, and the parser of that state's point texts ("{x, y}").
#pragma once

#include <optional>
#include <string_view>

#include <plist/plist.h>

#include "sorvik_runtime/sorvik_runtime/store/drawing/pressure.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_runtime::store::drawing::legacy_curve {

// Drops the first and last character unchecked, splits the rest at ",", trims the first two
// pieces and reads each as a float (0.0 for a piece that does not read). None with fewer than two
// pieces, for a text shorter than two characters, or when its first or last character is not a
// single byte.
std::optional<types::Point> parse_apple_point_str(std::string_view text);

// The curve of a legacy "customPressureCurve" dictionary (borrowed): one point per element of its
// "dataPoints" array, no label. An element that gives no point becomes (0, 0) with a warning; data
// values at positions 0 and 1 stand for (0, 0) and (1, 1). None when "dataPoints" is missing or
// not an array.
std::optional<pressure::PressureCurve> process_pressure_curve(plist_t curve);

}  // namespace sorvik_runtime::store::drawing::legacy_curve
