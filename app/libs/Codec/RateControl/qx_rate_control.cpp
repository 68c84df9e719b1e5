/*
 * Paces rate decisions: callers pass round-trip and throughput readings to controlDecision, which
 * asks the current algorithm for a new budget once its interval has elapsed and otherwise returns
 * the stored one. A mode change installs a new algorithm. A primary-interface notification tells
 * that algorithm which link it is on and restarts the budget from its initial figure. The
 * algorithm reads limits, loss, send fill and send side back through the data source this class
 * implements, held as a weak pointer. Instances must therefore be owned by a shared_ptr, which
 * create() ensures.
 */
#include "app/libs/Codec/RateControl/qx_rate_control.h"

#include <fmt/format.h>

#include "app/libs/Codec/RateControl/KalmanFilter/qx_kalman_filter.h"
#include "app/libs/Codec/RateControl/RegressionAnalysis/qx_regression_analysis.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/foundation/property_list.h"

namespace app::codec::rate_control {

namespace {
constexpr std::int32_t kRegressionMode = 1;

// The pointer form of any_cast yields null on a type mismatch instead of throwing, so a payload of
// another type counts as not wired, as does a missing key or a value that is not a bool.
bool isWiredInterface(const platform::foundation::Notification* notification) {
  if (notification == nullptr) return false;
  const auto* info = std::any_cast<platform::foundation::PlistDictionary>(&notification->object);
  if (info == nullptr) return false;
  const auto found = info->find("isWiredInterface");
  if (found == info->end()) return false;
  const bool* wired = found->second.get<bool>();
  return wired != nullptr && *wired;
}
}  // namespace

std::shared_ptr<QXRateControl> QXRateControl::create(QXRateControlEnvironment environment) {
  auto control = std::make_shared<QXRateControl>(Passkey(), std::move(environment));
  // Observing waits until make_shared has returned, because weak_from_this() is still empty inside
  // the constructor.
  control->observe();
  return control;
}

QXRateControl::QXRateControl(Passkey, QXRateControlEnvironment environment) : environment_(std::move(environment)) {}

void QXRateControl::observe() {
  if (environment_.center == nullptr) return;
  // The callback holds only a weak pointer, so the registration does not keep this object alive;
  // locking it keeps the object alive for the length of one call.
  std::weak_ptr<QXRateControl> weak = weak_from_this();
  observation_ = environment_.center->addObserver(
      weak, std::string(framework::networking::connectivity::QXHostPrimaryInterfaceDidChangeNotification),
      [weak](const platform::foundation::Notification& note) {
        if (auto self = weak.lock()) self->primaryInterfaceChange(&note);
      });
}

void QXRateControl::setRateControlMode(std::int32_t mode) {
  mode_.store(mode);
  if (mode == kRegressionMode) {
    algorithm_.set(std::make_shared<QXRegressionAnalysis>(weak_from_this(), environment_));
    return;
  }
  algorithm_.set(std::make_shared<QXKalmanFilter>(weak_from_this(), environment_));
  // Must follow algorithm_.set: the call fetches the algorithm again, and the null notification
  // reads as Wi-Fi, which seeds the budget from the new filter. The regression branch returns
  // earlier and leaves the budget as it was.
  primaryInterfaceChange(nullptr);
}

void QXRateControl::primaryInterfaceChange(const platform::foundation::Notification* notification) {
  const bool wired = isWiredInterface(notification);
  const char* text = wired ? "YES" : "NO";
  environment_.log(QXLogLevel::Info, __FILE__, __LINE__,
                   fmt::format("__primaryInterfaceChange: isWired: {}, rate_control_wired: {}", text, text));
  const auto algorithm = algorithm_.get();
  if (!algorithm) return;
  const auto interface = wired ? QXRateControlInterface::Wired : QXRateControlInterface::WiFi;
  algorithm->rateControlInterfaceDidChange(interface);
  meteredThroughput_.store(algorithm->initialMeteredThroughputForRateControlInterface(interface));
}

void QXRateControl::addSendInterval(double sentBytes, double allowedBytes) {
  const std::lock_guard guard(fillLock_);
  fill_.add(sentBytes, allowedBytes);
}

std::optional<double> QXRateControl::sendFill() const {
  const std::lock_guard guard(fillLock_);
  return fill_.share();
}

QXLinkSendSide QXRateControl::sendSide() const {
  // Works on its own copy of the source, so replacing the source meanwhile does not disturb this
  // call.
  const auto source = sendSideSource_.get();
  return source ? source() : QXLinkSendSide{};
}

bool QXRateControl::hasEnoughTimeElapsedSinceLastDecision() const {
  const auto algorithm = algorithm_.get();
  const double interval = algorithm ? algorithm->decisionInterval() : 0.0;
  return environment_.clock() - lastDecisionTime_.load() >= interval;
}

double QXRateControl::controlDecision(double smoothedRtt, double rawRtt, double smoothedThroughput,
                                      double rawThroughput) {
  // One shared pointer serves the whole decision, so the interval, decision, update and link
  // figures come from the same algorithm even if the mode changes midway.
  const auto algorithm = algorithm_.get();
  const double now = environment_.clock();
  const double interval = algorithm ? algorithm->decisionInterval() : 0.0;
  // With an interval of 0.5 and a last decision at 100.0, a call at 100.3 returns the stored
  // budget and one at 100.5 decides anew.
  if (now - lastDecisionTime_.load() >= interval) {
    const double previous = meteredThroughput_.load();
    QXRateControlDecision decision = QXRateControlDecision::Decrease;
    double updated = 0;
    if (algorithm) {
      decision = algorithm->controlDecision(smoothedRtt, rawRtt, smoothedThroughput, rawThroughput);
      updated = algorithm->updatedMeteredThroughput(decision, previous);
    }
    if (const auto recorder = recorder_.get()) {
      recorder->recordTime(now, smoothedRtt, rawRtt, smoothedThroughput, rawThroughput, decision, previous, updated);
    }
    meteredThroughput_.store(updated);
    lastDecisionTime_.store(now);
    // Runs on each decision so the peak is tracked, while the fuller reading is built only when a
    // line is due.
    if (budgetLine_.note(now, updated)) {
      const QXBudgetReading reading{updated, rawThroughput, rawRtt, lossShare_.load(), sendFill(),
                                    algorithm ? algorithm->linkFigures() : QXLinkFigures{}};
      environment_.log(QXLogLevel::Info, __FILE__, __LINE__, budgetLine_.take(reading));
    }
  }
  return meteredThroughput_.load();
}

}  // namespace app::codec::rate_control
