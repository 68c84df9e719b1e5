/*
 * Runs the loop that moves encoder output to the channel at a controlled rate. One thread runs
 * meterThread, which gets data through nextMessage, sends it or parks it in deferredData_ until
 * the next budget, then lets the rate control set the rate from which later budgets are computed.
 * Other threads reach the loop through atomics, the locked rate control and the wake counter,
 * while threadLock_ serializes start and stop. The rate is saved under a key for the current link,
 * and loadInitialMeter reads it back under the same key.
 */
#include "app/libs/Codec/qx_meter.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "platform/corewlan/wifi_client.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace app::codec {

namespace {

using framework::networking::data::QXWriteData;
using rate_control::QXLogLevel;

constexpr std::int32_t kManualRateMode = 3;
constexpr double kSaveEverySeconds = 4.0;
constexpr double kMillisecondsPerSecond = 1000;
// 16.67 ms times 1000, truncated: a pause of 16666 microseconds between two polls of a delegate
// that expects output.
constexpr auto kIntervalSleep =
    std::chrono::microseconds(static_cast<std::int64_t>(QXMeter::kIntervalLength * kMillisecondsPerSecond));

// Shared by all meters of the process, so each started thread gets a name of its own, also after a
// restart.
std::atomic<std::uint64_t> meterThreadCounter{0};

// A closed channel fails every message the encoder still hands over: a new error's text is
// written at once and once more, its further repeats at most once a minute with their count.
class SendErrorLines {
 public:
  std::optional<std::string> admitted(std::string text) {
    if (text != text_) {
      text_ = text;
      written_ = 0;
      // A fresh limit with each new text, so the repeats of one error do not count against the
      // next.
      limit_ = std::make_unique<sorvik_utils::log::RateLimit>(std::chrono::minutes(1));
    }
    if (written_ < kAtOnce) {
      ++written_;
      return text;
    }
    return limit_->admitted([&] { return std::move(text); });
  }

 private:
  static constexpr int kAtOnce = 2;
  std::string text_;
  int written_ = 0;
  std::unique_ptr<sorvik_utils::log::RateLimit> limit_;
};

class ChannelAdapter final : public QXMeterChannel {
 public:
  explicit ChannelAdapter(std::shared_ptr<framework::networking::connectivity::QXChannel> channel)
      : channel_(std::move(channel)) {}
  bool dgramSendMessage(const QXWriteData& message, std::uint8_t type, std::uint32_t ID,
                        platform::foundation::QXError* error) override {
    return channel_->dgramSendMessage(message, type, ID, error);
  }
  framework::networking::connectivity::QXNetworkQuality networkQuality() override {
    return channel_->networkQuality();
  }
  rate_control::QXLinkSendSide sendSide() override {
    // Translates the channel's record into the rate control's own type and stamps it with the time
    // of the reading. A link without a backlog keeps nullopt, which is different from a backlog of
    // zero.
    auto side = channel_->sendSide();
    rate_control::QXLinkSendSide link{side.stream, std::nullopt, std::move(side.deliveryRates),
                                      std::chrono::steady_clock::now()};
    if (side.backlog) link.backlog = {side.backlog->at, side.backlog->written, side.backlog->waiting};
    return link;
  }
  std::string name() const override { return channel_->name(); }

 private:
  std::shared_ptr<framework::networking::connectivity::QXChannel> channel_;
};

}  // namespace

std::shared_ptr<QXMeterChannel> meterChannel(std::shared_ptr<framework::networking::connectivity::QXChannel> channel) {
  return std::make_shared<ChannelAdapter>(std::move(channel));
}

QXMeterEnvironment QXMeterEnvironment::system() {
  QXMeterEnvironment environment;
  environment.defaults = platform::foundation::standardUserDefaults();
  environment.wifi = platform::corewlan::shared_wifi_client();
  // A function, not a value: the link can change while the meter runs, and each load or save must
  // use the one in use then.
  environment.resolvedDataLinkType = [] {
    return static_cast<std::uint64_t>(
        runtime_system::TRGlobal::globalSystem().connectivity()->resolvedDataLinkType());
  };
  return environment;
}

QXMeter::QXMeter(std::shared_ptr<QXMeterChannel> channel, std::shared_ptr<rate_control::QXRateControl> congestionControl,
                 QXMeterEnvironment environment)
    : channel_(std::move(channel)), environment_(std::move(environment)), congestionControl_(std::move(congestionControl)) {
  environment_.log(QXLogLevel::Info, __FILE__, __LINE__,
                   fmt::format("meter: init for channel: {}", channel_ ? channel_->name() : std::string("(null)")));
}

QXMeter::~QXMeter() { stop(); }

