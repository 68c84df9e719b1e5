/*
 * Appends a float or double to a string as decimal text that reads back to the same value. One
 * shared template takes the shortest round-trip digits from std::to_chars, then places the decimal
 * point itself, and the two widths differ only in the exponent limits they pass. Whole numbers
 * written plainly keep a trailing ".0".
 */
#include "sorvik_runtime/kv_db/json/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kv_db::json::float_text {
namespace {

// `max_plain_exponent`: the largest decimal-point place written without an exponent;
// `min_plain_exponent`: the smallest place written as "0.000ddd".
template <typename F>
void append(std::string& out, F value, int max_plain_exponent, int min_plain_exponent) {
  // Negative zero also compares equal to 0, so only the sign bit tells the two apart.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX" or "de-XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  // The copy gives atoi its terminating null; "+03" reads as 3.
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const int n = static_cast<int>(digits.size());
  const int e = exp10 + 1;  // place of the decimal point counted from the first digit
  // 1500.0 has digits "15" and exp10 3, so e is 4 and p is 2, giving "1500.0"; 12.5 has p -1 and
  // is split after e = 2 digits.
  const int p = e - n;      // value = digits * 10^p
  if (negative) out += '-';
  if (p >= 0 && e <= max_plain_exponent) {
    out += digits;
    out.append(static_cast<std::size_t>(p), '0');
    out += ".0";
  } else if (e >= 1 && e <= max_plain_exponent) {
    out.append(digits, 0, static_cast<std::size_t>(e));
    out += '.';
    out.append(digits, static_cast<std::size_t>(e));
  } else if (e >= min_plain_exponent && e <= 0) {
    out += "0.";
    // For 0.00015, e is -3, so three zeros precede "15".
    out.append(static_cast<std::size_t>(-e), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(e - 1);
  }
}

}  // namespace

// As a double, 1e15 has e = 16 and stays plain, while 1e16 becomes "1e16".
void append_f32(std::string& out, float value) { append(out, value, 13, -5); }
void append_f64(std::string& out, double value) { append(out, value, 16, -4); }

std::string f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

std::string f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

}  // namespace kv_db::json::float_text
