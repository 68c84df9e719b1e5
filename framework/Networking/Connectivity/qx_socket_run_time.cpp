/*
 * Runs a connection's messaging over a transport that subclasses supply. Received batches pass
 * from receiveOnce through postMessages, which cuts them into runs and hands each run to its
 * channel's receiver, while channel 0 stays inside the runtime. There the server's pulses carry
 * its clock and quality figures, the client stores the figures and echoes the time, and the server
 * turns the echo into a smoothed round trip. Separate mutexes guard slots, close state, quality
 * and timer. close() takes the timer and slot locks while holding the close lock, so code holding
 * either of those must not ask for the close lock.
 */
#include "framework/Networking/Connectivity/qx_socket_run_time.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"

namespace framework::networking::connectivity {
namespace {

using data::QXData;
using data::QXReadData;
using data::QXWriteData;
using namespace internal;

// Root message types on channel 0. The children inside a pulse or pulse-back are numbered
// separately, below.
constexpr std::uint8_t kPulse = 7;
constexpr std::uint8_t kPulseBack = 8;
constexpr std::uint8_t kIgnoredRootType = 9;
constexpr std::uint8_t kPulseChild = 1;
constexpr std::uint8_t kPulseBackChild = 2;
// The window must stay longer than the pause. Errors that return straight after a 1.0 s pause are
// still within 1.1 s of the previous one, so a lasting failure is paused each time; with a shorter
// window every second error would skip the pause.
constexpr double kErrorThrottleWindow = 1.1;
constexpr double kErrorPause = 1.0;
constexpr auto kPulseInterval = std::chrono::milliseconds(50);
// Seconds from the Unix epoch to 2001-01-01 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

class SystemRunTimeClock final : public QXSocketRunTimeClock {
 public:
  // Unix time 978,307,260 gives 60.0. The value follows the system clock, so it can jump when that
  // clock is set.
  double now() const override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count() - kReferenceDateOffset;
  }
  void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

std::shared_ptr<QXWriteData> child_message(std::uint8_t type, const void* bytes, std::size_t length) {
  auto child = QXWriteData::writeDataWithBytes(bytes, length);
  if (child) child->makeMessageForChannel(0, type);
  return child;
}

}  // namespace

// With average 100, sample 200 and weight 0.9 the result is 90 + 20 = 110. An average of 0 is not
// treated as unset: the same sample then gives 20.
double QXRunTimeAverage(double average, double sample, double weight) {
  if (sample == 0) return average;
  return weight * average + (1 - weight) * sample;
}

// Allocated once and never destroyed, so a thread still delivering while the process exits finds a
// live mutex.
QXMessageDeliveryLock& QXMessageDeliveryLock::sharedLock() {
  static QXMessageDeliveryLock* const shared = new QXMessageDeliveryLock();
  return *shared;
}

std::shared_ptr<QXSocketRunTimeClock> system_run_time_clock() {
  static const std::shared_ptr<QXSocketRunTimeClock> clock = std::make_shared<SystemRunTimeClock>();
  return clock;
}

platform::dispatch::SerialQueue& QXSocketRunTime::pulseThread() {
  // Kept to the end of the process: work may be queued on it from anywhere until exit.
  static platform::dispatch::SerialQueue* const queue = new platform::dispatch::SerialQueue("Pulse (QXSocketRunTime)");
  return *queue;
}

QXSocketRunTime::QXSocketRunTime(std::int64_t role, std::shared_ptr<QXSocketRunTimeClock> clock)
    : role_(role), clock_(clock ? std::move(clock) : system_run_time_clock()) {}

// The check keeps the "already closed" error out of the log for a runtime closed earlier. The
// subclass part is already destroyed here, so a transport has to end its receiver thread before
// this point.
QXSocketRunTime::~QXSocketRunTime() {
  if (!isClosed()) close();
}

void QXSocketRunTime::setReceiverTarget(std::uint8_t channel, std::weak_ptr<QXSocketRunTimeReceiver> target,
                                        bool receives, bool losses) {
  if (channel == 0) {
    log_error("Channel zero is reserved");
    return;
  }
  if (channel >= kChannelSlots) {
    log_error("QXSocketRunTime invalid channel {}", channel);
    return;
  }
  // Replaces the whole slot, flags included, so the latest registration for a channel wins.
  std::lock_guard guard(slotsLock_);
  slots_[channel] = Slot{std::move(target), receives, losses};
}

bool QXSocketRunTime::sendRootMessage(const std::shared_ptr<QXData>& data, std::uint8_t type,
                                      platform::foundation::QXError* error) {
  // fetch_add returns the count before the increment, so the third call gets 3,000,000 + 2 + 1 =
  // 3,000,003. Concurrent callers get different identifiers, and a failed send still uses its
  // identifier up.
  const std::uint32_t id = QXSocketRunTimeRootMessageIDBase + rootCounter_.fetch_add(1) + 1;
  return sendMessage(data, 0, type, id, error);
}

bool QXSocketRunTime::sendMessage(const std::shared_ptr<QXData>&, std::uint8_t, std::uint8_t, std::uint32_t,
                                  platform::foundation::QXError*) {
  log_error("abstract");
  return false;
}

void QXSocketRunTime::startWithPulse(bool pulse) {
  // The lock is not recursive and is held through the hook: a hook that calls close, setIdle or
  // isClosed would block on itself. startPulseTimer and stopPulseTimer take another lock and may
  // be called from it.
  std::lock_guard guard(closeLock_);
  startWithPulseHook(pulse);
}

void QXSocketRunTime::setIdle(bool idle) {
  std::lock_guard guard(closeLock_);
  // Stored before the hook runs, so a hook that leaves idle can call startPulseTimer, which
  // refuses while the flag is set. Going idle does not touch the timer here; the next sendPulse
  // sees the flag and stops it.
  idle_.store(idle);
  setIdleHook(idle);
}

bool QXSocketRunTime::isClosed() const {
  std::lock_guard guard(closeLock_);
  return closed_;
}

void QXSocketRunTime::close() {
  std::lock_guard guard(closeLock_);
  if (closed_) {
    log_error("Runtime ({}) already closed", address_text(this));
    return;
  }
  if (role_ == kServerRole) stopPulseTimer();
  {
    std::lock_guard slots(slotsLock_);
    slots_ = {};
  }
  closed_ = true;
}

QXSocketRunTimeNetworkQuality QXSocketRunTime::networkQuality() const {
  std::lock_guard guard(qualityLock_);
  return quality_;
}

void QXSocketRunTime::startPulseTimer() {
  std::lock_guard guard(timerLock_);
  // An existing timer is kept, so repeated starts never run two. The callback's weak reference
  // avoids a cycle with the timer the runtime owns, but it needs a runtime already held by a
  // shared_ptr: started from a constructor, the timer would find nothing to call.
  if (idle_.load() || pulseTimer_) return;
  pulseTimer_ = pulseThread().scheduleRepeating(kPulseInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sendPulse();
  });
}

