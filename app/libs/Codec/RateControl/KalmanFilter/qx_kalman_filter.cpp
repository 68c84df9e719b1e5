/*
 * Turns round-trip and throughput measurements into a sending budget in two steps.
 * controlDecision() feeds a state machine and keeps the raw figures; updatedMeteredThroughput()
 * then gives the machine's decision, those figures and the data source's link signals to a link
 * guard, which names the next budget. The two calls belong together in that order, since the
 * second uses what the first stored. A change of interface swaps the configuration and builds a
 * new machine and guard under the same lock.
 */
#include "app/libs/Codec/RateControl/KalmanFilter/qx_kalman_filter.h"

#include <algorithm>
#include <chrono>

#include "platform/corewlan/wifi_client.h"

namespace app::codec::rate_control {

namespace {
// Mbps × 0.125 × 1000 × 1000 × 0.5.
constexpr double kHalfLinkBytesPerMegabit = 62500;
constexpr double kBytesPerKibibyte = 1024;
constexpr double kMillisecondsPerSecond = 1000;
constexpr double kLeastEchoSpacing = 0.050;
}  // namespace

// The configurations are built from environment_, which the class declares before them and so
// initialises first. Wi-Fi is the active link until an interface change says otherwise.
QXKalmanFilter::QXKalmanFilter(std::weak_ptr<QXRateControlAlgorithmDataSource> dataSource,
                               const QXRateControlEnvironment& environment)
    : environment_(environment),
      dataSource_(std::move(dataSource)),
      wifiConfig_(makeKalmanFilterWifiConfig(environment_)),
      usbConfig_(makeKalmanFilterUsbConfig(environment_)),
      activeConfig_(wifiConfig_.get()) {
  machine_ = makeMachine(*activeConfig_, getWifiLinkSpeed());
  replaceGuard(*activeConfig_);
}

void QXKalmanFilter::replaceGuard(QXRateControlConfig& config) {
  // The rise the machine counts as an improvement, as the engine's guard is given; a new link is
  // probed up to from the start, the threshold's steps being seconds from a fast link.
  guard_.emplace(config.significantThroughputChange() * kBytesPerKibibyte,
                 sorvik_rate_control::link_guard::LinkGuard::StartPhase::Probe);
  // Backlog readings and round trips of the old link say nothing about the new one. With no last
  // round trip, the next measurement counts as fresh.
  backlog_ = {};
  lastRawRtt_.reset();
}

QXKalmanFilter::~QXKalmanFilter() = default;

// Converts units for the factory: the interval from 1/180 s to about 5.56 ms, the throughput
// change from KiB to bytes (100 becomes 102400) and the round-trip change from milliseconds to
// seconds (5 becomes 0.005).
std::unique_ptr<QXRateStateMachine> QXKalmanFilter::makeMachine(QXRateControlConfig& config, double linkRate) const {
  return environment_.machineFactory(kFilterSamplingRate * kMillisecondsPerSecond, config.initialThroughput(),
                                     config.significantThroughputChange() * kBytesPerKibibyte,
                                     config.significantRttChange() / kMillisecondsPerSecond, linkRate);
}

double QXKalmanFilter::getWifiLinkSpeed() const {
  // A transmit rate of 400 Mbps gives 400 × 62500 = 25,000,000 bytes per second, half of the
  // link's 50,000,000.
  return environment_.wifi ? environment_.wifi->transmit_rate() * kHalfLinkBytesPerMegabit : 0.0;
}

double QXKalmanFilter::initialMeteredThroughputForRateControlInterface(QXRateControlInterface interface) {
  const std::lock_guard guard(lock_);
  return interface == QXRateControlInterface::Wired ? usbConfig_->initialThroughput() : wifiConfig_->initialThroughput();
}

void QXKalmanFilter::rateControlInterfaceDidChange(QXRateControlInterface interface) {
  const std::lock_guard guard(lock_);
  double linkRate = 0;
  if (interface == QXRateControlInterface::WiFi) {
    activeConfig_ = wifiConfig_.get();
    linkRate = getWifiLinkSpeed();
  } else if (interface == QXRateControlInterface::Wired) {
    activeConfig_ = usbConfig_.get();
    usbConfig_->enableQuickstart();
  } else {
    // An interface that is neither Wi-Fi nor wired keeps the present machine, guard and
    // configuration running.
    return;
  }
  machine_.reset();  // the old machine's thread ends before its successor starts
  machine_ = makeMachine(*activeConfig_, linkRate);
  replaceGuard(*activeConfig_);
}

std::uint64_t QXKalmanFilter::linkFindings() {
  const std::lock_guard guard(lock_);
  return guard_ ? guard_->findings() : 0;
}

QXLinkFigures QXKalmanFilter::linkFigures() {
  const std::lock_guard guard(lock_);
  if (!guard_) return {};
  return {guard_->link_rate(), guard_->found_level(), guard_->start_reference(), guard_->probing()};
}

QXRateControlDecision QXKalmanFilter::controlDecision(double, double rawRtt, double, double rawThroughput) {
  const std::lock_guard guard(lock_);
  // The channel gives no time of its echoes: a changed round trip is a new one, and so is the same
  // one a round trip (at least kLeastEchoSpacing) after the last new one: a full queue holds it.
  const double now = environment_.clock();
  // With a steady round trip of 0.010 s a repeat counts as new after 0.050 s, about nine decisions
  // at 180 a second; with 0.200 s it takes 0.200 s.
  freshRtt_ = !lastRawRtt_ || rawRtt != *lastRawRtt_ || now - lastFreshAt_ >= std::max(rawRtt, kLeastEchoSpacing);
  if (freshRtt_) lastFreshAt_ = now;
  lastRawRtt_ = rawRtt;
  rawRtt_ = rawRtt;
  rawThroughput_ = rawThroughput;
  QXRateControlDecision decision = QXRateControlDecision::Hold;
  // While the machine is not running the decision stays Hold, yet the frame number below still
  // advances.
  if (machine_ && machine_->isRunning()) {
    machine_->updateMeasurement(frameNumber_, rawThroughput, rawRtt);
    machine_->getState(stateInfo_);
    throughputEstimate_ = stateInfo_.meteredThroughput;
    if (stateInfo_.state == Decrease) {
      decision = QXRateControlDecision::Decrease;
    } else if (stateInfo_.state == Increase) {
      decision = QXRateControlDecision::Increase;
    }
  }
  ++frameNumber_;
  return decision;
}

double QXKalmanFilter::updatedMeteredThroughput(QXRateControlDecision decision, double current) {
  namespace lg = sorvik_rate_control::link_guard;
  const std::lock_guard guard(lock_);
  // Locked once, so the source stays alive for the whole call. If it is already gone, the sample
  // carries no loss, no send side and no fill.
  const auto source = dataSource_.lock();
  const lg::ControlDecision step = decision == QXRateControlDecision::Increase   ? lg::ControlDecision::Increase
                                   : decision == QXRateControlDecision::Decrease ? lg::ControlDecision::Decrease
                                                                                 : lg::ControlDecision::NoChange;
  auto side = source ? source->sendSide() : QXLinkSendSide{};
  // A backlog is read only for a stream link; otherwise the guard gets no value, which differs
  // from a backlog of zero.
  const auto local = side.stream ? backlog_.read(side.backlog, side.readAt) : std::nullopt;
  const lg::LinkSample sample{rawRtt_, rawThroughput_, current, source ? source->lossShare() : 0.0, freshRtt_,
                              local, side.stream,
                              source ? source->sendFill() : std::nullopt, std::move(side.deliveryRates)};
  const auto now = lg::LinkGuard::Instant(std::chrono::duration_cast<lg::LinkGuard::Instant::duration>(
      std::chrono::duration<double>(environment_.clock())));
  const double next = guard_->next(step, current, sample, now);
  // Marks the round trip as used, so a second call before the next measurement does not present
  // the same echo as new.
  freshRtt_ = false;
  // An unchanged budget skips the bounds and their notices. Otherwise the direction comes from
  // comparing the figures and not from the decision, as the guard may move the budget against the
  // machine's step or on a Hold.
  if (next == current) return current;
  // The data source's bounds and the configuration's reached notices, as for the machine's moves.
  return boundedThroughput(next > current ? QXRateControlDecision::Increase : QXRateControlDecision::Decrease, next,
                           current, dataSource_, *activeConfig_);
}

}  // namespace app::codec::rate_control
