/*
 * Keeps means and variances up to date one value at a time, without storing the values. The
 * running sums belong to the caller, who passes the same one on every call with a count that
 * includes the new value. The self-tests drive the two online functions through a shared harness
 * that prints each step.
 */
#include "sorvik_rate_control/rate_state_machine/statistics.h"

#include <array>
#include <iostream>
#include <string>
#include <string_view>

#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

constexpr std::array<double, 10> kSelfTestValues = {1.35, 1.88, 2.41, 2.94, 3.47, 4.00, 4.53, 5.06, 5.59, 6.12};
// The ten values sum to 37.35, which gives this mean.
constexpr double kSelfTestMean = 3.735;

// Deviations are taken from the mean that already includes the new value.
void accumulate(RunningVariance& r, double value, std::uint64_t count) {
  r.sum += value;
  const double deviation = value - r.sum / static_cast<double>(count);
  r.sumOfSquaredDeviations += deviation * deviation;
  // The guard avoids dividing by zero at the first value.
  r.variance = count < 2 ? 0 : r.sumOfSquaredDeviations / static_cast<double>(count - 1);
}

// Prints the self-test's header, its running value after each of the ten values and its verdict:
// passed when the last value truncates to `expected`.
template <typename Next>
bool selfTest(std::string_view name, Next next, long long expected) {
  const std::string prefix = std::string(name) + "(): ";
  std::cout << prefix << "Now performing self test" << std::endl;
  double last = 0;
  for (std::uint64_t i = 0; i < kSelfTestValues.size(); ++i) {
    // Counts start at 1, since the functions expect n to include the value being added.
    last = next(kSelfTestValues[i], i + 1);
    std::cout << prefix << last << std::endl;
  }
  const bool passed = static_cast<long long>(last) == expected;
  std::cout << prefix << (passed ? "TEST PASSED" : "TEST FAILED") << std::endl;
  return passed;
}

}  // namespace

double online_mean(double x, std::uint64_t n, double& runningSum) {
  runningSum += x;
  // n must be at least 1. Values 2 and 4 give 2, then 6 / 2 = 3.
  return runningSum / static_cast<double>(n);
}

// The mean is fixed by the caller, not derived here: around mean 2, the values 1 and 3 add 1 each,
// giving 2 / (2 - 1) = 2.
double online_variance(double mean, double x, std::uint64_t n, double& runningSumOfSquares) {
  runningSumOfSquares += (x - mean) * (x - mean);
  return n < 2 ? 0 : runningSumOfSquares / static_cast<double>(n - 1);
}

bool test_online_mean(bool run) {
  if (!run) return true;
  double sum = 0;
  // The last mean is 3.735, which truncates to 3.
  return selfTest("test_online_mean", [&](double x, std::uint64_t n) { return online_mean(x, n, sum); }, 3);
}

bool test_online_variance(bool run) {
  if (!run) return true;
  double sumOfSquares = 0;
  // The squares sum to about 23.17; divided by 9 that is about 2.57, which truncates to 2.
  return selfTest(
      "test_online_variance",
      [&](double x, std::uint64_t n) { return online_variance(kSelfTestMean, x, n, sumOfSquares); }, 2);
}

void SorvikStateMachine::estimateMeasurmentNoise(double a, double b, double c, double d,
                                                 MeasurmentNoiseEstimate& estimate) {
  // Raised first, because all four accumulations divide by the count including this sample.
  estimate.count += 1;
  accumulate(estimate.second, b, estimate.count);
  accumulate(estimate.fourth, d, estimate.count);
  accumulate(estimate.first, a, estimate.count);
  accumulate(estimate.third, c, estimate.count);
}

}  // namespace sorvik_rate_control::rate_state_machine
