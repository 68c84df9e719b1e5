// The regression-analysis algorithm: over a ring of the last ten smoothed samples, when round-trip
// time and throughput correlate strongly, accumulated throughput gains ask for an additive
// increase and accumulated latency growth for a multiplicative decrease.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/libs/Codec/RateControl/qx_rate_control_config.h"

namespace app::codec::rate_control {

class QXRegressionAnalysis final : public QXRateControlAlgorithm {
 public:
  static constexpr std::size_t kSampleCount = 10;

  QXRegressionAnalysis(std::weak_ptr<QXRateControlAlgorithmDataSource> dataSource,
                       const QXRateControlEnvironment& environment);

  double initialMeteredThroughputForRateControlInterface(QXRateControlInterface interface) override;
  void rateControlInterfaceDidChange(QXRateControlInterface interface) override;
  QXRateControlDecision controlDecision(double smoothedRtt, double rawRtt, double smoothedThroughput,
                                        double rawThroughput) override;
  double updatedMeteredThroughput(QXRateControlDecision decision, double current) override;
  double decisionInterval() const override { return 0.1; }

  bool canMakeWindowDecisionBasedOnPreviousSamples() const;
  double throughputImprovement() const;
  double rttDegredation() const;
  QXUsbRateControlConfig& usbConfig() { return *usbConfig_; }

 private:
  const std::weak_ptr<QXRateControlAlgorithmDataSource> dataSource_;
  mutable std::mutex lock_;  // link changes come from another thread than decisions
  std::unique_ptr<QXWifiRateControlConfig> wifiConfig_;
  std::unique_ptr<QXUsbRateControlConfig> usbConfig_;
  QXRateControlConfig* activeConfig_;
  double lastSmoothedRoundTripTime_ = 0;  // ms
  double lastSmoothedThroughput_ = 0;     // KiB/s
  double throughputImprovement_ = 0;
  double rttDegredation_ = 0;
  bool enoughSamples_ = false;
  std::uint64_t sampleIndex_ = 0;
  std::array<double, kSampleCount> rttSamples_{};
  std::array<double, kSampleCount> throughputSamples_{};
};

}  // namespace app::codec::rate_control
