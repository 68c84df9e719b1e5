/*
 * Converts points, sizes and rects between JSON objects and native structs, and guards which
 * custom types may be converted. Reads go through number, so a malformed member becomes 0 instead
 * of an error. The two functions that work from a type description check its name first and throw
 * unless it is the point, then hand over to the point functions.
 */
#include "framework/Runtime/qx_core_custom_type_processor.h"

#include <fmt/format.h>

#include "platform/foundation/qx_error.h"

namespace framework::runtime {

namespace json = sorvik_utils::json;
using foundation::CGPoint;
using foundation::CGRect;
using foundation::CGSize;

namespace {

// A member's number as a double; a missing member or one that is not a number reads 0.
double number(const json::Value& object, const char* key) {
  // A value that is not an object has no members, so each coordinate read from it is 0.
  const auto* members = object.as_object();
  if (members == nullptr) return 0.0;
  const auto found = members->find(key);
  if (found == members->end()) return 0.0;
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        // The types are compared exactly, so a JSON true reads 0 and not 1. Integers above 2^53
        // may be rounded when they become doubles.
        if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double>) {
          return static_cast<double>(v);
        } else {
          return 0.0;
        }
      },
      found->second.data());
}

// Through memory: GCC 12 at -O2 drops a plain narrowing cast once it is inlined into building a
// QXCoreValue.
double as_float(double value) {
  // The double 0.1 comes back as about 0.10000000149, the nearest float. The volatile variable
  // forces a real store and load, so the rounding cannot be skipped.
  const volatile float narrowed = static_cast<float>(value);
  return narrowed;
}

void require_point_type(const QXCoreStateSyncTypeInfo& info) {
  // The name is optional: a description without one never equals the point's name, so it throws
  // too and the message shows "nil".
  if (info.coreTypeName() != kQXCorePointTypeName) {
    throw platform::foundation::NamedException(
        std::string(kInvalidTypeExceptionName),
        fmt::format("{} is an invalid type for the custom type processor", info.coreTypeName().value_or("nil")));
  }
}

}  // namespace

CGRect QXCoreCustomTypeProcessor::rectForJSON(const json::Value& value) {
  // No narrowing here, unlike sizes and points, so a rect keeps the full double value of each
  // number.
  return {{number(value, "x"), number(value, "y")}, {number(value, "width"), number(value, "height")}};
}

json::Value QXCoreCustomTypeProcessor::JSONForRect(const CGRect& rect) {
  return json::Object{{"x", rect.origin.x},
                      {"y", rect.origin.y},
                      {"width", rect.size.width},
                      {"height", rect.size.height}};
}

CGSize QXCoreCustomTypeProcessor::sizeForJSON(const json::Value& value) {
  // Since JSONForSize writes the full double, writing a size and reading it back can change it: a
  // width of 0.1 returns as about 0.10000000149.
  return {as_float(number(value, "width")), as_float(number(value, "height"))};
}

json::Value QXCoreCustomTypeProcessor::JSONForSize(const CGSize& size) {
  return json::Object{{"width", size.width}, {"height", size.height}};
}

CGRect QXCoreCustomTypeProcessor::valueRectForJSON(const json::Value& value) { return rectForJSON(value); }

CGPoint QXCoreCustomTypeProcessor::valuePointForJSON(const json::Value& value) {
  return {as_float(number(value, "x")), as_float(number(value, "y"))};
}

json::Value QXCoreCustomTypeProcessor::jsonForPointValue(const CGPoint& point) {
  return json::Object{{"x", point.x}, {"y", point.y}};
}

std::shared_ptr<const QXCoreStateSyncTypeInfo> QXCoreCustomTypeProcessor::adjustedTypeInfo(
    std::shared_ptr<const QXCoreStateSyncTypeInfo> info) {
  // A null description passes through unchanged, so callers must still check for it.
  if (info && (info->coreTypeName() == kQXCoreAccessoryPositionFlagsTypeName ||
               info->coreTypeName() == kQXCoreInputModeTypeName)) {
    // With the plain unsigned 32-bit tag these types are handled as numbers and do not reach the
    // point check, which would throw for them.
    return QXCoreStateSyncTypeInfo::typeInfoWithTag(SorvikTypeU32, nullptr);
  }
  return info;
}

QXCoreValue QXCoreCustomTypeProcessor::nativeObjectForCustomType(const QXCoreStateSyncTypeInfo& info,
                                                                 const json::Value& value) {
  // Checked before the value is read, since any JSON would otherwise turn into a point, with zeros
  // for what is missing.
  require_point_type(info);
  return valuePointForJSON(value);
}

std::optional<json::Value> QXCoreCustomTypeProcessor::jsonObjectForCustomType(const QXCoreStateSyncTypeInfo& info,
                                                                              const QXCoreValue& object) {
  // The two mismatches end differently: a type other than the point throws even when the object is
  // a point, while another object under the point type gives no value.
  require_point_type(info);
  const auto* point = std::get_if<CGPoint>(&object);
  if (point == nullptr) return std::nullopt;
  return jsonForPointValue(*point);
}

}  // namespace framework::runtime
