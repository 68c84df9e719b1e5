#include "sorvik_rate_control/rate_state_machine/statistics.h"

#include <array>
#include <iostream>

#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

constexpr std::array<double, 10> kSelfTestValues = {1.35, 1.88, 2.41, 2.94, 3.47, 4.00, 4.53, 5.06, 5.59, 6.12};
constexpr double kSelfTestMean = 3.735;

// Deviations are taken from the mean that already includes the new value.
void accumulate(RunningVariance& r, double value, std::uint64_t count) {
  r.sum += value;
  const double deviation = value - r.sum / static_cast<double>(count);
  r.sumOfSquaredDeviations += deviation * deviation;
  r.variance = count < 2 ? 0 : r.sumOfSquaredDeviations / static_cast<double>(count - 1);
}

}  // namespace

double online_mean(double x, std::uint64_t n, double& runningSum) {
  runningSum += x;
  return runningSum / static_cast<double>(n);
}

double online_variance(double mean, double x, std::uint64_t n, double& runningSumOfSquares) {
  runningSumOfSquares += (x - mean) * (x - mean);
  return n < 2 ? 0 : runningSumOfSquares / static_cast<double>(n - 1);
}

bool test_online_mean(bool run) {
  if (!run) return true;
  std::cout << "test_online_mean(): Now performing self test" << std::endl;
  double sum = 0;
  double mean = 0;
  for (std::uint64_t i = 0; i < kSelfTestValues.size(); ++i) {
    mean = online_mean(kSelfTestValues[i], i + 1, sum);
    std::cout << "test_online_mean(): " << mean << std::endl;
  }
  const bool passed = static_cast<long long>(mean) == 3;
  std::cout << (passed ? "test_online_mean(): TEST PASSED" : "test_online_mean(): TEST FAILED") << std::endl;
  return passed;
}

bool test_online_variance(bool run) {
  if (!run) return true;
  std::cout << "test_online_variance(): Now performing self test" << std::endl;
  double sumOfSquares = 0;
  double variance = 0;
  for (std::uint64_t i = 0; i < kSelfTestValues.size(); ++i) {
    variance = online_variance(kSelfTestMean, kSelfTestValues[i], i + 1, sumOfSquares);
    std::cout << "test_online_variance(): " << variance << std::endl;
  }
  const bool passed = static_cast<long long>(variance) == 2;
  std::cout << (passed ? "test_online_variance(): TEST PASSED" : "test_online_variance(): TEST FAILED")
            << std::endl;
  return passed;
}

void SorvikStateMachine::estimateMeasurmentNoise(double a, double b, double c, double d,
                                                 MeasurmentNoiseEstimate& estimate) {
  estimate.count += 1;
  accumulate(estimate.second, b, estimate.count);
  accumulate(estimate.fourth, d, estimate.count);
  accumulate(estimate.first, a, estimate.count);
  accumulate(estimate.third, c, estimate.count);
}

}  // namespace sorvik_rate_control::rate_state_machine
