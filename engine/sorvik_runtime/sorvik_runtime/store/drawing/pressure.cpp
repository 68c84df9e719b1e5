/*
 * Supplies the default list of pressure curves and the JSON form of a single curve. The default
 * comes from a resource file, with a built-in pair as the fallback, so asking for it always yields
 * a list. Reading and writing a curve share one member table, whose positions decide which field
 * is handled.
 */
#include "sorvik_runtime/sorvik_runtime/store/drawing/pressure.h"

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"
#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::drawing::pressure {

PressureCurveRepo PressureCurveRepo::built_in() {
  // Both entries hold the same straight line from (0, 0) to (1, 1) and differ only in their label.
  return PressureCurveRepo{{PressureCurve{"sidebar/pencilStroke/pressureSoft", {{0, 0}, {1, 1}}},
                            PressureCurve{"sidebar/pencilStroke/pressureHard", {{0, 0}, {1, 1}}}}};
}

PressureCurveRepo PressureCurveRepo::default_value() {
  auto loaded = resources::load_defaults<PressureCurveRepo>(kDefaultCurvesFile);
  if (loaded) return std::move(*loaded);
  sorvik_utils::log::error("sorvik_runtime::store::drawing", "Error loading PressureCurve.default.json: {}, defaulting to hard curves",
                           loaded.error().text());
  return built_in();
}

SORVIK_NODE_DEFINE_PLAIN(PressureSystem, SORVIK_PRESSURE_KEYS)

}  // namespace sorvik_runtime::store::drawing::pressure

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::drawing::pressure::PressureCurve;
using sorvik_runtime::store::record_io::read_into;

namespace {
// The callbacks below pick fields by position in this table: 0 is the label, 1 the points.
// Reordering it means changing both callbacks.
constexpr Member kCurveMembers[] = {{"label", true}, {"data_points"}};
}

void Codec<PressureCurve>::write(Writer& w, const PressureCurve& v) {
  write_record(w, kCurveMembers, [&](std::size_t i) {
    if (i == 0) Codec<std::optional<std::string>>::write(w, v.label);
    else Codec<std::vector<sorvik_runtime::store::types::Point>>::write(w, v.data_points);
  });
}

Result<PressureCurve> Codec<PressureCurve>::read(Reader& r) {
  // Starts without points, not with the struct's two default ones, so the result holds only what
  // was read.
  PressureCurve v{std::nullopt, {}};
  auto ok = read_record(r, "PressureCurve", kCurveMembers, [&](std::size_t i) -> Result<void> {
    return i == 0 ? read_into(r, v.label) : read_into(r, v.data_points);
  });
  // On failure the partly filled curve is dropped and only the error is passed on.
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
