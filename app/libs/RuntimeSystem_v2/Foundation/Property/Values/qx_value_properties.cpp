/*
 * Converts the variant that bindings carry into the typed values of number properties. The integer
 * and Boolean conversions both build on one widening to double, and none is returned for an
 * alternative that is not a number.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"

#include <cmath>
#include <limits>

namespace app::runtime_system {

std::optional<double> numberFromCore(const framework::runtime::QXCoreValue& value) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1.0 : 0.0;
  if (const auto* real = std::get_if<float>(&value)) return static_cast<double>(*real);
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  if (const auto* small = std::get_if<std::uint8_t>(&value)) return static_cast<double>(*small);
  if (const auto* wide = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*wide);
  return std::nullopt;
}

std::optional<std::int64_t> QXIntegerTraits::valueFromCore(const framework::runtime::QXCoreValue& value) {
  // Taken directly, since a double cannot hold each integer above 2^53: 9007199254740993 would
  // come back as 9007199254740992.
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  const auto number = numberFromCore(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // The plain cast is undefined outside the range.
  return QXPlist(*number).integerValue();
}

std::optional<bool> QXBooleanTraits::valueFromCore(const framework::runtime::QXCoreValue& value) {
  const auto number = numberFromCore(value);
  if (!number) return std::nullopt;
  // Fractions count as true, so 0.5 gives true, and so does NaN, which compares unequal to zero.
  return *number != 0.0;
}

}  // namespace app::runtime_system
