// Where the application's rate control (its Kalman filter, mode 0) takes the byte budget on the
// simulated links of bench_rate_convergence (sorvik_rate_control/simulated_link.h), printed in one
// run beside the engine's integrated rate control on the same links: the same table for each.
// Both drive stepped machines on one simulated clock; the application's is asked once a meter
// interval with the link's smoothed and last figures, as its meter asks after each message, and
// is told the interval's loss share as its meter tells it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/libs/Codec/RateControl/KalmanFilter/qx_kalman_filter.h"
#include "app/libs/Codec/RateControl/qx_rate_control.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/property_list.h"
#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_rate_control/integrated/integrated.h"
#include "sorvik_rate_control/integrated/stepped.h"
#include "sorvik_rate_control/simulated_link.h"
#include "sorvik_utils/log.h"

namespace {

using namespace bench_rate;
namespace rc = app::codec::rate_control;
namespace ssm = sorvik_rate_control::sorvik_state_machine;
namespace integrated = sorvik_rate_control::integrated;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::ResolvedAdapterType;

// A stepped engine machine behind the application's view of one.
class SteppedAppMachine final : public rc::QXRateStateMachine {
 public:
  explicit SteppedAppMachine(ssm::SorvikStateMachine machine) : machine_(std::move(machine)) { machine_.start(); }
  bool isRunning() override { return machine_.is_running(); }
  void updateMeasurement(std::uint64_t sequence, double throughput, double rtt) override {
    machine_.update_measurement(sequence, throughput, rtt);
  }
  void getState(SorvikStateInfo& state) override {
    if (machine_.is_running()) state = machine_.state();
  }

 private:
  ssm::SorvikStateMachine machine_;
};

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

class AppDrive {
 public:
  AppDrive(bool wired, double capacity, double loss) : link_(capacity, loss) {
    rc::QXRateControlEnvironment environment;
    environment.clock = [this] { return time_.seconds(); };
    environment.log = [](rc::QXLogLevel, std::string_view, int, const std::string&) {};
    const ssm::MachineFactory machines = time_.factory();
    environment.machineFactory = [machines](double period, double initial, double change, double rtt, double cold) {
      return std::make_unique<SteppedAppMachine>(machines(ssm::Parameters{period, initial, change, rtt, cold}));
    };
    control_ = rc::QXRateControl::create(std::move(environment));
    control_->setMaxThroughput(100 * 1024 * 1024);
    control_->setRateControlMode(0);
    if (wired) {
      const platform::foundation::Notification note{
          "", platform::foundation::PlistDictionary{{"isWiredInterface", platform::foundation::PlistValue(true)}}};
      control_->primaryInterfaceChange(&note);
    }
    budget_ = control_->meteredThroughput();
  }

  void set_capacity(double capacity) { link_.set_capacity(capacity); }
  std::uint64_t findings() const {
    const auto filter = std::dynamic_pointer_cast<rc::QXKalmanFilter>(control_->algorithm());
    return filter ? filter->linkFindings() : 0;
  }
  Reading run(std::uint64_t intervals) {
    for (std::uint64_t i = 0; i < intervals; ++i) {
      time_.next_interval();
      link_.carry(budget_);
      control_->setLossShare(link_.loss_share());
      budget_ = control_->controlDecision(link_.smoothed_rtt(), link_.rtt(), link_.smoothed_delivered(), link_.delivered());
    }
    return {budget_, link_.rtt()};
  }

 private:
  SimulatedTime time_;
  LinkModel link_;
  std::shared_ptr<rc::QXRateControl> control_;
  double budget_ = 0;
};

class EngineDrive {
 public:
  EngineDrive(bool wired, double capacity, double loss)
      : link_(capacity, loss),
        quality_(NetworkQuality::default_network_quality_lock(wired ? ResolvedAdapterType::Ethernet
                                                                    : ResolvedAdapterType::WiFi)),
        control_(wired ? ResolvedAdapterType::Ethernet : ResolvedAdapterType::WiFi, std::nullopt,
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

}  // namespace

int main() {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn);
  print_heading();
  std::printf("The engine's integrated rate control (the baseline):\n");
  print(rows([](double c, double p, bool wired) { return std::make_unique<EngineDrive>(wired, c, p); }));
  std::printf("\nThe application's rate control (Kalman filter, mode 0):\n");
  print(rows([](double c, double p, bool wired) { return std::make_unique<AppDrive>(wired, c, p); }));
  return 0;
}