void QXMeter::start() {
  const std::lock_guard guard(threadLock_);
  if (running_.load()) {
    environment_.log(QXLogLevel::Info, __FILE__, __LINE__, "Meter: already running, will not spin up a new thread");
    return;
  }
  // Joined before cancelled_ is cleared, or the old thread could miss its order to leave.
  // Assigning to a std::thread that is still joinable would also end the process.
  if (thread_.joinable()) thread_.join();  // a thread asked to leave from within itself
  running_.store(true);
  cancelled_.store(false);
  const std::uint64_t number = ++meterThreadCounter;
  thread_ = std::thread([this, number] { meterThread(number); });
}

void QXMeter::stop() {
  const std::lock_guard guard(threadLock_);
  running_.store(false);
  cancelled_.store(true);
  // After cancelled_ is set: a thread asleep in nextMessage tests that flag when it is woken, and
  // would go back to sleep if it were still false.
  wake();
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  // Before the join, since the meter thread may be blocked inside the delegate's
  // outputDataForMeter, and the join would wait for as long as that call does.
  if (auto delegate = this->delegate()) delegate->meterWillStop(*this);
  thread_.join();
}

std::int64_t QXMeter::bytesPerSecond() const {
  const auto control = congestionControl();
  if (control && control->rateControlMode() == kManualRateMode) return manualBytesPerSecond_.load();
  return bytesPerSecond_.load();
}

std::optional<std::string> QXMeter::wifiName(const QXMeterEnvironment& environment) {
  return environment.wifi ? environment.wifi->ssid() : std::nullopt;
}

std::optional<std::string> QXMeter::savedMeterName(const QXMeterEnvironment& environment) {
  const std::uint64_t link = environment.resolvedDataLinkType ? environment.resolvedDataLinkType() : 0;
  switch (link) {
    case 1:
      // The network's name is part of the key, so each Wi-Fi network has its own saved rate: one
      // named Home gives QXMeterWiFi-Home. Without a name there is no key, and nothing is loaded
      // or saved.
      if (auto name = wifiName(environment)) return "QXMeterWiFi-" + *name;
      return std::nullopt;
    case 2:
      return "QXMeterEthernetAndWifi";
    case 3:
      return "QXMeterEthernet";
    case 4:
      return "QXMeterThunderbolt";
    case 5:
      return "QXMeterUSB";
    case 6:
      return "QXMeterP2PWiFi";
    default:
      return std::nullopt;
  }
}

std::int64_t QXMeter::loadInitialMeter(const QXMeterEnvironment& environment) {
  const auto key = savedMeterName(environment);
  // 0 stands for no saved rate: no key for the link, no defaults, nothing stored, or a stored
  // value that is not an integer.
  if (!key || !environment.defaults) return 0;
  const auto object = environment.defaults->objectForKey(*key);
  if (!object) return 0;
  const std::int64_t value = platform::foundation::integer_value(*object).value_or(0);
  environment.log(QXLogLevel::Info, __FILE__, __LINE__, fmt::format("*** Loaded meter: {}", value));
  return value;
}

void QXMeter::saveMeterIfNeeded() {
  // The key is worked out anew at each save, so after a change of link the rate goes under the new
  // link.
  const auto key = savedMeterName(environment_);
  if (key && environment_.defaults) environment_.defaults->setInteger(bytesPerSecond(), *key);
}

void QXMeter::wake() {
  {
    const std::lock_guard guard(wakeLock_);
    ++wakes_;
  }
  woken_.notify_all();
}

std::shared_ptr<QXWriteData> QXMeter::nextMessage() {
  // A message put off for lack of budget goes first, which keeps the delegate's order.
  if (deferredData_) return std::exchange(deferredData_, nullptr);
  while (!cancelled_.load()) {
    std::uint64_t seen = 0;
    {
      const std::lock_guard guard(wakeLock_);
      // Read before the delegate is asked. If a wake arrives between its null answer and the wait
      // below, wakes_ no longer equals seen and the wait ends at once; read later, that wake would
      // be lost.
      seen = wakes_;
    }
    bool expected = false;
    {
      const auto delegate = this->delegate();
      if (auto message = delegate ? delegate->outputDataForMeter(*this) : nullptr) return message;
      expected = delegate && delegate->meterOutputExpected(*this);
    }
    if (cancelled_.load()) break;
    if (expected) {
      environment_.sleep(kIntervalSleep);
      continue;
    }
    // Without a delegate or an encoder, asleep until woken: a poll each interval woke the thread
    // sixty times a second for as long as no tablet watched. The delegate is not held meanwhile.
    std::unique_lock guard(wakeLock_);
    woken_.wait(guard, [&] { return cancelled_.load() || wakes_ != seen; });
  }
  return nullptr;
}

