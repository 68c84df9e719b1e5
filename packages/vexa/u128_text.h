// Decimal text of a 128-bit unsigned number (unit ids, millisecond counts), which fmt does not
// format on every compiler the package builds with.
#pragma once

#include <string>

namespace vexa {

__extension__ typedef unsigned __int128 U128;

inline std::string u128_decimal(U128 value) {
  if (value == 0) return "0";
  std::string digits;
  for (; value != 0; value /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
  return digits;
}

}  // namespace vexa
