// The pressure node ("drawing.pressure"): pen-pressure smoothing (switch and factor), the named
// pressure curves offered to the user with the active one's index (-1: the custom curve), the
// custom curve, and the last raw and smoothed pressures (memory only). Nothing here is synced,
// and no operation evaluates a curve: the curves are stored and exchanged as data.
//
// The default curve list is the resource "PressureCurve.default.json", read afresh each time it
// is needed; a missing or broken file is logged and the two built-in linear curves are used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_runtime::store::drawing::pressure {

struct PressureCurve {
  std::optional<std::string> label;  // a localisation key; absent shows as an empty name
  std::vector<types::Point> data_points{{0.0f, 0.0f}, {1.0f, 1.0f}};
  friend bool operator==(const PressureCurve&, const PressureCurve&) = default;
};

// The curves in display order; JSON: a bare array.
struct PressureCurveRepo {
  std::vector<PressureCurve> curves;

  // The resource file's list, or the two built-in linear curves ("sidebar/pencilStroke/
  // pressureSoft", then "sidebar/pencilStroke/pressureHard") when it does not load (logged).
  static PressureCurveRepo default_value();
  static PressureCurveRepo built_in();
  friend bool operator==(const PressureCurveRepo&, const PressureCurveRepo&) = default;
};

inline constexpr std::string_view kDefaultCurvesFile = "PressureCurve.default.json";

inline type_info::TypeInfo ffi_type(std::type_identity<PressureCurve>) {
  return type_info::custom("sorvik_runtime::store::drawing::PressureCurve");
}
inline type_info::TypeInfo ffi_type(std::type_identity<PressureCurveRepo>) {
  return type_info::custom("sorvik_runtime::store::drawing::PressureCurveRepo");
}

#define SORVIK_PRESSURE_KEYS(P, N)                                                                    \
  P(smoothing_enabled, bool, Persistent, None, true)                                                  \
  P(smoothing_factor, float, Persistent, None, 0.9f)                                                  \
  P(last_raw_pressure, float, Temporary, None, 0.0f)                                                  \
  P(last_smoothed_pressure, float, Temporary, None, 0.0f)                                             \
  P(pressure_curve_repository, PressureCurveRepo, Persistent, None, PressureCurveRepo::default_value()) \
  P(active_pressure_curve_index, std::int32_t, Persistent, None, 0)                                   \
  P(custom_pressure_curve, PressureCurve, Persistent, None, PressureCurve{})

// Publishes no key: its synced-key lists are empty.
class PressureSystem : public node::NodeBase {
  SORVIK_NODE_DECLARE(PressureSystem)
  SORVIK_PRESSURE_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::drawing::pressure

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::drawing::pressure::PressureCurve> {
  static void write(Writer& w, const sorvik_runtime::store::drawing::pressure::PressureCurve& v);
  static Result<sorvik_runtime::store::drawing::pressure::PressureCurve> read(Reader& r);
};
template <>
struct Codec<sorvik_runtime::store::drawing::pressure::PressureCurveRepo> {
  static void write(Writer& w, const sorvik_runtime::store::drawing::pressure::PressureCurveRepo& v) {
    Codec<std::vector<sorvik_runtime::store::drawing::pressure::PressureCurve>>::write(w, v.curves);
  }
  static Result<sorvik_runtime::store::drawing::pressure::PressureCurveRepo> read(Reader& r) {
    auto curves = Codec<std::vector<sorvik_runtime::store::drawing::pressure::PressureCurve>>::read(r);
    if (!curves) return std::unexpected(curves.error());
    return sorvik_runtime::store::drawing::pressure::PressureCurveRepo{std::move(*curves)};
  }
};

}  // namespace sorvik_utils::json::codec
