// Machines driven by hand on an injected clock, stdout capture and golden fixtures for the rate
// state machine's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "sorvik_rate_control/rate_state_machine/decision_run.h"
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

// Found by argument-dependent lookup, so global like the record.
inline bool operator==(const SorvikStateInfo& a, const SorvikStateInfo& b) {
  return a.sequence == b.sequence && a.meteredThroughput == b.meteredThroughput && a.state == b.state;
}
inline std::ostream& operator<<(std::ostream& out, const SorvikStateInfo& s) {
  return out << "{" << s.sequence << ", " << s.meteredThroughput << ", " << static_cast<int>(s.state) << "}";
}

namespace sorvik_rate_control::rate_state_machine::testing {

constexpr double kFloor = 102'400;

// The five constructor arguments.
struct Params {
  double decisionIntervalMs;
  double initialThroughput;
  double throughputThreshold;
  double latencyThreshold;
  double coldStartCeiling;
};
constexpr Params kWifi{5, 1'024'000, 15'360, 0.0035, 12'500'000};
constexpr Params kWired{5, 26'214'400, 51'200, 0.0035, 0};

// Each reading returns the current time, then moves it on by `step`: a pass reads it twice, so a
// pass takes `step`.
struct FakeClock {
  Instant now{};
  std::chrono::nanoseconds step{0};
  Clock clock() {
    return [this] {
      const Instant t = now;
      now += step;
      return t;
    };
  }
};

// A spawn that starts no thread: the test runs the passes.
inline SpawnLoop noThread() {
  return [](std::function<void()>) { return sorvik_utils::thread::JoinHandle<void>(); };
}

// A started machine whose passes the test runs by hand, one DecisionRun per start.
class DrivenMachine {
 public:
  explicit DrivenMachine(Params p)
      : machine_(p.decisionIntervalMs, p.initialThroughput, p.throughputThreshold, p.latencyThreshold,
                 p.coldStartCeiling, Options{LockFailures::Print, time.clock(), noThread()}) {
    start();
  }

  SorvikStateMachine& machine() { return machine_; }
  DecisionRun& run() { return *run_; }

  std::optional<std::chrono::microseconds> pass() { return run_->pass(); }
  // One measurement, then one pass.
  SorvikStateInfo feed(std::uint64_t sequence, double throughput, double latency) {
    machine_.updateMeasurement(sequence, throughput, latency);
    pass();
    return state();
  }
  SorvikStateInfo state() {
    SorvikStateInfo info{};
    machine_.getState(&info);
    return info;
  }
  void start() {
    machine_.start();
    run_.emplace(machine_);
  }
  void stop() { machine_.stop(); }
  void restart() {
    stop();
    start();
  }

  FakeClock time;

 private:
  SorvikStateMachine machine_;
  std::optional<DecisionRun> run_;
};

// Everything written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(previous_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

inline std::string fixture(const std::string& name) {
  const char* dir = std::getenv("SORVIK_RATE_CONTROL_FIXTURES");
  EXPECT_NE(dir, nullptr) << "SORVIK_RATE_CONTROL_FIXTURES is not set";
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace sorvik_rate_control::rate_state_machine::testing
