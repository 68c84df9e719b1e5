/*
 * Decides whether to raise or lower the sending budget from how round-trip time and throughput
 * have moved together. Each call of controlDecision() tests the correlation of the stored samples,
 * adds the newest change to one of two running totals, and reports a decision once a total reaches
 * the active configuration's threshold. It then stores the new sample in the ring.
 * updatedMeteredThroughput() turns the decision into a bounded figure, and one lock covers the
 * state shared with interface changes.
 */
#include "app/libs/Codec/RateControl/RegressionAnalysis/qx_regression_analysis.h"

#include <cmath>

namespace app::codec::rate_control {

namespace {
constexpr double kRegressionAnalysisMillisecondsPerSecond = 1000;
constexpr double kRegressionAnalysisBytesPerKibibyte = 1024;
// Compared with the squared coefficient, so a correlation beyond about 0.707 passes, whether
// positive or negative.
constexpr float kCorrelationSquareThreshold = 0.5F;
}  // namespace

QXRegressionAnalysis::QXRegressionAnalysis(std::weak_ptr<QXRateControlAlgorithmDataSource> dataSource,
                                           const QXRateControlEnvironment& environment)
    : dataSource_(std::move(dataSource)),
      wifiConfig_(makeRegressionAnalysisWifiConfig()),
      usbConfig_(makeRegressionAnalysisUsbConfig(environment)),
      activeConfig_(wifiConfig_.get()) {}

double QXRegressionAnalysis::initialMeteredThroughputForRateControlInterface(QXRateControlInterface interface) {
  const std::lock_guard guard(lock_);
  return interface == QXRateControlInterface::Wired ? usbConfig_->initialThroughput() : wifiConfig_->initialThroughput();
}

void QXRegressionAnalysis::rateControlInterfaceDidChange(QXRateControlInterface interface) {
  const std::lock_guard guard(lock_);
  if (interface == QXRateControlInterface::WiFi) {
    activeConfig_ = wifiConfig_.get();
  } else if (interface == QXRateControlInterface::Wired) {
    activeConfig_ = usbConfig_.get();
    usbConfig_->enableQuickstart();
  }
}

// Takes no lock itself: controlDecision() calls it with lock_ held, and the mutex is not
// recursive.
bool QXRegressionAnalysis::canMakeWindowDecisionBasedOnPreviousSamples() const {
  // False until the ring has filled once, so the eleventh measurement is the first that can be
  // judged by correlation.
  if (!enoughSamples_) return false;
  double rttMean = 0;
  double throughputMean = 0;
  for (std::size_t i = 0; i < kSampleCount; ++i) {
    rttMean += rttSamples_[i];
    throughputMean += throughputSamples_[i];
  }
  rttMean /= kSampleCount;
  throughputMean /= kSampleCount;
  double rttVariance = 0;
  double throughputVariance = 0;
  double covariance = 0;
  for (std::size_t i = 0; i < kSampleCount; ++i) {
    const double rttDeviation = rttSamples_[i] - rttMean;
    const double throughputDeviation = throughputSamples_[i] - throughputMean;
    // The squares are formed in single precision while the covariance stays in double, so a change
    // of types can shift results that lie close to the threshold.
    const auto rttSingle = static_cast<float>(rttDeviation);
    const auto throughputSingle = static_cast<float>(throughputDeviation);
    rttVariance += static_cast<double>(rttSingle * rttSingle);
    throughputVariance += static_cast<double>(throughputSingle * throughputSingle);
    covariance += rttDeviation * throughputDeviation;
  }
  rttVariance /= kSampleCount;
  throughputVariance /= kSampleCount;
  // The factor stands for dividing by the ten samples, so it has to change together with
  // kSampleCount.
  covariance *= 0.1;
  const auto coefficient = static_cast<float>(covariance / (std::sqrt(rttVariance) * std::sqrt(throughputVariance)));
  return coefficient * coefficient > kCorrelationSquareThreshold;  // NaN (a constant series) is never above
}

QXRateControlDecision QXRegressionAnalysis::controlDecision(double smoothedRtt, double, double smoothedThroughput,
                                                            double) {
  const std::lock_guard guard(lock_);
  // Milliseconds and KiB per second are the units of the totals and thresholds: 0.020 s becomes
  // 20, and 2,048,000 bytes per second become 2000.
  const double rtt = smoothedRtt * kRegressionAnalysisMillisecondsPerSecond;
  const double throughput = smoothedThroughput / kRegressionAnalysisBytesPerKibibyte;
  QXRateControlDecision decision = QXRateControlDecision::Hold;
  if (canMakeWindowDecisionBasedOnPreviousSamples()) {
    const double rttDelta = rtt - lastSmoothedRoundTripTime_;
    const double throughputDelta = throughput - lastSmoothedThroughput_;
    // Relative changes make the two units comparable. From 20 to 25 ms is 5 / 25 = 0.2, and from
    // 2000 to 2100 KiB/s is 100 / 2100, about 0.048; the round trip grew more, so 5 is added to
    // rttDegredation_. Equal changes, or a NaN from 0 / 0, enter neither branch.
    const double rttChange = rttDelta / rtt;
    const double throughputChange = throughputDelta / throughput;
    if (throughputChange > rttChange) {
      // The branch depends on the comparison and not on the sign, and the total takes the absolute
      // size of the change, so it never shrinks between resets.
      throughputImprovement_ += std::fabs(throughputDelta);
      if (throughputImprovement_ >= activeConfig_->significantThroughputChange()) {
        decision = QXRateControlDecision::Increase;
      }
    } else if (rttChange > throughputChange) {
      rttDegredation_ += std::fabs(rttDelta);
      if (rttDegredation_ >= activeConfig_->significantRttChange()) decision = QXRateControlDecision::Decrease;
    }
  }
  // The configuration is asked last and for every decision, including a Hold given because the
  // ring is not yet full.
  if (activeConfig_->shouldOverrideDecision(decision)) decision = activeConfig_->overriddenDecisionForDecision(decision);
  // Tested after the override, so a decision the configuration imposed also restarts both totals,
  // while one it turned into Hold lets them keep growing.
  if (decision != QXRateControlDecision::Hold) {
    throughputImprovement_ = 0;
    rttDegredation_ = 0;
  }
  // Stored only after the decision, so the correlation covers earlier samples and the differences
  // above are taken against the previous one.
  lastSmoothedRoundTripTime_ = rtt;
  lastSmoothedThroughput_ = throughput;
  rttSamples_[sampleIndex_] = rtt;
  throughputSamples_[sampleIndex_] = throughput;
  // After the tenth sample the index returns to 0 and new samples replace the oldest. The flag
  // stays set from then on, and the correlation does not depend on where the ring starts.
  if (++sampleIndex_ == kSampleCount) {
    enoughSamples_ = true;
    sampleIndex_ = 0;
  }
  return decision;
}

double QXRegressionAnalysis::updatedMeteredThroughput(QXRateControlDecision decision, double current) {
  const std::lock_guard guard(lock_);
  // On Hold the candidate stays equal to the current figure but still passes through the bounds.
  double candidate = current;
  if (decision == QXRateControlDecision::Increase) candidate = current + activeConfig_->additiveIncrease();
  if (decision == QXRateControlDecision::Decrease) candidate = current * activeConfig_->multiplicativeDecrease();
  return boundedThroughput(decision, candidate, current, dataSource_, *activeConfig_);
}

double QXRegressionAnalysis::throughputImprovement() const {
  const std::lock_guard guard(lock_);
  return throughputImprovement_;
}

double QXRegressionAnalysis::rttDegredation() const {
  const std::lock_guard guard(lock_);
  return rttDegredation_;
}

}  // namespace app::codec::rate_control
