#include "sorvik_utils/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sorvik_utils::float_text {
namespace {

struct Shortest {
  bool negative;
  std::string digits;  // significant digits, no point
  int exponent;        // of the first digit: value = 0.d1d2... * 10^(exponent + 1)
};

template <typename F>
Shortest shortest(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Shortest s{};
  if (text.front() == '-') {
    s.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') s.digits.push_back(c);
  }
  s.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return s;
}

std::string fixed(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  if (s.exponent >= 0) {
    const auto whole = static_cast<std::size_t>(s.exponent) + 1;
    if (s.digits.size() <= whole) {
      out += s.digits + std::string(whole - s.digits.size(), '0') + ".0";
    } else {
      out += s.digits.substr(0, whole) + "." + s.digits.substr(whole);
    }
  } else {
    out += "0." + std::string(static_cast<std::size_t>(-s.exponent - 1), '0') + s.digits;
  }
  return out;
}

std::string exponential(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  out += s.digits.substr(0, 1);
  if (s.digits.size() > 1) out += "." + s.digits.substr(1);
  return out + "e" + std::to_string(s.exponent);
}

template <typename F>
std::string non_finite(F value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string debug_f32(float value) {
  if (!std::isfinite(value)) return non_finite(value);
  const float magnitude = std::fabs(value);
  if (magnitude != 0.0f && (magnitude < 1e-4f || magnitude >= 1e16f)) return exponential(shortest(value));
  return fixed(shortest(value));
}

std::string plain_f64(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  return fixed(shortest(value));
}

}  // namespace sorvik_utils::float_text
