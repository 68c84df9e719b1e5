/*
 * Converts pressure curves and their points between JSON and shared objects, and compares them by
 * value. A curve reads its points through pointOf, and the repository reads its curves from a JSON
 * value that is itself the list. Copies and lists share the objects they point to, so changing one
 * in place shows in each holder.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_pressure_curve.h"

#include <fmt/format.h>

#include "app/libs/L10n/Foundation/qx_localized_string.h"

namespace app::runtime_system {

using sorvik_utils::json::Value;
namespace ej = entity_json;

namespace {

// Null stands for an element that is no object.
TRRuntimePressureCurve::PointPtr pointOf(const Value& element) {
  if (element.as_object() == nullptr) return nullptr;
  return TRRuntimePointReference::referenceWithPoint({ej::readDouble(element, "x"), ej::readDouble(element, "y")});
}

}  // namespace

std::string TRRuntimePointReference::description() const {
  // The address tells equal points apart; {:g} keeps six significant digits, so 0.12345678 prints
  // as 0.123457.
  return fmt::format("<TRRuntimePointReference: {} point={{{:g}, {:g}}}>", static_cast<const void*>(this), point.x,
                     point.y);
}

TRRuntimePressureCurve::TRRuntimePressureCurve(const Value& json) : dataPoints(ej::readList(ej::member(json, "data_points"), pointOf)) {
  // A label without localisation stays as read, so that a written label reads back the same
  // instead of gaining one more "L10n(…)" at every pass through the store.
  std::string read = ej::readText(json, "label").value_or(std::string());
  // The move takes effect only when value_or falls back, after the lookup has used the text. The
  // label holds a value after reading, even when the member was missing.
  label = app::libs::l10n::QXLocalizedStringIfPresent(read).value_or(std::move(read));
}

Value TRRuntimePressureCurve::coreJSONObject() const {
  return ej::Object{{"label", ej::textOrEmpty(label)},
                    {"data_points", ej::writeList(dataPoints, [](const PointPtr& p) -> Value {
                       // Pointers in the list must not be null here.
                       return ej::Object{{"x", p->point.x}, {"y", p->point.y}};
                     })}};
}

std::shared_ptr<TRRuntimePressureCurve> TRRuntimePressureCurve::copy() const {
  return std::make_shared<TRRuntimePressureCurve>(*this);
}

bool operator==(const TRRuntimePressureCurve& a, const TRRuntimePressureCurve& b) {
  // No point list and an empty one count as different.
  if (a.label != b.label || a.dataPoints.has_value() != b.dataPoints.has_value()) return false;
  return !a.dataPoints || ej::elementsEqual(*a.dataPoints, *b.dataPoints);
}

QXCurveRepository::QXCurveRepository(const Value& json) {
  auto curves = ej::readList(&json, ej::objectEntity<TRRuntimePressureCurve>);
  // When no list could be read, the repository stays empty.
  if (curves) curves_ = std::move(*curves);
}

Value QXCurveRepository::coreJSONObject() const {
  return ej::writeList(curves_, [](const CurvePtr& curve) { return curve->coreJSONObject(); });
}

std::size_t QXCurveRepository::indexOfObject(const TRRuntimePressureCurve& curve) const {
  return ej::indexOfEqual(curves_, curve);
}

void QXCurveRepository::setObject(CurvePtr curve, std::size_t index) { ej::setAt(curves_, std::move(curve), index); }

}  // namespace app::runtime_system
