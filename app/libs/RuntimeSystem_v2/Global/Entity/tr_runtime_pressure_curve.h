// Pressure curves: one point (`TRRuntimePointReference`), one labelled curve
// (`TRRuntimePressureCurve`, "drawing.pressure.custom_pressure_curve") and the list of the offered
// curves (`QXCurveRepository`, "drawing.pressure.pressure_curve_repository", a bare JSON array).
// A curve's label is localised when it is read (a label without localisation stays as it is), and
// the localised text is what is written back, so a stored curve reads back unchanged.
// Not guarded; used on the thread that read it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "framework/Foundation/geometry.h"
#include "framework/Runtime/qx_core_state_sync.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

class TRRuntimePointReference {
 public:
  explicit TRRuntimePointReference(framework::foundation::CGPoint point) : point(point) {}
  static std::shared_ptr<TRRuntimePointReference> referenceWithPoint(framework::foundation::CGPoint point) {
    return std::make_shared<TRRuntimePointReference>(point);
  }

  framework::foundation::CGPoint point;

  // "<TRRuntimePointReference: 0x… point={x, y}>".
  std::string description() const;
  // Both coordinates exactly equal.
  friend bool operator==(const TRRuntimePointReference& a, const TRRuntimePointReference& b) {
    return a.point == b.point;
  }
};

class TRRuntimePressureCurve final : public framework::runtime::QXCoreJSONProperty {
 public:
  using PointPtr = std::shared_ptr<TRRuntimePointReference>;

  TRRuntimePressureCurve() = default;
  explicit TRRuntimePressureCurve(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  std::optional<std::string> label;
  // None when read without "data_points".
  std::optional<std::vector<PointPtr>> dataPoints;

  // A new curve with copies of the label and the point list; the points are shared.
  std::shared_ptr<TRRuntimePressureCurve> copy() const;
  // Equal labels and equal points position by position.
  friend bool operator==(const TRRuntimePressureCurve& a, const TRRuntimePressureCurve& b);
};

class QXCurveRepository final : public framework::runtime::QXCoreJSONProperty {
 public:
  using CurvePtr = std::shared_ptr<TRRuntimePressureCurve>;

  QXCurveRepository() = default;
  explicit QXCurveRepository(const sorvik_utils::json::Value& json);
  explicit QXCurveRepository(std::vector<CurvePtr> curves) : curves_(std::move(curves)) {}
  sorvik_utils::json::Value coreJSONObject() const override;

  const std::vector<CurvePtr>& curves() const { return curves_; }
  void setCurves(std::vector<CurvePtr> curves) { curves_ = std::move(curves); }
  std::size_t count() const { return curves_.size(); }
  CurvePtr firstObject() const { return curves_.empty() ? nullptr : curves_.front(); }
  // The first curve equal to `curve`, or kTRNotFound.
  std::size_t indexOfObject(const TRRuntimePressureCurve& curve) const;
  const CurvePtr& objectAtIndex(std::size_t index) const { return curves_.at(index); }
  const CurvePtr& operator[](std::size_t index) const { return curves_.at(index); }
  void setObject(CurvePtr curve, std::size_t index);

  auto begin() const { return curves_.begin(); }
  auto end() const { return curves_.end(); }

 private:
  std::vector<CurvePtr> curves_;
};

}  // namespace app::runtime_system
