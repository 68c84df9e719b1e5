/*
 * Writes floating-point numbers by taking shortest digits from std::to_chars in scientific form
 * and laying them out again. The shared append template splits that form into digits and exponent,
 * then picks exponent or plain notation from the caller's limits. It expects finite input, so
 * debug_f32 and plain_f64 send NaN and infinities to non_finite first.
 */
#include "sorvik_utils/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sorvik_utils::float_text {
namespace {

template <typename F>
void append(std::string& out, F value, int max_plain_place, int min_plain_place) {
  // Negative zero also equals 0, so only signbit can tell the two apart.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX" or "de-XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  const int n = static_cast<int>(digits.size());
  // 1500 arrives as "1.5e+03": digits "15", exp10 3, place 4, so two zeros and ".0" follow. 0.015
  // has place -1, which puts one zero between "0." and "15".
  const int place = exp10 + 1;
  if (place > max_plain_place || place < min_plain_place) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp10);
  } else if (place >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(place - n), '0');
    out += ".0";
  } else if (place >= 1) {
    out.append(digits, 0, static_cast<std::size_t>(place));
    out += '.';
    out.append(digits, static_cast<std::size_t>(place));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-place), '0');
    out += digits;
  }
}

template <typename F>
std::string non_finite(F value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

// float keeps its own overload because widening changes the shortest digits: 0.1f would come out
// as 0.10000000149011612.
void append_shortest(std::string& out, float value, int max_plain_place, int min_plain_place) {
  append(out, value, max_plain_place, min_plain_place);
}

void append_shortest(std::string& out, double value, int max_plain_place, int min_plain_place) {
  append(out, value, max_plain_place, min_plain_place);
}

std::string debug_f32(float value) {
  if (!std::isfinite(value)) return non_finite(value);
  std::string out;
  append(out, value, 16, -3);  // exponent from 1e16 up and below 1e-4
  return out;
}

std::string plain_f64(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  std::string out;
  // These limits rule out the exponent branch; 1e300 has place 301 and gets 300 zeros after its 1.
  append(out, value, INT_MAX, INT_MIN);
  return out;
}

}  // namespace sorvik_utils::float_text
