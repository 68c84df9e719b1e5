// One start-to-stop run of the decision loop: the run's working state and the pass that runs once
// per decision interval. It belongs to the decision thread, or to a test driving passes by hand.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "sorvik/rate_state_machine.h"
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

namespace sorvik_rate_control::rate_state_machine {

// [throughput estimate, throughput rate, latency estimate, latency rate].
using FilterState = std::array<double, 4>;

// What the pass sleeps after a pass that began at `start`: the interval less the time taken at
// microsecond resolution, truncated to whole microseconds; zero once the interval is used up.
std::chrono::microseconds restOfInterval(double decisionIntervalMs, Instant start, Instant now);

class DecisionRun {
 public:
  // Fresh working state, with the machine's two thresholds copied.
  explicit DecisionRun(SorvikStateMachine& machine);

  // One pass on the machine's clock: none when the machine was asked to stop; otherwise, having
  // decided on the latest measurement if it is new, the rest of the interval to sleep.
  std::optional<std::chrono::microseconds> pass();
  // The sequence number of the measurement last decided on (0 before any).
  std::uint64_t lastProcessedSequence() const { return lastProcessedSequence_; }

  // The steps of a pass.
  // M := a share of the cold-start ceiling, at most six steps per run and seven attempts per
  // machine, 30 sequence numbers apart, while the measured throughput reaches 95 % of M.
  void attemptColdStart(std::uint64_t sequence, double measuredThroughput, double& meteredThroughput);
  // The filter's prediction before the measurement is applied; then the filter takes it in.
  FilterState applyKalmanFiltering(double measuredThroughput, double measuredLatency);
  // The deviation of the predicted latency from the lowest latency of the run.
  double latencyDeviation(double predictedLatency, double measuredLatency);
  // The drift decrease of M for a deviation (tiers 0.01, 0.1, 0.318, inclusive), or none.
  static std::optional<double> latencyIsDrifting(double deviation, double meteredThroughput);
  bool networkIsImproving(const FilterState& predicted);
  bool shouldIncreaseBandwidth() const;
  bool networkIsDegrading(const FilterState& predicted);
  bool shouldDecreaseBandwidth() const;
  // Publishes max(102,400, M + delta) with the sequence and the state.
  void saveCurrentState(std::uint64_t sequence, double meteredThroughput, double delta, sorvikControlState_t state);

 private:
  struct Decision {
    double delta;
    sorvikControlState_t state;
  };
  void decideOn(std::uint64_t sequence, double measuredThroughput, double measuredLatency, double meteredThroughput);
  Decision decide(const FilterState& predicted, double deviation, double meteredThroughput);

  SorvikStateMachine& machine_;
  double throughputThreshold_;
  double latencyThreshold_;
  std::uint64_t coldStartStep_ = 1;
  std::uint64_t lastColdStartSequence_ = 0;
  std::uint64_t lastProcessedSequence_ = 0;
  double lowestLatency_ = std::numeric_limits<double>::infinity();
  double deviationSumOfSquares_ = 0;
  std::uint64_t deviationSamples_ = 0;
  double latencyImprovementSum_ = 0;
  double throughputImprovementSum_ = 0;
  double latencyDegradationSum_ = 0;
  double throughputDegradationSum_ = 0;
  double priorThroughput_ = 0;
  double priorLatency_ = 0;
  sorvikControlState_t priorState_ = NoChange;
  FilterState measurement_{};
  FilterState control_{};
  FilterState predicted_{};
};

}  // namespace sorvik_rate_control::rate_state_machine
