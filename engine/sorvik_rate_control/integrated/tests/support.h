// A link whose rate control runs on stepped machines and a simulated clock, a recorder that keeps
// every gauge in order, Wi-Fi lookups with a fixed answer, and a count of decision threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/metrics.h"
#include "sorvik_rate_control/ffi/handle.h"
#include "sorvik_rate_control/integrated/integrated.h"
#include "sorvik_rate_control/integrated/stepped.h"

namespace sorvik_rate_control::integrated::testing {

using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::NetworkQualityLock;

inline WifiLookup wifi_answer(std::expected<std::optional<WifiInterface>, std::string> answer) {
  return [answer = std::move(answer)] { return answer; };
}
inline WifiLookup no_wifi() { return wifi_answer(std::nullopt); }

// Keeps every gauge set while it is installed.
class RecordingRecorder : public sorvik_net::metrics::GaugeRecorder {
 public:
  void set_gauge(std::string_view name, double value) override {
    std::lock_guard lock(mutex_);
    gauges_.emplace_back(std::string(name), value);
  }
  std::vector<std::pair<std::string, double>> gauges() const {
    std::lock_guard lock(mutex_);
    return gauges_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, double>> gauges_;
};

class InstalledRecorder {
 public:
  InstalledRecorder() : recorder_(std::make_shared<RecordingRecorder>()) {
    sorvik_net::metrics::install_recorder(recorder_);
  }
  ~InstalledRecorder() { sorvik_net::metrics::install_recorder(nullptr); }
  InstalledRecorder(const InstalledRecorder&) = delete;
  InstalledRecorder& operator=(const InstalledRecorder&) = delete;
  std::vector<std::pair<std::string, double>> gauges() const { return recorder_->gauges(); }

 private:
  std::shared_ptr<RecordingRecorder> recorder_;
};

// The rate control of one link on stepped machines: time moves only in wait().
class SteppedLink {
 public:
  SteppedLink() : machines_([this] { return now_; }) {}

  RateControlOptions options(WifiLookup wifi = no_wifi()) {
    // The machine's own decisions, unguarded: the tests of the guard give their own options.
    return RateControlOptions{std::move(wifi), machines_.factory(), [this] { return now_; }, false};
  }
  // Moves the clock on in 5 ms decision passes.
  void wait(std::chrono::milliseconds span) {
    for (auto left = span; left >= kPass; left -= kPass) {
      now_ += kPass;
      machines_.pass();
    }
  }
  // Moves the clock without a decision pass.
  void nudge(std::chrono::nanoseconds span) { now_ += span; }
  void set(double rtt, double last_rtt, double throughput_avg, double last_throughput) {
    auto q = quality->write();
    q->rtt = rtt;
    q->last_rtt = last_rtt;
    q->throughput_avg = throughput_avg;
    q->last_throughput = last_throughput;
  }

  NetworkQualityLock quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  static constexpr std::chrono::milliseconds kPass{5};

 private:
  Instant now_{};
  sorvik_state_machine::SteppedMachines machines_;
};

// The machine behind an owner, to read what it was handed.
inline rate_state_machine::SorvikStateMachine& machine_of(const kalman::KalmanFilter& k) {
  return *k.state_machine().handle()->machine;
}

}  // namespace sorvik_rate_control::integrated::testing
