/*
 * Reads property-list values as numbers or Booleans and loads a dictionary from a file. The
 * conversions form a chain: bool_value falls back on integer_value, that on double_value, and that
 * on parse_number for text. An empty result passes up the chain unchanged and means that the value
 * has no numeric reading.
 */
#include "platform/foundation/property_list.h"

#include "platform/foundation/internal/plist_tree.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <limits>
#include <strings.h>

namespace platform::foundation {
namespace {

std::optional<double> parse_number(const std::string& text) {
  if (::strcasecmp(text.c_str(), "yes") == 0 || ::strcasecmp(text.c_str(), "true") == 0) return 1.0;
  if (::strcasecmp(text.c_str(), "no") == 0 || ::strcasecmp(text.c_str(), "false") == 0) return 0.0;
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use: "12abc" gives 12, while "abc" leaves `end`
  // at the start and gives none.
  if (end == text.c_str()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<double> double_value(const PlistValue& value) {
  if (const bool* flag = value.get<bool>()) return *flag ? 1.0 : 0.0;
  if (const std::int64_t* number = value.get<std::int64_t>()) return static_cast<double>(*number);
  if (const double* real = value.get<double>()) return *real;
  if (const std::string* text = value.get<std::string>()) return parse_number(*text);
  return std::nullopt;
}

std::optional<std::int64_t> integer_value(const PlistValue& value) {
  // Answered without going through double, which would round large integers such as 2^53 + 1.
  if (const std::int64_t* number = value.get<std::int64_t>()) return *number;
  auto real = double_value(value);
  if (!real || !std::isfinite(*real)) return std::nullopt;
  // Outside the range a cast is undefined; saturate instead.
  if (*real >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (*real <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<std::int64_t>(*real);
}

std::optional<bool> bool_value(const PlistValue& value) {
  if (const bool* flag = value.get<bool>()) return *flag;
  // A real is cut before the test, so 0.5 reads false and 1.5 reads true.
  auto number = integer_value(value);
  if (!number) return std::nullopt;
  return *number != 0;
}

std::expected<PlistDictionary, std::string> read_property_list_dictionary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return internal::dictionary_from_bytes(bytes);
}

}  // namespace platform::foundation
