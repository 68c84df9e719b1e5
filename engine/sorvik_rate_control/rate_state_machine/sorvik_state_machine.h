// The rate-control decision engine: the owner hands it link measurements, and once per decision
// interval its own thread smooths the latest one through the Kalman filter and moves the metered
// throughput (bytes per second) up or down, publishing it with the decision as a SorvikStateInfo.
//
// Threads: start, stop, updateMeasurement and getState come from the owner's thread. The decision
// loop (mainLoop, one DecisionRun per start) runs on the thread start creates and alone touches the
// Kalman filter while it runs. stop and the destructor join that thread and must not be called
// from it. The measurement and the published result cross under one mutex, held only for copies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "sorvik/rate_state_machine.h"
#include "sorvik_rate_control/rate_state_machine/kalman_filter.h"
#include "sorvik_rate_control/rate_state_machine/lock_failure.h"
#include "sorvik_rate_control/rate_state_machine/statistics.h"
#include "sorvik_utils/thread.h"

namespace sorvik_rate_control::rate_state_machine {

class DecisionRun;

using Instant = std::chrono::steady_clock::time_point;
// The time source of the pass timing.
using Clock = std::function<Instant()>;
// Puts the decision loop on a thread of its own; throws std::system_error when none can be created.
using SpawnLoop = std::function<sorvik_utils::thread::JoinHandle<void>(std::function<void()> loop)>;

struct Options {
  LockFailures lockFailures = LockFailures::Print;
  Clock clock = [] { return std::chrono::steady_clock::now(); };
  // By default a thread named "SorvikStateMachine". Tests keep the loop to drive passes by hand.
  SpawnLoop spawnLoop;
};

class SorvikStateMachine {
 public:
  // Interval 1 ms, initial throughput 512,000, thresholds 10,240 and 0.005, no cold start.
  SorvikStateMachine();
  SorvikStateMachine(double decisionIntervalMs, double initialThroughput, double throughputThreshold,
                     double latencyThreshold, double coldStartCeiling, Options options = {});
  SorvikStateMachine(const SorvikStateMachine&) = delete;
  SorvikStateMachine& operator=(const SorvikStateMachine&) = delete;
  // Stops and joins the decision thread first.
  ~SorvikStateMachine();

  // Starts the decision thread unless running. When no thread can be created, logs one error and
  // leaves the machine as it was.
  void start();
  // Asks the loop to end and joins its thread; the pass in progress completes first.
  void stop();
  bool isRunning() const { return running_; }

  // Keeps only the latest measurement; ignored unless running.
  void updateMeasurement(std::uint64_t sequence, double throughput, double latency);
  // Copies the published result; leaves *stateInfo untouched unless running.
  void getState(SorvikStateInfo* stateInfo);
  void getCurrentParams(std::uint64_t& sequence, double& measuredThroughput, double& measuredLatency,
                        double& meteredThroughput);

  // The body of the decision thread.
  void mainLoop();

  // Diagnostics, called by nothing in the system.
  static void printDebugInfo(std::uint64_t frameNumber, sorvikControlState_t state,
                             const std::map<std::string, double>& values);
  static void estimateMeasurmentNoise(double a, double b, double c, double d, MeasurmentNoiseEstimate& estimate);

 private:
  friend class DecisionRun;

  struct Snapshot {
    std::uint64_t sequence;
    double measuredThroughput;
    double measuredLatency;
    double meteredThroughput;
  };
  Snapshot snapshot();
  void publish(std::uint64_t sequence, double meteredThroughput, sorvikControlState_t state);
  // Blocks until a measurement other than `processed` is held or the loop is to end: an unfed
  // machine's passes would only sleep, so its thread sleeps until fed instead of waking each interval.
  void awaitMeasurementAfter(std::uint64_t processed);

  double decisionIntervalMs_;
  std::atomic<bool> running_ = false;
  std::atomic<bool> stopRequested_ = false;
  double coldStartCeiling_;
  std::uint64_t coldStartAttempts_ = 0;
  SorvikStateInfo stateInfo_;
  std::uint64_t sequence_ = 0;
  double meteredThroughput_;
  double measuredThroughput_ = 0;
  double measuredLatency_ = 0;
  double throughputThreshold_;
  double latencyThreshold_;
  sorvik_utils::thread::JoinHandle<void> thread_;
  std::mutex mutex_;
  std::condition_variable fed_;
  KalmanFilter kalmanFilter_;
  Options options_;
};

}  // namespace sorvik_rate_control::rate_state_machine
