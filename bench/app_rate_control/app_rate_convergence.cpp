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
#include "sorvik_rate_control/engine_drive.h"
#include "sorvik_utils/log.h"

namespace {

using namespace bench_rate;
namespace rc = app::codec::rate_control;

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
