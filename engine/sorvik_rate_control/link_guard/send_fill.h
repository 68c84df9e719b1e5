// The share of the byte budget a sender used lately, as the link guard reads it: the bytes sent
// over each interval against the bytes the budget allowed over that interval's length, as a ratio
// of decaying sums. An interval that waited long for the encoder weighs by its length, where an
// average of each interval's share would count the many short, full ones for more than the time
// they took.
#pragma once

#include <optional>

namespace sorvik_rate_control::link_guard {

class SendFill {
 public:
  // Each interval's weight decays by this share at every later one.
  static constexpr double kWeight = 0.25;

  // Ignores what is not finite, a negative sent count and an interval that allowed nothing.
  void add(double sent_bytes, double allowed_bytes);
  // None until an interval was added; within 0..1.
  std::optional<double> share() const;

 private:
  double sent_sum_ = 0;
  double allowed_sum_ = 0;
};

}  // namespace sorvik_rate_control::link_guard
