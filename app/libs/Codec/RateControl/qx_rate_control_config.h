// The fixed configurations of both algorithms: a Wi-Fi kind that never overrides, and a USB kind
// whose quickstart turns every early non-decrease into a growing increase until ten decreases or
// the maximum end it. The algorithms' named configurations are made by the functions below.
#pragma once

#include <cstdint>
#include <memory>

#include "app/libs/Codec/RateControl/qx_rate_control_types.h"

namespace app::codec::rate_control {

struct QXRateControlConfigValues {
  double initialThroughput;
  double additiveIncrease;
  double multiplicativeDecrease;
  double significantThroughputChange;
  double significantRttChange;
};

class QXWifiRateControlConfig : public QXRateControlConfig {
 public:
  explicit QXWifiRateControlConfig(QXRateControlConfigValues values) : values_(values) {}
  double initialThroughput() override { return values_.initialThroughput; }
  double additiveIncrease() override { return values_.additiveIncrease; }
  double multiplicativeDecrease() override { return values_.multiplicativeDecrease; }
  double significantThroughputChange() override { return values_.significantThroughputChange; }
  double significantRttChange() override { return values_.significantRttChange; }
  bool shouldOverrideDecision(QXRateControlDecision) override { return false; }
  QXRateControlDecision overriddenDecisionForDecision(QXRateControlDecision decision) override { return decision; }

 protected:
  QXRateControlConfigValues values_;
};

// The Kalman filter's Wi-Fi configuration: starts from the link's saved meter, else 1,024,000.
class QXKalmanFilterWifiConfig final : public QXWifiRateControlConfig {
 public:
  QXKalmanFilterWifiConfig(std::function<std::int64_t()> loadInitialMeter, QXLogSink log);
  double initialThroughput() override { return loadInitialThroughput(); }
  double loadInitialThroughput();

 private:
  std::function<std::int64_t()> loadInitialMeter_;
  QXLogSink log_;
};

class QXUsbRateControlConfig final : public QXRateControlConfig {
 public:
  // `enableResetsAll`: enableQuickstart also resets the increase and the count (Kalman).
  QXUsbRateControlConfig(QXRateControlConfigValues values, bool enableResetsAll, QXLogSink log);
  double initialThroughput() override { return values_.initialThroughput; }
  double additiveIncrease() override { return additiveIncrease_; }
  double multiplicativeDecrease() override { return values_.multiplicativeDecrease; }
  double significantThroughputChange() override { return values_.significantThroughputChange; }
  double significantRttChange() override { return values_.significantRttChange; }
  bool shouldOverrideDecision(QXRateControlDecision) override { return !quickstartFinished_; }
  QXRateControlDecision overriddenDecisionForDecision(QXRateControlDecision decision) override;
  void maxThroughputReached() override;

  void enableQuickstart();
  bool quickstartFinished() const { return quickstartFinished_; }
  void setQuickstartFinished(bool finished);
  std::uint64_t quickstartDecreaseCount() const { return decreaseCount_; }
  void setQuickstartDecreaseCount(std::uint64_t count) { decreaseCount_ = count; }
  void setAdditiveIncrease(double increase) { additiveIncrease_ = increase; }

 private:
  const QXRateControlConfigValues values_;
  const bool enableResetsAll_;
  QXLogSink log_;
  bool quickstartFinished_ = false;
  double additiveIncrease_;
  std::uint64_t decreaseCount_ = 0;
};

std::unique_ptr<QXKalmanFilterWifiConfig> makeKalmanFilterWifiConfig(const QXRateControlEnvironment& environment);
std::unique_ptr<QXUsbRateControlConfig> makeKalmanFilterUsbConfig(const QXRateControlEnvironment& environment);
std::unique_ptr<QXWifiRateControlConfig> makeRegressionAnalysisWifiConfig();
std::unique_ptr<QXUsbRateControlConfig> makeRegressionAnalysisUsbConfig(const QXRateControlEnvironment& environment);

}  // namespace app::codec::rate_control