void QXSocketRunTime::stopPulseTimer() {
  std::lock_guard guard(timerLock_);
  pulseTimer_.reset();
}

void QXSocketRunTime::sendPulse() {
  if (idle_.load() || isClosed()) {
    stopPulseTimer();
    return;
  }
  auto pulse = QXWriteData::writeDataWithMessages(serverPulseMessages());
  platform::foundation::QXError error;
  if (!sendRootMessage(pulse, kPulse, &error)) log_error("Send Pulse failed: {}", error.description);
}

std::vector<std::shared_ptr<QXData>> QXSocketRunTime::serverPulseMessages() {
  const auto quality = networkQuality();
  // The order is the wire layout: clientDidReceivePulseChildMessage consumes the four doubles in
  // this same sequence, so both must change together.
  const double values[4] = {clock_->now(), quality.RTT, quality.throughput, quality.signalRTT};
  return {child_message(kPulseChild, values, sizeof values)};
}

std::optional<QXMessages> QXSocketRunTime::receiveMessages(std::optional<platform::foundation::QXError>&) {
  return std::nullopt;
}

void QXSocketRunTime::receiveOnce() {
  std::optional<platform::foundation::QXError> error;
  // Messages are delivered before the error is handled, because error handling may sleep and would
  // hold up data that has already arrived.
  if (auto messages = receiveMessages(error); messages && !messages->empty()) postMessages(*messages);
  if (error) receiveSessionDidReceiveError(*error);
}

