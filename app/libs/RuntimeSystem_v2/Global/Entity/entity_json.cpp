/*
 * Converts loosely typed JSON members into fixed-width numbers, flags and text. Each reader looks
 * its key up through member and turns a null result into zero, false or none. The integer readers
 * share one path: integerOf brings the value to 64 signed bits, integerMember replaces none with
 * 0, and the reader then narrows the result to its own width.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"

#include <cmath>
#include <type_traits>
#include <variant>

namespace app::runtime_system::entity_json {

const Value* member(const Value& object, std::string_view key) {
  const auto* members = object.as_object();
  if (members == nullptr) return nullptr;
  // The result points into `object`, so it is valid only while that object lives and keeps this
  // member.
  const auto found = members->find(std::string(key));
  return found == members->end() ? nullptr : &found->second;
}

const Value& memberOrNull(const Value& object, std::string_view key) {
  // One shared null outlives every call, so the reference returned for a missing member cannot
  // dangle.
  static const Value null;
  const Value* value = member(object, key);
  return value != nullptr ? *value : null;
}

bool hasValue(const Value* value) { return value != nullptr && !value->is_null(); }

std::optional<std::int64_t> integerOf(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::optional<std::int64_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? 1 : 0;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          // For example, 18446744073709551615 becomes -1, which readU32 then narrows to
          // 4294967295.
          return static_cast<std::int64_t>(v);  // the low 64 bits, as the platform's number keeps them
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN compares false with both limits below and would reach the final cast, which is
          // undefined for NaN and for values out of range.
          if (std::isnan(v)) return 0;
          // 2^63 is exact as a double; anything at or beyond it saturates.
          if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
          if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
          return static_cast<std::int64_t>(v);
        } else {
          return std::nullopt;
        }
      },
      value.data());
}

namespace {

std::int64_t integerMember(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr) return 0;
  return integerOf(*value).value_or(0);
}

}  // namespace

std::uint32_t readU32(const Value& object, std::string_view key) {
  // Narrowing wraps and does not clamp: -1 reads as 4294967295 and 4294967296 as 0. A float such
  // as 1e30 has already saturated at 64 bits, so its low 32 bits are all ones.
  return static_cast<std::uint32_t>(integerMember(object, key));
}

std::int32_t readI32(const Value& object, std::string_view key) {
  return static_cast<std::int32_t>(integerMember(object, key));
}

std::int64_t readI64(const Value& object, std::string_view key) { return integerMember(object, key); }

std::uint16_t readU16(const Value& object, std::string_view key) {
  return static_cast<std::uint16_t>(integerMember(object, key));
}

double readDouble(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr) return 0.0;
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        // Integers beyond 2^53 may be rounded here; readI64 keeps them exact.
        if constexpr (std::is_same_v<T, bool>) return v ? 1.0 : 0.0;
        else if constexpr (std::is_arithmetic_v<T>) return static_cast<double>(v);
        else return 0.0;
      },
      value->data());
}

bool readBool(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr) return false;
  if (const auto* flag = std::get_if<bool>(&value->data())) return *flag;
  // Tested before the integer path because integerOf would truncate 0.5 to 0 and make it read as
  // false.
  if (const auto* number = std::get_if<double>(&value->data())) return *number != 0.0;
  return integerOf(*value).value_or(0) != 0;
}

std::optional<std::string> readText(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  // Empty text is still a value and stays distinct from none.
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  return *value->as_string();
}

std::string describe(const Value& value) {
  std::string out;
  sorvik_utils::json::value::write(out, value, sorvik_utils::json::Format::Compact);
  return out;
}

}  // namespace app::runtime_system::entity_json
