// Text forms of floating-point numbers built from their shortest round-trip digits (the fewest
// digits that read back to the same value). The stored-value and debug forms differ only in where
// they switch to exponent notation, so both are written by append_shortest.
#pragma once

#include <climits>
#include <string>

namespace sorvik_utils::float_text {

// Appends a finite value's shortest digits. The decimal point's place p counts from the first
// digit (p = 1 for 1.5, 0 for 0.15, -1 for 0.015). Written plain ("1500.0", "0.015") while
// min_plain_place <= p <= max_plain_place, else as "1.5e3" / "1.5e-7". Zero is "0.0" or "-0.0".
void append_shortest(std::string& out, float value, int max_plain_place, int min_plain_place);
void append_shortest(std::string& out, double value, int max_plain_place, int min_plain_place);

// The debug form of the geometry types: plain decimal with ".0" on integral values ("1.0", "0.1",
// "-0.0", "1000000000000000.0"), exponent form ("1e16", "1.5e-5") from 1e16 up and below 1e-4;
// "NaN", "inf", "-inf".
std::string debug_f32(float value);

// Plain decimal, never an exponent, with ".0" on integral values ("1.0", "1e300" written out).
std::string plain_f64(double value);

}  // namespace sorvik_utils::float_text
