// Where the integrated rate control takes the byte budget on a simulated link, in link time: the
// meter asks for the metered throughput every 1/60 s and the machine passes every 5 ms, both on one
// simulated clock, so minutes of link time run in milliseconds.
//
// The link: capacity C, loss share p, a 4 ms base round-trip time and a bottleneck queue in front
// of C. Each interval the sender puts the budget M into the queue, the link drains C from it, and
// the queue's wait (queue / C) adds to the round-trip time; the queue holds at most 250 ms of C
// (the rest is dropped). The pulse reports delivered = min(M, C)·(1 − p) and the round-trip time
// as the raw values, and their running averages (1/8 weight) as the smoothed ones.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_rate_control/integrated/integrated.h"
#include "sorvik_rate_control/integrated/stepped.h"
#include "sorvik_utils/log.h"

namespace {

using namespace sorvik_rate_control;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::ResolvedAdapterType;

constexpr double kMB = 1'000'000;
constexpr double kBaseRtt = 0.004;
constexpr double kQueueLimitSeconds = 0.25;
constexpr double kSmoothing = 1.0 / 8;
constexpr std::int64_t kPassNs = 5'000'000;

struct Reading {
  double metered;
  double rtt;
};

class SimulatedLink {
 public:
  SimulatedLink(ResolvedAdapterType type, double capacity, double loss)
      : capacity_(capacity),
        loss_(loss),
        machines_([this] { return integrated::Instant(std::chrono::nanoseconds(now_ns_)); }),
        quality_(NetworkQuality::default_network_quality_lock(type)),
        control_(type, std::nullopt,
                 integrated::RateControlOptions{
                     [] { return std::optional<integrated::WifiInterface>{}; }, machines_.factory(),
                     [this] { return integrated::Instant(std::chrono::nanoseconds(now_ns_)); }}) {}

  void set_capacity(double capacity) { capacity_ = capacity; }

  // Runs `intervals` meter intervals and reads the budget and the round-trip time at the end.
  Reading run(std::uint64_t intervals) {
    for (std::uint64_t i = 0; i < intervals; ++i) {
      ++interval_;
      const std::int64_t meter_at = static_cast<std::int64_t>(interval_) * 1'000'000'000 / 60;
      while (next_pass_ns_ <= meter_at) {
        now_ns_ = next_pass_ns_;
        machines_.pass();
        next_pass_ns_ += kPassNs;
      }
      now_ns_ = meter_at;
      carry_one_interval();
      budget_ = static_cast<double>(control_.metered_throughput(quality_));
    }
    return {budget_, rtt_};
  }

 private:
  void carry_one_interval() {
    const double dt = 1.0 / 60;
    queue_ += budget_ * dt;
    queue_ -= std::min(queue_, capacity_ * dt);
    queue_ = std::min(queue_, capacity_ * kQueueLimitSeconds);
    rtt_ = kBaseRtt + queue_ / capacity_;
    const double delivered = std::min(budget_, capacity_) * (1 - loss_);
    auto q = quality_->write();
    q->last_rtt = rtt_;
    q->rtt += kSmoothing * (rtt_ - q->rtt);
    q->last_throughput = delivered;
    q->throughput_avg += kSmoothing * (delivered - q->throughput_avg);
  }

  double capacity_;
  double loss_;
  std::int64_t now_ns_ = 0;
  std::int64_t next_pass_ns_ = kPassNs;
  std::uint64_t interval_ = 0;
  double queue_ = 0;
  double rtt_ = kBaseRtt;
  sorvik_state_machine::SteppedMachines machines_;
  sorvik_net::connectivity::NetworkQualityLock quality_;
  integrated::IntegratedRateControl control_;
  double budget_ = control_.current_metered_throughput();
};

struct Row {
  std::string link;
  Reading early, late;
  double target;
};

void print(const std::vector<Row>& rows) {
  std::printf("%-34s %14s %14s %8s %14s %8s %10s\n", "link (interface, C, p)", "target C(1-p)", "reached N=600",
              "ratio", "reached N=3600", "ratio", "RTT N=3600");
  for (const Row& r : rows) {
    std::printf("%-34s %14.0f %14.0f %8.3f %14.0f %8.3f %8.1fms\n", r.link.c_str(), r.target, r.early.metered,
                r.early.metered / r.target, r.late.metered, r.late.metered / r.target, r.late.rtt * 1000);
  }
}

Row steady(const char* name, ResolvedAdapterType type, double capacity, double loss) {
  SimulatedLink link(type, capacity, loss);
  const Reading early = link.run(600);
  const Reading late = link.run(3600 - 600);
  return {name, early, late, capacity * (1 - loss)};
}

Row drop(const char* name, double before, double after) {
  SimulatedLink link(ResolvedAdapterType::WiFi, before, 0);
  link.run(3600);
  link.set_capacity(after);
  const Reading early = link.run(600);
  const Reading late = link.run(3600 - 600);
  return {name, early, late, after};
}

}  // namespace

int main() {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn);
  std::printf("Metered throughput (bytes per second) reached after N meter intervals of 1/60 s; 1 MB = 10^6 bytes.\n");
  std::printf("The drop row counts N from the drop, after 3600 intervals at 10 MB/s.\n\n");
  print({
      steady("Wired, 50 MB/s, 0 %", ResolvedAdapterType::Ethernet, 50 * kMB, 0),
      steady("Wifi(12500000.0), 2 MB/s, 1 %", ResolvedAdapterType::WiFi, 2 * kMB, 0.01),
      steady("Wifi(12500000.0), 10 MB/s, 0 %", ResolvedAdapterType::WiFi, 10 * kMB, 0),
      steady("Wifi(12500000.0), 10 MB/s, 5 %", ResolvedAdapterType::WiFi, 10 * kMB, 0.05),
      drop("Wifi(12500000.0), 10 -> 2 MB/s, 0 %", 10 * kMB, 2 * kMB),
  });
  return 0;
}
