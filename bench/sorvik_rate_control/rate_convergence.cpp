// Where the integrated rate control takes the byte budget on the simulated link of
// simulated_link.h, in link time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_rate_control/integrated/integrated.h"
#include "sorvik_rate_control/integrated/stepped.h"
#include "sorvik_rate_control/simulated_link.h"
#include "sorvik_utils/log.h"

namespace {

using namespace sorvik_rate_control;
using namespace bench_rate;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::ResolvedAdapterType;

class SimulatedLink {
 public:
  SimulatedLink(ResolvedAdapterType type, double capacity, double loss)
      : link_(capacity, loss),
        machines_([this] { return integrated::Instant(std::chrono::nanoseconds(now_ns_)); }),
        quality_(NetworkQuality::default_network_quality_lock(type)),
        control_(type, std::nullopt,
                 integrated::RateControlOptions{
                     [] { return std::optional<integrated::WifiInterface>{}; }, machines_.factory(),
                     [this] { return integrated::Instant(std::chrono::nanoseconds(now_ns_)); }}) {}

  void set_capacity(double capacity) { link_.set_capacity(capacity); }
  std::uint64_t findings() const { return control_.guard() ? control_.guard()->findings() : 0; }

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
    return {budget_, link_.rtt()};
  }

 private:
  void carry_one_interval() {
    link_.carry(budget_);
    control_.set_loss_share(link_.loss_share());
    auto q = quality_->write();
    q->last_rtt = link_.rtt();
    q->rtt += kSmoothing * (link_.rtt() - q->rtt);
    q->last_throughput = link_.delivered();
    q->throughput_avg += kSmoothing * (link_.delivered() - q->throughput_avg);
  }

  LinkModel link_;
  std::int64_t now_ns_ = 0;
  std::int64_t next_pass_ns_ = kPassNs;
  std::uint64_t interval_ = 0;
  sorvik_state_machine::SteppedMachines machines_;
  sorvik_net::connectivity::NetworkQualityLock quality_;
  integrated::IntegratedRateControl control_;
  double budget_ = control_.current_metered_throughput();
};

}  // namespace

int main() {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn);
  print_heading();
  print(rows([](double capacity, double loss, bool wired) {
    return std::make_unique<SimulatedLink>(wired ? ResolvedAdapterType::Ethernet : ResolvedAdapterType::WiFi, capacity,
                                           loss);
  }));
  return 0;
}
