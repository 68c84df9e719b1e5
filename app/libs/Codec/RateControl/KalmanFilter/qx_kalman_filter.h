// The Kalman-filter algorithm: feeds each measurement to a rate-control state machine and takes its
// decision. The budget moves as the engine's does: the machine's steps applied to the budget the
// link carries, with the link's own signals (a queue in the round-trip time, a link that carried
// all the sender used of the budget, a stream link's write-thread backlog) through the engine's link guard; the machine's own figure,
// which stands still once the sender is held to the budget, is not followed. A link change
// replaces the machine and the guard on another thread than the decisions, so one mutex
// serialises their use and their replacement.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/libs/Codec/RateControl/qx_rate_control_config.h"
#include "sorvik_rate_control/link_guard/backlog_window.h"
#include "sorvik_rate_control/link_guard/link_guard.h"

namespace app::codec::rate_control {

class QXKalmanFilter final : public QXRateControlAlgorithm {
 public:
  QXKalmanFilter(std::weak_ptr<QXRateControlAlgorithmDataSource> dataSource, const QXRateControlEnvironment& environment);
  ~QXKalmanFilter() override;

  double initialMeteredThroughputForRateControlInterface(QXRateControlInterface interface) override;
  void rateControlInterfaceDidChange(QXRateControlInterface interface) override;
  QXRateControlDecision controlDecision(double smoothedRtt, double rawRtt, double smoothedThroughput,
                                        double rawThroughput) override;
  double updatedMeteredThroughput(QXRateControlDecision decision, double current) override;
  double decisionInterval() const override { return kFilterSamplingRate; }
  QXLinkFigures linkFigures() override;

  // Half the Wi-Fi link's transmit rate in bytes per second; 0 without Wi-Fi.
  double getWifiLinkSpeed() const;
  // How many times the guard found the link (a standing queue, heavy loss) since the last link change.
  std::uint64_t linkFindings();

  static constexpr double kFilterSamplingRate = 1.0 / 180.0;

 private:
  std::unique_ptr<QXRateStateMachine> makeMachine(QXRateControlConfig& config, double linkRate) const;
  void replaceGuard(QXRateControlConfig& config);

  const QXRateControlEnvironment environment_;
  const std::weak_ptr<QXRateControlAlgorithmDataSource> dataSource_;
  std::mutex lock_;  // the machine, the configurations and the fields below
  std::unique_ptr<QXKalmanFilterWifiConfig> wifiConfig_;
  std::unique_ptr<QXUsbRateControlConfig> usbConfig_;
  QXRateControlConfig* activeConfig_;
  std::unique_ptr<QXRateStateMachine> machine_;
  SorvikStateInfo stateInfo_{};
  std::uint64_t frameNumber_ = 0;
  double throughputEstimate_ = 0;
  std::optional<sorvik_rate_control::link_guard::LinkGuard> guard_;
  sorvik_rate_control::link_guard::BacklogWindow backlog_;
  double rawRtt_ = 0, rawThroughput_ = 0;
  std::optional<double> lastRawRtt_;
  double lastFreshAt_ = 0;
  bool freshRtt_ = false;
};

}  // namespace app::codec::rate_control