void QXMeter::meterThread(std::uint64_t number) {
  sorvik_utils::thread::set_current_name(fmt::format("QXMeter-{}", number));
  double intervalStart = environment_.clock();
  double lastSave = intervalStart;
  std::int64_t budget = maxBytesPerInterval();
  std::int64_t intervalBudget = budget;
  std::int64_t sentInInterval = 0;
  std::uint64_t messagesInInterval = 0;
  std::shared_ptr<rate_control::QXRateControl> readingSendSide;
  SendErrorLines errorLines;
  while (!cancelled_.load()) {
    // The rate control reads the link's send side at its decisions; a control set later reads it too.
    if (const auto control = congestionControl(); control && control != readingSendSide && channel_) {
      control->setSendSideSource([channel = std::weak_ptr(channel_)] {
        const auto held = channel.lock();
        return held ? held->sendSide() : rate_control::QXLinkSendSide{};
      });
      readingSendSide = control;
    }
    const double now = environment_.clock();
    if ((now - intervalStart) * kMillisecondsPerSecond > kIntervalLength) {
      // What the interval used of what its budget allowed over its length: an interval that
      // waited for the encoder is a long one, its budget not used.
      if (const auto control = congestionControl()) {
        // With a budget of 11946 bytes and an interval that lasted 0.1 s, the allowance is 11946 *
        // 60 * 0.1 = 71676 bytes, against which the bytes sent are measured.
        control->addSendInterval(static_cast<double>(sentInInterval), static_cast<double>(intervalBudget) *
                                                                          kIntervalsPerSecond * (now - intervalStart));
        // Without a message sent there is nothing to divide by; the losses then stay in
        // lostMessages_ for the next interval that sends.
        if (messagesInInterval > 0) {
          const auto lost = static_cast<double>(lostMessages_.exchange(0));
          // Capped because reports can concern messages of earlier intervals: 3 lost against 2
          // sent would give 1.5.
          control->setLossShare(std::min(1.0, lost / static_cast<double>(messagesInInterval)));
        }
      }
      messagesInInterval = 0;
      budget = maxBytesPerInterval();
      intervalBudget = budget;
      sentInInterval = 0;
      // Counted from now, not from the planned end, so time lost in a long wait is not made up by
      // a burst of short intervals.
      intervalStart = now;
    }
    auto message = nextMessage();
    // Tested again because stop may have come while nextMessage waited; a message fetched by then
    // is dropped.
    if (cancelled_.load() || !message) break;
    const auto length = static_cast<std::int64_t>(message->length());
    // At 716800 bytes per second the budget is 11946. Nine messages of 1200 bytes leave 1146, so
    // the tenth is put off. A message as large as a whole interval's budget is sent regardless,
    // since no later interval could hold it and it would be put off forever; it can leave the
    // budget below zero.
    if (budget > length || length >= maxBytesPerInterval()) {
      platform::foundation::QXError error;
      if (!channel_->dgramSendMessage(*message, 0, 0, &error)) {
        if (auto line = errorLines.admitted(fmt::format("ERROR: Error Domain={} Code={} \"{}\"", error.domain,
                                                        error.code, error.description))) {
          environment_.log(QXLogLevel::Error, __FILE__, __LINE__, *line);
        }
      }
      // A failed send uses up budget like a good one, so a closed channel does not make the loop
      // run faster than the rate.
      budget -= length;
      sentInInterval += length;
      ++messagesInInterval;
    } else {
      deferredData_ = std::move(message);
      // Until the interval's end, not a whole interval more: a longer wait stretches every interval
      // that defers and sends less than the budget allows.
      const double left = intervalStart + kIntervalLength / kMillisecondsPerSecond - environment_.clock();
      // The extra microsecond carries the clock past the interval's end, which the test above
      // requires to be exceeded. The lower bound covers an end that has already passed.
      environment_.sleep(std::max(std::chrono::microseconds(1),
                                  std::chrono::microseconds(static_cast<std::int64_t>(left * 1e6) + 1)));
    }
    // The channel's figures are in milliseconds; the rate control takes seconds.
    const auto quality = channel_->networkQuality();
    if (const auto control = congestionControl()) {
      const double rate =
          control->controlDecision(quality.RTT / kMillisecondsPerSecond, quality.lastRTT / kMillisecondsPerSecond,
                                   quality.throughput, quality.lastThroughput);
      bytesPerSecond_.store(static_cast<std::int64_t>(rate));
    }
    // Reports bytesPerSecond(), not the rate just stored, so in manual mode the delegate is told
    // the manual rate.
    if (const auto delegate = this->delegate()) delegate->meterDidUpdateBytesPerSecond(*this, bytesPerSecond());
    if (now - lastSave >= kSaveEverySeconds) {
      saveMeterIfNeeded();
      lastSave = now;
    }
  }
  // A message left from this run must not be the first one sent after a restart.
  deferredData_.reset();
}

}  // namespace app::codec
