// The engine's integrated rate control on the simulated link of simulated_link.h (a Drive of the
// table), and the simulated clock with the stepped machines made on it, which other drives share.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_rate_control/integrated/integrated.h"
#include "sorvik_rate_control/integrated/stepped.h"
#include "sorvik_rate_control/simulated_link.h"

namespace bench_rate {

namespace ssm = sorvik_rate_control::sorvik_state_machine;
namespace integrated = sorvik_rate_control::integrated;

// The simulated clock both sides read, and the passes of the machines made on it.
class SimulatedTime {
 public:
  SimulatedTime() : machines_([this] { return instant(); }) {}
  integrated::Instant instant() const { return integrated::Instant(std::chrono::nanoseconds(now_ns_)); }
  double seconds() const { return static_cast<double>(now_ns_) / 1e9; }
  ssm::MachineFactory factory() { return machines_.factory(); }
  // Passes every 5 ms up to the next meter interval, then stands at it.
  void next_interval() {
    ++interval_;
    const std::int64_t meter_at = static_cast<std::int64_t>(interval_) * 1'000'000'000 / 60;
    while (next_pass_ns_ <= meter_at) {
      now_ns_ = next_pass_ns_;
      machines_.pass();
      next_pass_ns_ += kPassNs;
    }
    now_ns_ = meter_at;
  }

 private:
  std::int64_t now_ns_ = 0;
  std::int64_t next_pass_ns_ = kPassNs;
  std::uint64_t interval_ = 0;
  ssm::SteppedMachines machines_;
};

class EngineDrive {
 public:
  EngineDrive(bool wired, double capacity, double loss)
      : link_(capacity, loss),
        quality_(sorvik_net::connectivity::NetworkQuality::default_network_quality_lock(wired ? sorvik_net::connectivity::ResolvedAdapterType::Ethernet
                                                                    : sorvik_net::connectivity::ResolvedAdapterType::WiFi)),
        control_(wired ? sorvik_net::connectivity::ResolvedAdapterType::Ethernet : sorvik_net::connectivity::ResolvedAdapterType::WiFi, std::nullopt,
                 integrated::RateControlOptions{[] { return std::optional<integrated::WifiInterface>{}; },
                                                time_.factory(), [this] { return time_.instant(); }}) {}

  void set_capacity(double capacity) { link_.set_capacity(capacity); }
  std::uint64_t findings() const { return control_.guard() ? control_.guard()->findings() : 0; }
  Reading run(std::uint64_t intervals) {
    for (std::uint64_t i = 0; i < intervals; ++i) {
      time_.next_interval();
      link_.carry(budget_);
      control_.set_loss_share(link_.loss_share());
      {
        auto q = quality_->write();
        q->last_rtt = link_.rtt();
        q->rtt += kSmoothing * (link_.rtt() - q->rtt);
        q->last_throughput = link_.delivered();
        q->throughput_avg += kSmoothing * (link_.delivered() - q->throughput_avg);
      }
      budget_ = static_cast<double>(control_.metered_throughput(quality_));
    }
    return {budget_, link_.rtt()};
  }

 private:
  SimulatedTime time_;
  LinkModel link_;
  sorvik_net::connectivity::NetworkQualityLock quality_;
  integrated::IntegratedRateControl control_;
  double budget_ = control_.current_metered_throughput();
};

}  // namespace bench_rate
