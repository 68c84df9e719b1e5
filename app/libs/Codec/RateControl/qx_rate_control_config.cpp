/*
 * Supplies the tuning values for both algorithms and runs the USB quickstart. While quickstart is
 * on, the USB configuration replaces Hold with Increase and enlarges its own additive step each
 * time, so the budget climbs faster and faster. The tenth Decrease, or reaching the maximum
 * throughput, ends it and puts the configured step back. The Wi-Fi configurations keep fixed
 * steps, and the Kalman one can take its starting throughput from a saved value.
 */
#include "app/libs/Codec/RateControl/qx_rate_control_config.h"

#include <fmt/format.h>

namespace app::codec::rate_control {

namespace {
constexpr double kKalmanWifiDefaultThroughput = 1024000;
constexpr std::uint64_t kQuickstartDecreaseLimit = 10;
constexpr double kQuickstartGrowth = 1.2;
}  // namespace

QXKalmanFilterWifiConfig::QXKalmanFilterWifiConfig(std::function<std::int64_t()> loadInitialMeter, QXLogSink log)
    : QXWifiRateControlConfig({kKalmanWifiDefaultThroughput, 32768, 0.997, 15, 3.5}),
      loadInitialMeter_(std::move(loadInitialMeter)),
      log_(std::move(log)) {}

double QXKalmanFilterWifiConfig::loadInitialThroughput() {
  // An empty loader and a saved 0 both mean that nothing is stored, so the default applies.
  const std::int64_t saved = loadInitialMeter_ ? loadInitialMeter_() : 0;
  if (saved == 0) return kKalmanWifiDefaultThroughput;
  log_(QXLogLevel::Info, __FILE__, __LINE__, fmt::format("Kalman filter initial throughput: {}", saved));
  return static_cast<double>(saved);
}

QXUsbRateControlConfig::QXUsbRateControlConfig(QXRateControlConfigValues values, bool enableResetsAll, QXLogSink log)
    : values_(values), enableResetsAll_(enableResetsAll), log_(std::move(log)), additiveIncrease_(values.additiveIncrease) {
  // Logs through the member because the parameter has already been moved from.
  log_(QXLogLevel::Info, __FILE__, __LINE__, "USB Quickstart Go!");
}

void QXUsbRateControlConfig::enableQuickstart() {
  quickstartFinished_ = false;
  // Without the full reset, only the finished flag changes: the decrease count carries over, so
  // earlier decreases still count towards the limit.
  if (!enableResetsAll_) return;
  additiveIncrease_ = values_.additiveIncrease;
  decreaseCount_ = 0;
}

void QXUsbRateControlConfig::setQuickstartFinished(bool finished) {
  quickstartFinished_ = finished;
  if (finished) additiveIncrease_ = values_.additiveIncrease;
}

QXRateControlDecision QXUsbRateControlConfig::overriddenDecisionForDecision(QXRateControlDecision decision) {
  if (quickstartFinished_) return decision;
  switch (decision) {
    case QXRateControlDecision::Increase:
    case QXRateControlDecision::Hold:
      // The step compounds: from 512000 it becomes 614400, then 737280 on the next non-decrease.
      additiveIncrease_ *= kQuickstartGrowth;
      return QXRateControlDecision::Increase;
    case QXRateControlDecision::Decrease:
      // Decreases are counted in total, not in a row, as an increase in between does not clear the
      // count. The tenth is still returned as a Decrease; later decisions pass through unchanged.
      if (++decreaseCount_ >= kQuickstartDecreaseLimit) {
        log_(QXLogLevel::Info, __FILE__, __LINE__, "USB Quickstart reached decrease limit. Shutting down...");
        setQuickstartFinished(true);
      }
      return QXRateControlDecision::Decrease;
  }
  return decision;
}

void QXUsbRateControlConfig::maxThroughputReached() {
  // Once quickstart is over, further hits on the maximum neither log again nor touch the step.
  if (quickstartFinished_) return;
  log_(QXLogLevel::Info, __FILE__, __LINE__, "Throughput maximum reached. Turning off USB Quickstart.");
  setQuickstartFinished(true);
}

std::unique_ptr<QXKalmanFilterWifiConfig> makeKalmanFilterWifiConfig(const QXRateControlEnvironment& environment) {
  return std::make_unique<QXKalmanFilterWifiConfig>(environment.loadInitialMeter, environment.log);
}

std::unique_ptr<QXUsbRateControlConfig> makeKalmanFilterUsbConfig(const QXRateControlEnvironment& environment) {
  return std::make_unique<QXUsbRateControlConfig>(QXRateControlConfigValues{26214400, 512000, 0.997, 50, 3.5}, true,
                                                  environment.log);
}

std::unique_ptr<QXWifiRateControlConfig> makeRegressionAnalysisWifiConfig() {
  return std::make_unique<QXWifiRateControlConfig>(QXRateControlConfigValues{512000, 51200, 0.92, 1, 1});
}

std::unique_ptr<QXUsbRateControlConfig> makeRegressionAnalysisUsbConfig(const QXRateControlEnvironment& environment) {
  return std::make_unique<QXUsbRateControlConfig>(QXRateControlConfigValues{1048576, 51200, 0.92, 0.5, 5.0}, false,
                                                  environment.log);
}

}  // namespace app::codec::rate_control
