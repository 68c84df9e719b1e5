// The pen's pressure settings under "drawing.pressure": smoothing, the last pressures, and the
// active curve out of a repository of curves or the custom one. The repository and the custom
// curve are decoded once and kept: they do not follow writes made elsewhere. Main thread only.
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_pressure_curve.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

#define TR_PRESSURE_KEYS(K)                                            \
  K(smoothingEnabled, SmoothingEnabled, RW, bool)                      \
  K(smoothingFactor, SmoothingFactor, RW, float)                       \
  K(lastRawPressure, LastRawPressure, RW, float)                       \
  K(lastSmoothedPressure, LastSmoothedPressure, RW, float)             \
  K(activePressureCurveIndex, ActivePressureCurveIndex, RW, std::int32_t)

// The index that makes the custom curve active.
inline constexpr std::int32_t kTRCustomPressureCurveIndex = -1;

class TRPressureSystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRPressureSystem, "drawing.pressure")
  TR_NODE_KEYS(TR_PRESSURE_KEYS)

  // camelToSnakeCase of "<prefix>.<key>".
  std::string coreKeyPathForKey(std::string_view key) const { return keypathForKey(key); }

  std::shared_ptr<QXCurveRepository> pressureCurveRepository();
  // Kept even when the write fails.
  void setPressureCurveRepository(std::shared_ptr<QXCurveRepository> repository);
  std::shared_ptr<TRRuntimePressureCurve> customPressureCurve();
  void setCustomPressureCurve(std::shared_ptr<TRRuntimePressureCurve> curve);

  // -1 the custom curve; an index outside the repository its first curve (none when empty).
  std::shared_ptr<TRRuntimePressureCurve> activePressureCurve();
  // Stores the curve's position in the repository, or -1 (custom) when it is not there.
  void setActivePressureCurve(const TRRuntimePressureCurve& curve);

  // Drops the custom-curve cache, then resets the smoothing, last pressures and active index.
  void resetToDefault();
  void resetPropertyToDefault(std::string_view name);

 private:
  // Null until read; a read that found nothing leaves it null, so the next one reads again.
  std::shared_ptr<QXCurveRepository> repository_;
  std::shared_ptr<TRRuntimePressureCurve> custom_;
};

}  // namespace app::runtime_system
