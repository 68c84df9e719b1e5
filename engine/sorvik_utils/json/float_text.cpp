#include "sorvik_utils/json/float_text.h"

#include "sorvik_utils/float_text.h"

namespace sorvik_utils::json::float_text {

// Stored floats switch to exponent notation past these decimal-point places.
void append_f32(std::string& out, float value) { sorvik_utils::float_text::append_shortest(out, value, 13, -5); }
void append_f64(std::string& out, double value) { sorvik_utils::float_text::append_shortest(out, value, 16, -4); }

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

}  // namespace sorvik_utils::json::float_text
