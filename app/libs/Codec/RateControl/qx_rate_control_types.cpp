/*
 * Provides the default pieces the rate control plugs into its environment, namely clock, log sink
 * and state machine, plus the limit check for new budgets. The state machine factory creates and
 * starts a machine through a C interface and wraps it in an object that frees it on destruction.
 * boundedThroughput() clamps a candidate budget and tells the configuration when a limit is hit,
 * which is how a USB quickstart learns to stop.
 */
#include "app/libs/Codec/RateControl/qx_rate_control_types.h"

#include <algorithm>
#include <chrono>

#include "platform/corewlan/wifi_client.h"
#include "platform/foundation/notification_center.h"

namespace app::codec::rate_control {

namespace {
// 2001-01-01T00:00:00Z in Unix seconds.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

// Sole owner of the C handle; copying is deleted because two wrappers would free the same machine
// twice.
class ExportedRateStateMachine final : public QXRateStateMachine {
 public:
  explicit ExportedRateStateMachine(QXRateStateMachineRef* machine) : machine_(machine) {}
  ~ExportedRateStateMachine() override { QXRateStateMachineFree(machine_); }
  ExportedRateStateMachine(const ExportedRateStateMachine&) = delete;
  ExportedRateStateMachine& operator=(const ExportedRateStateMachine&) = delete;
  bool isRunning() override { return QXRateStateMachineIsRunning(machine_); }
  void updateMeasurement(std::uint64_t sequence, double throughput, double rtt) override {
    QXRateStateMachineUpdateMeasurement(machine_, sequence, throughput, rtt);
  }
  void getState(SorvikStateInfo& state) override { QXRateStateMachineGetState(machine_, &state); }

 private:
  QXRateStateMachineRef* machine_;
};
}  // namespace

// Built on the system clock, so it can jump when the time is set. Unix time 978307260 gives 60.0.
double secondsSinceReferenceDate() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() - kReferenceDateUnixSeconds;
}

void systemLogSink(QXLogLevel level, std::string_view file, int line, const std::string& message) {
  // The message goes in as an argument, not as the format string, so braces inside it are printed
  // as they are.
  framework::foundation::QXLog(file, line, level, "{}", message);
}

std::unique_ptr<QXRateStateMachine> makeExportedRateStateMachine(double periodMs, double initialThroughput,
                                                                 double throughputChange, double rttChange,
                                                                 double coldStart) {
  QXRateStateMachineRef* machine =
      QXRateStateMachineCreate(periodMs, initialThroughput, throughputChange, rttChange, coldStart);
  QXRateStateMachineStart(machine);
  return std::make_unique<ExportedRateStateMachine>(machine);
}

QXRateControlEnvironment QXRateControlEnvironment::system() {
  QXRateControlEnvironment environment;
  environment.wifi = platform::corewlan::shared_wifi_client();
  // A plain pointer without ownership, so the center must outlive whatever uses this environment.
  environment.center = &platform::foundation::NotificationCenter::defaultCenter();
  return environment;
}

double boundedThroughput(QXRateControlDecision decision, double candidate, double current,
                         const std::weak_ptr<QXRateControlAlgorithmDataSource>& dataSource,
                         QXRateControlConfig& config) {
  const auto source = dataSource.lock();
  // If the data source is gone, both limits become 0: a decrease is then floored at zero and an
  // increase has no cap.
  const double minimum = source ? static_cast<double>(source->minThroughput()) : 0.0;
  const double maximum = source ? static_cast<double>(source->maxThroughput()) : 0.0;
  switch (decision) {
    case QXRateControlDecision::Decrease: {
      const double result = std::max(minimum, candidate);
      // Exact comparison works because std::max returns one of its two inputs unchanged. With a
      // minimum of 50000, a candidate of 40000 gives 50000 and reports the hit, as does a
      // candidate of exactly 50000.
      if (result == minimum) config.minThroughputReached();
      return result;
    }
    case QXRateControlDecision::Increase: {
      if (maximum <= 0) return candidate;
      const double result = std::min(candidate, maximum);
      if (result == maximum) config.maxThroughputReached();
      return result;
    }
    case QXRateControlDecision::Hold:
      break;
  }
  // Hold skips both limits, so a current budget outside them is kept until the next increase or
  // decrease.
  return current;
}

}  // namespace app::codec::rate_control