void QXSocketRunTime::setDelegate(std::weak_ptr<QXSocketRunTimeDelegate> delegate) { delegate_ = std::move(delegate); }

void QXSocketRunTime::receiveSessionDidReceiveError(const platform::foundation::QXError& error) {
  if (auto delegate = delegate_.lock()) delegate->socketRunTimeRecvFailedWithError(*this, error);
  // Taken before the pause, so the pause counts towards the next gap. Errors at 10.0 and 10.5 are
  // 0.5 s apart, so the second sleeps until 11.5; another at 11.5 is 1.0 s after 10.5 and sleeps
  // again. The delegate has been told before any sleep.
  const double now = clock_->now();
  if (lastErrorTime_ && now - *lastErrorTime_ < kErrorThrottleWindow) clock_->sleep(kErrorPause);
  lastErrorTime_ = now;
}

void QXSocketRunTime::postMessages(const QXMessages& messages) {
  // Held while receivers run and while pulses are answered, across all runtimes. A receiver or a
  // transport's sendMessage must therefore not call postMessages on the same thread, and a slow
  // receiver delays every other runtime's deliveries.
  std::lock_guard guard(QXMessageDeliveryLock::sharedLock());
  std::size_t begin = 0;
  // Running i up to size() flushes the last run. For channels 2, 2, 3 of one type, i = 2 delivers
  // [0, 2) and i = 3 delivers [2, 3); an empty batch never enters the loop.
  for (std::size_t i = 1; i <= messages.size(); ++i) {
    if (i < messages.size() && messages[i]->messageInfo().channel == messages[begin]->messageInfo().channel &&
        messages[i]->messageInfo().type == messages[begin]->messageInfo().type) {
      continue;
    }
    deliverRun(messages, begin, i);
    begin = i;
  }
}

void QXSocketRunTime::deliverRun(const QXMessages& messages, std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  const QXMessages run(messages.begin() + static_cast<std::ptrdiff_t>(begin),
                       messages.begin() + static_cast<std::ptrdiff_t>(end));
  const auto info = messages[begin]->messageInfo();
  deliverToChannel(run, info.channel, info.type);
}

void QXSocketRunTime::deliverToChannel(const QXMessages& run, std::uint8_t channel, std::uint8_t type) {
  if (channel >= kChannelSlots) {
    static sorvik_utils::log::RateLimit invalid_channel;  // the peer picks the channel
    log_limited(invalid_channel, QXLogLevel::Error, "QXSocketRunTime invalid channel {}", channel);
    return;
  }
  if (channel == 0) {
    channelZeroDidReceive(run, type);
    return;
  }
  const Slot slot = slotOf(channel);
  // The strong reference keeps the receiver alive for the length of the call, even if its owner
  // lets go meanwhile.
  auto target = slot.target.lock();
  if (!target || !slot.receives) {
    static sorvik_utils::log::RateLimit no_receiver;
    log_limited(no_receiver, QXLogLevel::Error, "No receiver for channel:{} recv messages #:{}", channel, run.size());
    return;
  }
  target->socketRunTimeDidReceiveMessages(*this, run, channel, type);
}

void QXSocketRunTime::didLoseMessages(const std::uint32_t* ids, std::uint64_t count, std::uint8_t channel,
                                      std::uint8_t type) {
  if (channel == 0) {
    // Each store overwrites the one before, so the last identifier in the list remains; a count of
    // 0 changes nothing.
    for (std::uint64_t i = 0; i < count; ++i) prevRootMessageID_.store(ids[i]);
    return;
  }
  if (channel >= kChannelSlots) return;
  const Slot slot = slotOf(channel);
  // Checked before the target, so a channel that did not ask for losses, or whose slot close() has
  // cleared, is skipped without an error line.
  if (!slot.losses) return;
  auto target = slot.target.lock();
  if (!target) {
    log_error("No receiver for channel:{} lost messages #:{}", channel, count);
    return;
  }
  target->socketRunTimeDidLoseMessages(*this, ids, count, channel, type);
}

