// The integrated rate control: the owner of one rate state machine for a session's link, feeding it
// the raw round-trip time and throughput of the shared NetworkQuality record and keeping the
// metered throughput (bytes per second) the network meter uses as the encoder's byte budget, capped
// at 100 MiB/s on an increase and floored at 100 KiB/s on a decrease. Belongs to the meter's thread;
// it takes the record's read lock only to copy four values and the stream link's backlog. Each
// decision sets seven "rate_control." gauges through the installed metrics recorder, two more
// (local_backlog, local_written_rate) once a stream link's backlog is measured, link_rate once
// the link's rate is, send_fill once the meter reports one, start_bound while the kernel's estimates
// bound a stream link's start and found_level once a queue found it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_rate_control/integrated/interface_type.h"
#include "sorvik_rate_control/integrated/kalman.h"
#include "sorvik_rate_control/integrated/link_guard.h"
#include "sorvik_rate_control/link_guard/backlog_window.h"
#include "sorvik_rate_control/link_guard/send_fill.h"

namespace sorvik_rate_control::integrated {

using Instant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<Instant()>;

struct RateControlOptions {
  WifiLookup wifi = system_wifi_lookup();
  sorvik_state_machine::MachineFactory machines = sorvik_state_machine::threaded_machines();
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  // The machine's moves applied to the budget the link carries, with queueing, loss and a link
  // that carried all it was given as signals of their own (link_guard.h). Off: the machine's value
  // alone, taken on an Increase or a Decrease.
  bool link_guard = true;
};

// The engine-side value after a decision: an Increase takes the machine's value up to the cap (and
// may lower the current one), a Decrease takes it down to the floor, NoChange keeps the current one.
double next_metered_throughput(kalman::ControlDecision decision, double machine_throughput, double current);
// Rounds toward zero and saturates; negative and NaN give 0.
std::uint64_t saturating_u64(double value);

class IntegratedRateControl {
 public:
  // Logs the interface type, creates the machine with the given initial throughput (else the
  // interface's default) and starts it.
  IntegratedRateControl(ResolvedAdapterType adapter_type, std::optional<double> initial_throughput,
                        RateControlOptions options = {});

  // The current metered throughput, after a decision when none was made in the last 5 ms.
  std::uint64_t metered_throughput(const sorvik_net::connectivity::NetworkQualityLock& quality);

  const kalman::KalmanFilter& kalman() const { return kalman_; }
  kalman::KalmanFilter& kalman() { return kalman_; }
  std::optional<Instant> last_update() const { return last_update_; }
  double current_metered_throughput() const { return metered_throughput_; }
  // The share of what was sent since the last call that was lost or sent again (0..1); read by the
  // next decision.
  void set_loss_share(double share) { loss_share_ = share; }
  // The bytes the sender sent over its last interval and the bytes the budget allowed over that
  // interval's length. The next decisions read the share used, smoothed over a few intervals (a
  // round trip's measurement spans several; link_guard/send_fill.h).
  void add_send_interval(double sent_bytes, double allowed_bytes);
  // The link's own signals, when the guard is on.
  const std::optional<LinkGuard>& guard() const { return guard_; }

 private:
  kalman::KalmanFilter kalman_;
  std::optional<Instant> last_update_;
  // When the echo the last decision read was taken; a decision that finds the same one has no new
  // round trip to judge.
  std::optional<sorvik_net::connectivity::Instant> last_rtt_update_;
  double metered_throughput_;
  MonotonicClock clock_;
  std::optional<LinkGuard> guard_;
  link_guard::BacklogWindow backlog_;
  double loss_share_ = 0;
  link_guard::SendFill send_fill_;
};

}  // namespace sorvik_rate_control::integrated
