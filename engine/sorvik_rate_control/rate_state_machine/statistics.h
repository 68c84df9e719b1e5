// Running statistics of the rate state machine and their self-tests (diagnostics; the decision
// pass uses online_variance for the latency deviation).
#pragma once

#include <cstdint>

namespace sorvik_rate_control::rate_state_machine {

// runningSum += x; the mean of the n values summed so far.
double online_mean(double x, std::uint64_t n, double& runningSum);
// runningSumOfSquares += (x − mean)²; 0 while n < 2, else the sum of squares over n − 1.
double online_variance(double mean, double x, std::uint64_t n, double& runningSumOfSquares);

// With false: true at once. With true: prints the running means of ten values to stdout and
// passes when the last one truncates to 3.
bool test_online_mean(bool run);
// With false: true at once. With true: prints the running variances of the same ten values around
// their known mean and passes when the last one truncates to 2.
bool test_online_variance(bool run);

struct RunningVariance {
  double sum = 0;
  double sumOfSquaredDeviations = 0;
  double variance = 0;
};

// What estimateMeasurmentNoise accumulates, its four inputs kept in the order second, fourth,
// first, third.
struct MeasurmentNoiseEstimate {
  std::uint64_t count = 0;
  RunningVariance second;
  RunningVariance fourth;
  RunningVariance first;
  RunningVariance third;
};

}  // namespace sorvik_rate_control::rate_state_machine
