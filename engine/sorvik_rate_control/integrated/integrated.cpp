/*
 * Turns the link's measurements into a byte budget, at most once per 5 ms. A pass copies the
 * shared quality record under its lock, lets the Kalman filter's machine decide, and then has
 * either the link guard or the plain cap and floor rule derive the new budget from the previous
 * one. Send fill and loss share are set between passes and read by the next one. The budget is
 * kept as a double and only rounded when handed out.
 */
#include "sorvik_rate_control/integrated/integrated.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvik_net/metrics.h"
#include "sorvik_utils/log.h"

namespace sorvik_rate_control::integrated {
namespace {

constexpr std::string_view kTarget = "sorvik_rate_control::integrated";
constexpr auto kDecisionSpacing = std::chrono::nanoseconds(5'000'000);
constexpr double kIncreaseCap = 104'857'600;
constexpr double kDecreaseFloor = 102'400;

// Runs inside the constructor's initializer list, so the Wi-Fi lookup happens once per rate
// control and the chosen class is logged before its machine starts.
kalman::KalmanFilter configured(ResolvedAdapterType adapter_type, std::optional<double> initial_throughput,
                                const RateControlOptions& options) {
  const InterfaceType interface_type = InterfaceType::from(adapter_type, options.wifi);
  sorvik_utils::log::info(kTarget, "Integrated Rate Control configured with {}", interface_type.to_string());
  return kalman::KalmanFilter(interface_type, initial_throughput, options.machines);
}

}  // namespace

// The cap applies only to an Increase and the floor only to a Decrease. With a current value of
// 8,000,000, an Increase to 200,000,000 gives 104,857,600 and one to 5,000,000 gives 5,000,000; a
// Decrease to 50,000 gives 102,400.
double next_metered_throughput(kalman::ControlDecision decision, double machine_throughput, double current) {
  switch (decision) {
    case kalman::ControlDecision::Decrease: return std::max(machine_throughput, kDecreaseFloor);
    case kalman::ControlDecision::Increase: return std::min(machine_throughput, kIncreaseCap);
    case kalman::ControlDecision::NoChange: break;
  }
  return current;
}

std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;  // also NaN
  // 2^64 is the first double past the range.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // Converting a double outside the integer's range is undefined, so both bounds must be tested
  // before this cast. Here 0.9 becomes 0.
  return static_cast<std::uint64_t>(value);
}

IntegratedRateControl::IntegratedRateControl(ResolvedAdapterType adapter_type,
                                             std::optional<double> initial_throughput, RateControlOptions options)
    : kalman_(configured(adapter_type, initial_throughput, options)),
      metered_throughput_(kalman_.initial_throughput()),
      clock_(std::move(options.clock)) {
  // Only the throughput threshold is taken from the parameters, 51,200 for a wired link and 15,360
  // for Wi-Fi, so the default initial throughput filled in by this call has no effect.
  if (options.link_guard) guard_.emplace(kalman_.interface_type().parameters().throughput_threshold);
}

void IntegratedRateControl::add_send_interval(double sent_bytes, double allowed_bytes) {
  send_fill_.add(sent_bytes, allowed_bytes);
}

std::uint64_t IntegratedRateControl::metered_throughput(const sorvik_net::connectivity::NetworkQualityLock& quality) {
  const Instant now = clock_();
  // Spacing counts from the last decision, not the last call: calls at 0, 3 and 6 ms decide at 0
  // and 6. The early return hands the machine no measurement and leaves the record unread.
  if (last_update_ && now - *last_update_ < kDecisionSpacing) return saturating_u64(metered_throughput_);

  double smoothed_rtt, raw_rtt, smoothed_throughput, raw_throughput;
  // Stays true when the record carries no update time, so such a round trip is treated as new.
  bool fresh_rtt = true;
  // Copied out under the lock so that its own calls further down run after the lock is released.
  sorvik_net::connectivity::SharedSendBacklog backlog;
  {
    const auto record = quality->read();
    smoothed_rtt = record->rtt;
    raw_rtt = record->last_rtt;
    smoothed_throughput = record->throughput_avg;
    raw_throughput = record->last_throughput;
    backlog = record->send_backlog;
    if (record->rtt_updated_instant) {
      // The first timestamp seen differs from the empty optional and so counts as fresh. A later
      // pass that finds the same timestamp passes false to the guard.
      fresh_rtt = record->rtt_updated_instant != last_rtt_update_;
      last_rtt_update_ = record->rtt_updated_instant;
    }
  }
  // Must come before the machine's throughput is read below, since this call is what refreshes it.
  const kalman::ControlDecision decision =
      kalman_.control_decision_for_state(smoothed_rtt, raw_rtt, smoothed_throughput, raw_throughput);
  const double previous = metered_throughput_;
  std::optional<link_guard::BacklogSample> latest;
  if (const auto sample = backlog ? backlog->latest() : std::nullopt) latest = {sample->at, sample->written, sample->waiting};
  // Gives nothing until the samples span long enough to yield a rate. The current time is passed
  // so that a link whose last sample is too old reports a written rate of 0.
  const auto local = backlog ? backlog_.read(latest, now) : std::nullopt;
  auto delivery_rates = backlog ? backlog->take_delivery_rates() : std::vector<double>{};
  if (guard_) {
    // The loss share is not cleared after use, so later decisions see the same value until the
    // caller sets another.
    metered_throughput_ =
        guard_->next(decision, previous,
                     LinkSample{raw_rtt, raw_throughput, previous, loss_share_, fresh_rtt, local, backlog != nullptr,
                                send_fill_.share(), std::move(delivery_rates)},
                     now);
  } else {
    metered_throughput_ = next_metered_throughput(decision, kalman_.state_machine_throughput(), previous);
  }

  namespace metrics = sorvik_net::metrics;
  metrics::set_gauge("rate_control.previous_metered_throughput", previous);
  metrics::set_gauge("rate_control.metered_throughput", metered_throughput_);
  metrics::set_gauge("rate_control.smoothed_rtt", smoothed_rtt);
  metrics::set_gauge("rate_control.raw_rtt", raw_rtt);
  metrics::set_gauge("rate_control.raw_throughput", raw_throughput);
  metrics::set_gauge("rate_control.smoothed_throughput", smoothed_throughput);
  metrics::set_gauge("rate_control.decision", static_cast<double>(static_cast<std::uint8_t>(decision)));
  // A signal without a value in this pass sets no gauge, rather than reporting a misleading zero.
  if (local) {
    metrics::set_gauge("rate_control.local_backlog", local->waiting);
    metrics::set_gauge("rate_control.local_written_rate", local->written_rate);
    if (const auto rate = guard_ ? guard_->link_rate() : std::nullopt) metrics::set_gauge("rate_control.link_rate", *rate);
  }
  if (const auto fill = send_fill_.share()) metrics::set_gauge("rate_control.send_fill", *fill);
  if (const auto bound = guard_ ? guard_->start_bound() : std::nullopt) metrics::set_gauge("rate_control.start_bound", *bound);
  if (const auto level = guard_ ? guard_->found_level() : std::nullopt) {
    metrics::set_gauge("rate_control.found_level", *level);
  }
  // Stores the time read at the start of the pass, so the time spent deciding counts toward the 5
  // ms.
  last_update_ = now;
  return saturating_u64(metered_throughput_);
}

}  // namespace sorvik_rate_control::integrated
