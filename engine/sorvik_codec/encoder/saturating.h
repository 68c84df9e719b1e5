// Float to unsigned 64-bit as the scheduler and estimator need it: truncated towards zero, NaN and
// negatives 0, anything from 2^64 up the largest value.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace sorvik_codec::encoder {

inline std::uint64_t saturating_u64(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace sorvik_codec::encoder
