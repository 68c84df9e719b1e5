/*
 * Folds each accepted interval into two decaying sums, whose ratio share() returns on demand.
 */
#include "sorvik_rate_control/link_guard/send_fill.h"

#include <algorithm>
#include <cmath>

namespace sorvik_rate_control::link_guard {

void SendFill::add(double sent_bytes, double allowed_bytes) {
  if (!std::isfinite(sent_bytes) || !std::isfinite(allowed_bytes) || sent_bytes < 0 || !(allowed_bytes > 0)) return;
  // After 50 of 100 bytes and then 100 of 100, the sums are 137.5 and 175, a share of about 0.79.
  sent_sum_ = (1 - kWeight) * sent_sum_ + sent_bytes;
  allowed_sum_ = (1 - kWeight) * allowed_sum_ + allowed_bytes;
}

std::optional<double> SendFill::share() const {
  if (!(allowed_sum_ > 0)) return std::nullopt;
  return std::clamp(sent_sum_ / allowed_sum_, 0.0, 1.0);
}

}  // namespace sorvik_rate_control::link_guard
