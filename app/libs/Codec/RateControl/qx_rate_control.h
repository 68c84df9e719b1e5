// The byte rate the output meter sends video at: at most one algorithm decision per decision
// interval, moved within the minimum and maximum, optionally recorded, the budget logged once a
// second. Decisions come from the
// meter thread while mode and link changes come from other queues, so the algorithm is swapped
// as a whole under its own lock (a decision in flight keeps the previous one alive) and the figures are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/libs/Codec/RateControl/qx_rate_control_budget_line.h"
#include "app/libs/Codec/RateControl/qx_rate_control_recorder.h"
#include "app/libs/Codec/RateControl/qx_rate_control_types.h"
#include "platform/foundation/notification_center.h"
#include "sorvik_rate_control/link_guard/send_fill.h"
#include "sorvik_utils/sync/locked_value.h"

namespace app::codec::rate_control {

class QXRateControl final : public QXRateControlAlgorithmDataSource,
                            public std::enable_shared_from_this<QXRateControl> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Observes the primary-interface change on the environment's center while it lives.
  static std::shared_ptr<QXRateControl> create(QXRateControlEnvironment environment);
  QXRateControl(Passkey, QXRateControlEnvironment environment);

  // 1: a new regression analysis; any other: a new Kalman filter on a link that is not wired.
  void setRateControlMode(std::int32_t mode);
  // Round-trip times in seconds, throughputs in bytes per second; answers meteredThroughput.
  double controlDecision(double smoothedRtt, double rawRtt, double smoothedThroughput, double rawThroughput);
  bool hasEnoughTimeElapsedSinceLastDecision() const;
  // `isWired` from the notification's {"isWiredInterface": bool}; absent counts as not wired.
  void primaryInterfaceChange(const platform::foundation::Notification* notification);

  std::int32_t rateControlMode() const { return mode_.load(); }
  double meteredThroughput() const { return meteredThroughput_.load(); }
  double lastDecisionTime() const { return lastDecisionTime_.load(); }
  std::int64_t minThroughput() const override { return minThroughput_.load(); }
  std::int64_t maxThroughput() const override { return maxThroughput_.load(); }
  void setMinThroughput(std::int64_t value) { minThroughput_.store(value); }
  void setMaxThroughput(std::int64_t value) { maxThroughput_.store(value); }
  std::shared_ptr<QXRateControlRecorder> recorder() const { return recorder_.get(); }
  void setRecorder(std::shared_ptr<QXRateControlRecorder> recorder) { recorder_.set(std::move(recorder)); }
  std::shared_ptr<QXRateControlAlgorithm> algorithm() const { return algorithm_.get(); }
  // The meter's report of an interval: the bytes it sent and those the budget allowed over the
  // interval's length. The Kalman filter's link guard reads the share used.
  void addSendInterval(double sentBytes, double allowedBytes);
  std::optional<double> sendFill() const override;
  // Read by the next decisions; the meter sets it once an interval.
  void setLossShare(double share) { lossShare_.store(share); }
  double lossShare() const override { return lossShare_.load(); }
  // Where the link's send side is read at each decision (the meter sets its channel's); empty: none.
  void setSendSideSource(QXLinkSendSideSource source) { sendSideSource_.set(std::move(source)); }
  QXLinkSendSide sendSide() const override;

 private:
  void observe();

  const QXRateControlEnvironment environment_;
  platform::foundation::NotificationRegistration observation_;
  std::atomic<std::int32_t> mode_{0};
  std::atomic<double> meteredThroughput_{0};
  std::atomic<double> lastDecisionTime_{0};
  std::atomic<std::int64_t> minThroughput_{0};
  std::atomic<std::int64_t> maxThroughput_{0};
  sorvik_utils::sync::LockedValue<std::shared_ptr<QXRateControlRecorder>> recorder_;
  sorvik_utils::sync::LockedValue<std::shared_ptr<QXRateControlAlgorithm>> algorithm_;
  std::atomic<double> lossShare_{0};
  sorvik_utils::sync::LockedValue<QXLinkSendSideSource> sendSideSource_;
  QXRateControlBudgetLine budgetLine_;  // the decisions' thread's
  mutable std::mutex fillLock_;
  sorvik_rate_control::link_guard::SendFill fill_;
};

}  // namespace app::codec::rate_control
