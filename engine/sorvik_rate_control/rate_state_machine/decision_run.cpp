/*
 * Turns each new measurement into one budget change. pass() takes a snapshot from the machine and,
 * when its sequence number is new, decideOn() runs it through the cold start, the Kalman filter
 * and the deviation test, then publishes the result to the machine. The improvement and
 * degradation sums carry over from one measurement to the next until a change is decided, so small
 * trends add up to a threshold. The steps share these sums and the prior values, so their order
 * matters.
 */
#include "sorvik_rate_control/rate_state_machine/decision_run.h"

#include <algorithm>
#include <cmath>

namespace sorvik_rate_control::rate_state_machine {
namespace {

// The lowest budget saveCurrentState publishes, whatever the decision took off.
constexpr double kMeteredThroughputFloor = 102'400;
constexpr double kIncreaseStep = 8192;
constexpr double kDecreaseShare = 0.01;
constexpr double kColdStartSaturation = 0.95;
// Counted in measurement sequence numbers, not in time.
constexpr std::uint64_t kColdStartSpacing = 30;
// The step belongs to this run, while the attempts are counted on the machine.
constexpr std::uint64_t kColdStartStepLimit = 7;
constexpr std::uint64_t kColdStartAttemptLimit = 7;

}  // namespace

// An interval of 50 ms with 12.5 ms spent leaves 37,500 microseconds. An overrun gives zero, and
// so does a NaN interval, since the test is written as a negation.
std::chrono::microseconds restOfInterval(double decisionIntervalMs, Instant start, Instant now) {
  using std::chrono::microseconds;
  const double elapsedMs = static_cast<double>(std::chrono::duration_cast<microseconds>(now - start).count()) / 1000;
  const double remainingUs = (decisionIntervalMs - elapsedMs) * 1000;
  if (!(remainingUs > 0)) return microseconds::zero();
  // An interval too long for the clock's range sleeps as long as the clock can say.
  if (remainingUs >= static_cast<double>(microseconds::max().count())) return microseconds::max();
  return microseconds(static_cast<microseconds::rep>(remainingUs));
}

DecisionRun::DecisionRun(SorvikStateMachine& machine)
    : machine_(machine),
      throughputThreshold_(machine.throughputThreshold_),
      latencyThreshold_(machine.latencyThreshold_) {}

// Returns how long to wait before the next pass, or nothing once a stop is requested. An unchanged
// sequence number skips the decision but still yields a wait.
std::optional<std::chrono::microseconds> DecisionRun::pass() {
  if (machine_.stopRequested_) return std::nullopt;
  const Instant start = machine_.options_.clock();
  // Asked again because the stop may be requested while the clock is being read; no decision is
  // published then.
  if (machine_.stopRequested_) return std::nullopt;
  const SorvikStateMachine::Snapshot latest = machine_.snapshot();
  // lastProcessedSequence_ starts at 0, so a measurement numbered 0 is never decided on.
  if (latest.sequence != lastProcessedSequence_) {
    decideOn(latest.sequence, latest.measuredThroughput, latest.measuredLatency, latest.meteredThroughput);
  }
  return restOfInterval(machine_.decisionIntervalMs_, start, machine_.options_.clock());
}

void DecisionRun::decideOn(std::uint64_t sequence, double measuredThroughput, double measuredLatency,
                           double meteredThroughput) {
  // Runs first because it may replace meteredThroughput, here a local copy, and both the decision
  // and the published budget must start from the replaced value.
  attemptColdStart(sequence, measuredThroughput, meteredThroughput);
  const FilterState predicted = applyKalmanFiltering(measuredThroughput, measuredLatency);
  const double deviation = latencyDeviation(predicted[2], measuredLatency);
  const Decision decision = decide(predicted, deviation, meteredThroughput);
  saveCurrentState(sequence, meteredThroughput, decision.delta, decision.state);

  // The evidence is spent once it has caused a change; kept, it would count towards the next one
  // as well.
  if (decision.state != NoChange) {
    latencyImprovementSum_ = throughputImprovementSum_ = latencyDegradationSum_ = throughputDegradationSum_ = 0;
  }
  // The deviation starts over after a drift cut, though lowestLatency_ is kept.
  if (decision.state == DecreaseDrift) {
    deviationSumOfSquares_ = 0;
    deviationSamples_ = 0;
  }
  // Updated last, since the filter's measurement takes its differences against the previous values
  // and shouldIncreaseBandwidth reads the previous state.
  priorThroughput_ = measuredThroughput;
  priorLatency_ = measuredLatency;
  lastProcessedSequence_ = sequence;
  priorState_ = decision.state;
}

// Drift outranks both trends, and improvement outranks degradation. A drift therefore returns
// before the trend sums grow, and an improving sample adds nothing to the degradation sums.
DecisionRun::Decision DecisionRun::decide(const FilterState& predicted, double deviation, double meteredThroughput) {
  if (const auto drift = latencyIsDrifting(deviation, meteredThroughput)) return {*drift, DecreaseDrift};
  if (networkIsImproving(predicted)) {
    return shouldIncreaseBandwidth() ? Decision{kIncreaseStep, Increase} : Decision{0, NoChange};
  }
  if (networkIsDegrading(predicted)) {
    return shouldDecreaseBandwidth() ? Decision{-kDecreaseShare * meteredThroughput, Decrease} : Decision{0, NoChange};
  }
  return {0, NoChange};
}

void DecisionRun::attemptColdStart(std::uint64_t sequence, double measuredThroughput, double& meteredThroughput) {
  const bool saturated = measuredThroughput >= kColdStartSaturation * meteredThroughput;
  if (!saturated || !(machine_.coldStartCeiling_ > 0) || machine_.coldStartAttempts_ >= kColdStartAttemptLimit ||
      sequence - lastColdStartSequence_ < kColdStartSpacing) {
    return;
  }
  // Counted even when the steps are used up, so attempts can run out without changing the budget.
  machine_.coldStartAttempts_ += 1;
  if (coldStartStep_ < kColdStartStepLimit) {
    // Step 3 sets the budget to 0.3 of the ceiling, whether that is above or below the current
    // one.
    meteredThroughput = static_cast<double>(coldStartStep_) * 0.1 * machine_.coldStartCeiling_;
    lastColdStartSequence_ = sequence;
    coldStartStep_ += 1;
  }
}

FilterState DecisionRun::applyKalmanFiltering(double measuredThroughput, double measuredLatency) {
  KalmanFilter& filter = machine_.kalmanFilter_;
  filter.updateTimeStep(measuredLatency);
  // The order fixes the indices read elsewhere: throughput, its change, latency, its change.
  measurement_ = {measuredThroughput, measuredThroughput - priorThroughput_, measuredLatency,
                  measuredLatency - priorLatency_};
  filter.predict(control_);
  // Copied between predict and update, so decisions use the forecast made before this measurement
  // corrects the filter.
  filter.copyStateEstimate(predicted_);
  filter.update(measurement_);
  return predicted_;
}

double DecisionRun::latencyDeviation(double predictedLatency, double measuredLatency) {
  lowestLatency_ = std::min(lowestLatency_, measuredLatency);
  // The samples counted so far are the earlier ones: the variance divides by the count less one.
  const double variance = online_variance(lowestLatency_, predictedLatency, deviationSamples_ + 1, deviationSumOfSquares_);
  deviationSamples_ += 1;
  return std::sqrt(variance);
}

std::optional<double> DecisionRun::latencyIsDrifting(double deviation, double meteredThroughput) {
  if (deviation >= 0.318) return -0.10 * meteredThroughput;
  if (deviation >= 0.1) return -0.02 * meteredThroughput;
  if (deviation >= 0.01) return -0.01 * meteredThroughput;
  return std::nullopt;
}

// Not a plain query: each call adds to a sum, so it must run once per decision. Falling latency is
// tested first and hides whatever the throughput did.
bool DecisionRun::networkIsImproving(const FilterState& predicted) {
  if (predicted[3] < 0) {
    latencyImprovementSum_ += std::abs(predicted[3]);
    return true;
  }
  if (predicted[1] > 0) {
    throughputImprovementSum_ += predicted[1];
    return true;
  }
  return false;
}

// Needs a NoChange before it, so two increases never follow each other directly; a decrease has no
// such condition.
bool DecisionRun::shouldIncreaseBandwidth() const {
  return priorState_ == NoChange &&
         (throughputImprovementSum_ >= throughputThreshold_ || latencyImprovementSum_ >= latencyThreshold_);
}

bool DecisionRun::networkIsDegrading(const FilterState& predicted) {
  if (predicted[3] > 0) {
    latencyDegradationSum_ += predicted[3];
    return true;
  }
  if (predicted[1] < 0) {
    throughputDegradationSum_ += std::abs(predicted[1]);
    return true;
  }
  return false;
}

bool DecisionRun::shouldDecreaseBandwidth() const {
  return latencyDegradationSum_ >= latencyThreshold_ || throughputDegradationSum_ >= throughputThreshold_;
}

void DecisionRun::saveCurrentState(std::uint64_t sequence, double meteredThroughput, double delta,
                                   sorvikControlState_t state) {
  // The floor first, so that a sum that is not a number gives the floor.
  machine_.publish(sequence, std::max(kMeteredThroughputFloor, meteredThroughput + delta), state);
}

}  // namespace sorvik_rate_control::rate_state_machine
