// The decimal texts of stored floats: the shortest digits that read back to the same value, placed
// by fixed thresholds (plain notation for moderate exponents, "e" notation otherwise).
#pragma once

#include <string>

namespace sorvik_utils::json::float_text {

// Appends the text of a finite 32-bit float (1.0, 12.5, 0.000001, 1e13, 1.5e-7).
void append_f32(std::string& out, float value);

// Appends the text of a finite 64-bit float (1.0, 0.0001, 1e-5, 1e16).
void append_f64(std::string& out, double value);

std::string f32(float value);
std::string f64(double value);

}  // namespace sorvik_utils::json::float_text
