// The vocabulary shared by the rate control and its two algorithms: decisions, link kinds, the
// configuration every algorithm reads, and the injectable clock, log and machine factory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Foundation/qx_log.h"
#include "sorvik/rate_state_machine.h"
#include "sorvik_rate_control/link_guard/backlog_window.h"

namespace platform::corewlan {
class WifiClient;
}
namespace platform::foundation {
class NotificationCenter;
}

namespace app::codec::rate_control {

enum class QXRateControlDecision : std::uint32_t { Decrease = 0, Increase = 1, Hold = 2 };
enum class QXRateControlInterface : std::int32_t { Wired = 0, WiFi = 1 };

// Seconds since 1 January 2001, UTC.
using QXClock = std::function<double()>;
double secondsSinceReferenceDate();

using QXLogLevel = framework::foundation::QXLogLevel;
using QXLogSink = std::function<void(QXLogLevel, std::string_view file, int line, const std::string& message)>;
// Hands the line to the object layer's log.
void systemLogSink(QXLogLevel level, std::string_view file, int line, const std::string& message);

// One running rate-control state machine, seen through the calls the Kalman filter makes.
class QXRateStateMachine {
 public:
  virtual ~QXRateStateMachine() = default;
  virtual bool isRunning() = 0;
  virtual void updateMeasurement(std::uint64_t sequence, double throughput, double rtt) = 0;
  // Leaves `state` untouched while the machine is not running.
  virtual void getState(SorvikStateInfo& state) = 0;
};

// A started machine: period ms, initial throughput B/s, throughput change B/s, RTT change s,
// cold-start link rate B/s (0 for none).
using QXRateStateMachineFactory = std::function<std::unique_ptr<QXRateStateMachine>(
    double periodMs, double initialThroughput, double throughputChange, double rttChange, double coldStart)>;
// The machine behind libSorvik's exported functions.
std::unique_ptr<QXRateStateMachine> makeExportedRateStateMachine(double periodMs, double initialThroughput,
                                                                 double throughputChange, double rttChange,
                                                                 double coldStart);

// What the rate control and its algorithms reach outside themselves.
struct QXRateControlEnvironment {
  QXClock clock = secondsSinceReferenceDate;
  QXLogSink log = systemLogSink;
  std::shared_ptr<platform::corewlan::WifiClient> wifi;  // null: none
  QXRateStateMachineFactory machineFactory = makeExportedRateStateMachine;
  std::function<std::int64_t()> loadInitialMeter;  // empty: answers 0
  platform::foundation::NotificationCenter* center = nullptr;  // null: no observation
  // The program's: system clock and log, the shared Wi-Fi client, the exported machine, the
  // default notification center; loadInitialMeter is left to the caller.
  static QXRateControlEnvironment system();
};

// What the link says of its send side at one read (the engine's rate control reads the same): a
// stream link's write-thread backlog, once it has written, and the kernel's delivery-rate
// estimates (bytes per second) since the last read; `readAt` on the backlog's steady clock.
struct QXLinkSendSide {
  bool stream = false;
  std::optional<sorvik_rate_control::link_guard::BacklogSample> backlog;
  std::vector<double> deliveryRates;
  std::chrono::steady_clock::time_point readAt;
};
using QXLinkSendSideSource = std::function<QXLinkSendSide()>;

// What an algorithm's link guard knows of the link, when it knows it.
struct QXLinkFigures {
  std::optional<double> linkRate;    // the rate measured while the sender filled the link, B/s
  std::optional<double> foundLevel;  // the level a queue or heavy loss found, B/s
  std::optional<double> startBound;  // the kernel's bound on a stream link's start, while it counts, B/s
  bool probing = false;              // the start's probe still grows the budget
};

class QXRateControlAlgorithmDataSource {
 public:
  virtual ~QXRateControlAlgorithmDataSource() = default;
  virtual std::int64_t minThroughput() const = 0;
  virtual std::int64_t maxThroughput() const = 0;
  // The share of the budget the sender used lately; none until it said.
  virtual std::optional<double> sendFill() const { return std::nullopt; }
  // The share of the messages sent lately that the tablet reported lost, 0..1.
  virtual double lossShare() const { return 0; }
  // The link's send side now (the estimates are taken); not a stream link until a source is set.
  virtual QXLinkSendSide sendSide() const { return {}; }
};

// The members of both algorithms' configurations (the Kalman filter reads only some).
class QXRateControlConfig {
 public:
  virtual ~QXRateControlConfig() = default;
  virtual double initialThroughput() = 0;
  virtual double additiveIncrease() = 0;
  virtual double multiplicativeDecrease() = 0;
  virtual double significantThroughputChange() = 0;
  virtual double significantRttChange() = 0;
  virtual bool shouldOverrideDecision(QXRateControlDecision decision) = 0;
  virtual QXRateControlDecision overriddenDecisionForDecision(QXRateControlDecision decision) = 0;
  virtual void minThroughputReached() {}
  virtual void maxThroughputReached() {}
};
using QXKalmanFilterConfig = QXRateControlConfig;
using QXRegressionAnalysisConfig = QXRateControlConfig;

class QXRateControlAlgorithm {
 public:
  virtual ~QXRateControlAlgorithm() = default;
  virtual double initialMeteredThroughputForRateControlInterface(QXRateControlInterface interface) = 0;
  virtual void rateControlInterfaceDidChange(QXRateControlInterface interface) = 0;
  virtual QXRateControlDecision controlDecision(double smoothedRtt, double rawRtt, double smoothedThroughput,
                                                double rawThroughput) = 0;
  virtual double updatedMeteredThroughput(QXRateControlDecision decision, double current) = 0;
  virtual double decisionInterval() const = 0;
  // For the budget's record; an algorithm without a guard knows nothing of the link.
  virtual QXLinkFigures linkFigures() { return {}; }
};

// The bounded result of a decision: Decrease → at least the minimum, Increase → at most the
// maximum (a maximum ≤ 0 sets no cap), Hold → `current`; a bound hit tells the configuration.
double boundedThroughput(QXRateControlDecision decision, double candidate, double current,
                         const std::weak_ptr<QXRateControlAlgorithmDataSource>& dataSource,
                         QXRateControlConfig& config);

}  // namespace app::codec::rate_control
