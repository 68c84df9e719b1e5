/*
 * Answers questions about a property-list value from the variant it holds: its class, its reading
 * as a number, equality and its log text. The class comes from the variant's index, and number
 * tests and class names build on it. Equality and description recurse through arrays and
 * dictionaries.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_plist.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace app::runtime_system {
namespace {

// Whether the double holds exactly the integer; out-of-range doubles never do.
bool sameNumber(double real, std::int64_t integer) {
  // The upper bound is 2^63, one more than the largest 64-bit integer, so it is excluded; the
  // lower bound, -2^63, is itself an integer value and stays in.
  if (!std::isfinite(real) || real < -9.2233720368547758e18 || real >= 9.2233720368547758e18) return false;
  // The cast drops the fraction, so 3.5 would match 3; casting back gives 3.0, which differs from
  // 3.5 and rejects it.
  return static_cast<std::int64_t>(real) == integer && static_cast<double>(static_cast<std::int64_t>(real)) == real;
}

// The case numbers are positions in the Kind variant, so reordering its alternatives means
// changing them here. Position 0, the absent value, has no class.
std::optional<QXPlistClass> classOf(const QXPlist::Kind& kind) {
  switch (kind.index()) {
    case 1:
    case 2:
    case 3: return QXPlistClass::Number;
    case 4: return QXPlistClass::String;
    case 5: return QXPlistClass::Date;
    case 6: return QXPlistClass::Data;
    case 7: return QXPlistClass::Array;
    case 8: return QXPlistClass::Dictionary;
    case 9: return QXPlistClass::Null;
    default: return std::nullopt;
  }
}

}  // namespace

bool QXPlist::isNumber() const { return classOf(kind_) == QXPlistClass::Number; }

bool QXPlist::isKindOf(QXPlistClass plistClass) const { return classOf(kind_) == plistClass; }

std::optional<double> QXPlist::doubleValue() const {
  if (const bool* flag = get<bool>()) return *flag ? 1.0 : 0.0;
  if (const std::int64_t* integer = get<std::int64_t>()) return static_cast<double>(*integer);
  if (const double* real = get<double>()) return *real;
  return std::nullopt;
}

std::optional<std::int64_t> QXPlist::integerValue() const {
  // Returned directly, because a detour through double would round integers beyond 2^53.
  if (const std::int64_t* integer = get<std::int64_t>()) return *integer;
  const auto real = doubleValue();
  if (!real) return std::nullopt;
  // A cast outside the range is undefined: saturate, and read NaN as 0.
  if (std::isnan(*real)) return 0;
  if (*real >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (*real <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  // Truncates toward zero: -2.7 reads as -2.
  return static_cast<std::int64_t>(*real);
}

std::optional<bool> QXPlist::boolValue() const {
  if (const bool* flag = get<bool>()) return *flag;
  const auto real = doubleValue();
  if (!real) return std::nullopt;
  // Any nonzero value is true, 0.5 and NaN included.
  return *real != 0.0;
}

bool operator==(const QXPlist& a, const QXPlist& b) {
  if (a.isNumber() && b.isNumber()) {
    const auto* ai = a.get<std::int64_t>();
    const auto* bi = b.get<std::int64_t>();
    if (ai != nullptr && bi != nullptr) return *ai == *bi;
    // Compared as integers, not doubles: 9007199254740993 would round to 9007199254740992.0 and
    // seem equal to it. A Boolean takes this path too, so true equals 1.
    if (ai != nullptr) return sameNumber(*b.doubleValue(), *ai);
    if (bi != nullptr) return sameNumber(*a.doubleValue(), *bi);
    return *a.doubleValue() == *b.doubleValue();
  }
  // The kinds must match first; elements of arrays and dictionaries come back to this operator, so
  // a nested 1 equals a nested 1.0.
  return a.kind_ == b.kind_;
}

std::string_view plistClassName(QXPlistClass plistClass) {
  switch (plistClass) {
    case QXPlistClass::Number: return "Number";
    case QXPlistClass::String: return "String";
    case QXPlistClass::Date: return "Date";
    case QXPlistClass::Data: return "Data";
    case QXPlistClass::Array: return "Array";
    case QXPlistClass::Dictionary: return "Dictionary";
    case QXPlistClass::Null: return "Null";
  }
  return "nil";
}

std::string_view plistClassName(const QXPlist& value) {
  const auto plistClass = classOf(value.kind());
  return plistClass ? plistClassName(*plistClass) : "nil";
}

std::string describe(const QXPlist& value) {
  // Needs an overload for each alternative of Kind, or the visit does not compile.
  struct Describe {
    std::string operator()(std::monostate) const { return "(null)"; }
    std::string operator()(bool flag) const { return flag ? "1" : "0"; }
    std::string operator()(std::int64_t integer) const { return fmt::format("{}", integer); }
    std::string operator()(double real) const { return fmt::format("{}", real); }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const QXPlistDate& date) const { return fmt::format("{:%F %T} +0000", date); }
    std::string operator()(const QXPlistData& data) const {
      std::string out = "<";
      for (const auto byte : data.bytes) out += fmt::format("{:02x}", byte);
      return out + ">";
    }
    std::string operator()(const QXPlistArray& array) const {
      std::string out = "(";
      for (std::size_t i = 0; i < array.size(); ++i) out += (i ? ", " : "") + describe(array[i]);
      return out + ")";
    }
    std::string operator()(const QXPlistDictionary& dictionary) const {
      std::string out = "{";
      // Keys come in the map's sorted order, each pair followed by a semicolon and a space: "{a =
      // 1; b = 2; }".
      for (const auto& [key, element] : dictionary) out += fmt::format("{} = {}; ", key, describe(element));
      return out + "}";
    }
    std::string operator()(QXPlistNull) const { return "<null>"; }
  };
  return std::visit(Describe{}, value.kind());
}

}  // namespace app::runtime_system
