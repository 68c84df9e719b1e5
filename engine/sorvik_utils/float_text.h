// Text forms of floating-point numbers built from their shortest round-trip digits (the fewest
// digits that read back to the same value).
#pragma once

#include <string>

namespace sorvik_utils::float_text {

// The debug form of the geometry types: plain decimal with ".0" on integral values ("1.0", "0.1",
// "-0.0", "1000000000000000.0"), exponent form ("1e16", "1.5e-5") from 1e16 up and below 1e-4;
// "NaN", "inf", "-inf".
std::string debug_f32(float value);

// Plain decimal, never an exponent, with ".0" on integral values ("1.0", "1e300" written out).
std::string plain_f64(double value);

}  // namespace sorvik_utils::float_text