void QXSocketRunTime::channelZeroDidReceive(const QXMessages& run, std::uint8_t type) {
  switch (type) {
    case kPulse:
      for (const auto& message : run) clientDidReceivePulse(*message);
      return;
    case kPulseBack:
      for (const auto& message : run) serverDidReceivePulseBack(*message);
      return;
    case kIgnoredRootType:
      return;
    default:
      log_error("Unknown message type: {}", type);
      for (const auto& message : run) log_error("message: {}", message->description());
  }
}

// Does no range check: callers must have ruled out channels above 10.
QXSocketRunTime::Slot QXSocketRunTime::slotOf(std::uint8_t channel) const {
  std::lock_guard guard(slotsLock_);
  return slots_[channel];
}

template <typename Visit>
void QXSocketRunTime::forEachChild(QXReadData& root, Visit&& visit) {
  // An empty root, or one whose first child does not parse, gets no visits and no error.
  if (root.bytes() == nullptr || root.length() == 0) return;
  auto walker = QXReadData::readDataWithBytesNoCopy(root.bytes(), root.length(), false);
  if (!walker || !walker->parseMessage()) return;
  for (auto child = walker; child; child = child->nextMessage()) visit(*child);
}

void QXSocketRunTime::clientDidReceivePulse(QXReadData& pulse) {
  std::vector<std::shared_ptr<QXData>> answers;
  forEachChild(pulse, [&](QXReadData& child) {
    if (auto answer = clientDidReceivePulseChildMessage(child)) answers.push_back(std::move(answer));
  });
  for (auto& extra : clientPulseBackExtraMessages()) answers.push_back(std::move(extra));
  platform::foundation::QXError error;
  // Sent even when no child gave an answer, so the server then receives a pulse-back without a
  // measurement.
  if (!sendRootMessage(QXWriteData::writeDataWithMessages(answers), kPulseBack, &error)) {
    log_error("Failed to send PulseBack message err: {}", error.description);
  }
}

std::shared_ptr<QXData> QXSocketRunTime::clientDidReceivePulseChildMessage(QXReadData& child) {
  if (child.messageInfo().type != kPulseChild) return nullptr;
  // Echoed back unchanged, which lets the server subtract it from its own clock; the two machines'
  // clocks need not agree.
  const double sent = child.consumeDouble();
  {
    std::lock_guard guard(qualityLock_);
    quality_.RTT = child.consumeDouble();
    quality_.throughput = child.consumeDouble();
    quality_.signalRTT = child.consumeDouble();
  }
  return child_message(kPulseBackChild, &sent, sizeof sent);
}

void QXSocketRunTime::serverDidReceivePulseBack(QXReadData& pulseBack) {
  forEachChild(pulseBack, [&](QXReadData& child) {
    if (!serverDidReceivePulseBackChildMessage(child)) {
      log_error("Unhandled PulseBack child msg type: {}", child.messageInfo().type);
    }
  });
}

bool QXSocketRunTime::serverDidReceivePulseBackChildMessage(QXReadData& child) {
  if (child.messageInfo().type != kPulseBackChild) return false;
  const double sent = child.consumeDouble();
  const double local = clock_->now() - sent;
  std::lock_guard guard(qualityLock_);
  // Only logs; the sample is still blended in below. With an RTT of 0.04 s the line appears above
  // 4 s.
  if (quality_.RTT > 0 && local > 100 * quality_.RTT) {
    log_error("Local RTT jumped 100x: {}", local);
  }
  quality_.lastRTT = local;
  // Zero means no measurement yet, so the first sample is taken whole. After that, an RTT of 0.040
  // and a sample of 0.060 give 0.036 + 0.006 = 0.042, while signalRTT, starting from the same
  // 0.040, moves just to 0.0402.
  quality_.RTT = quality_.RTT == 0 ? local : 0.9 * quality_.RTT + 0.1 * local;
  quality_.signalRTT = quality_.signalRTT == 0 ? quality_.lastRTT : 0.99 * quality_.signalRTT + 0.01 * quality_.lastRTT;
  pulseInterval_ = sent - prevTimestamp_;
  if (quality_.RTT > 0.1) log_info("High RTT:{:2.0f}", quality_.RTT * 1000);
  prevTimestamp_ = sent;
  return true;
}

}  // namespace framework::networking::connectivity
