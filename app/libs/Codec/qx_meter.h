// Paces the video encoder's output onto the video channel: a thread of its own takes one message
// after another from the delegate and sends each as a datagram, within a byte budget refilled
// sixty times a second; after each message it asks the rate control for the byte rate, reports
// it, and every four seconds saves it for the current link so a later session starts from it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/libs/Codec/RateControl/qx_rate_control.h"
#include "framework/Networking/Connectivity/qx_channel.h"
#include "framework/Networking/Data/qx_data.h"
#include "platform/foundation/qx_error.h"
#include "sorvik_utils/sync/locked_value.h"

namespace platform::foundation {
class UserDefaults;
}

namespace app::codec {

class QXMeter;

class QXMeterDelegate {
 public:
  virtual ~QXMeterDelegate() = default;
  // The next message, or null; may block until one exists.
  virtual std::shared_ptr<framework::networking::data::QXWriteData> outputDataForMeter(QXMeter& meter) = 0;
  // After a null: whether output may come without the delegate calling QXMeter::wake (asked again
  // after an interval), or none can until it does (no encoder yet), so the meter sleeps until then.
  virtual bool meterOutputExpected(QXMeter&) { return true; }
  virtual void meterDidUpdateBytesPerSecond(QXMeter& meter, std::int64_t bytesPerSecond) = 0;
  // Called by stop from another thread: a blocked outputDataForMeter should return soon.
  virtual void meterWillStop(QXMeter&) {}
};

// Where the messages go: the video channel, or a recording stand-in in tests.
class QXMeterChannel {
 public:
  virtual ~QXMeterChannel() = default;
  virtual bool dgramSendMessage(const framework::networking::data::QXWriteData& message, std::uint8_t type,
                                std::uint32_t ID, platform::foundation::QXError* error) = 0;
  virtual framework::networking::connectivity::QXNetworkQuality networkQuality() = 0;
  // The link's send side, read at the rate control's decisions; none: not a stream link.
  virtual rate_control::QXLinkSendSide sendSide() { return {}; }
  virtual std::string name() const = 0;
};
std::shared_ptr<QXMeterChannel> meterChannel(std::shared_ptr<framework::networking::connectivity::QXChannel> channel);

struct QXMeterEnvironment {
  rate_control::QXClock clock = rate_control::secondsSinceReferenceDate;
  std::function<void(std::chrono::microseconds)> sleep = [](std::chrono::microseconds d) {
    std::this_thread::sleep_for(d);
  };
  rate_control::QXLogSink log = rate_control::systemLogSink;
  std::shared_ptr<platform::foundation::UserDefaults> defaults;  // null: nothing saved or loaded
  std::shared_ptr<platform::corewlan::WifiClient> wifi;         // null: no Wi-Fi name
  std::function<std::uint64_t()> resolvedDataLinkType;           // empty: 0, no link
  // The program's: standard user defaults, the shared Wi-Fi client, the state tree's link.
  static QXMeterEnvironment system();
};

class QXMeter {
 public:
  static constexpr std::int64_t kIntervalsPerSecond = 60;
  static constexpr double kIntervalLength = 1000.0 / kIntervalsPerSecond;  // ms
  static constexpr std::int64_t kInitialBytesPerSecond = 700 * 1024;

  QXMeter(std::shared_ptr<QXMeterChannel> channel, std::shared_ptr<rate_control::QXRateControl> congestionControl,
          QXMeterEnvironment environment = QXMeterEnvironment::system());
  ~QXMeter();
  QXMeter(const QXMeter&) = delete;
  QXMeter& operator=(const QXMeter&) = delete;

  void start();
  // Clears running, wakes the delegate and joins the thread (from the meter thread itself it
  // only asks the thread to leave).
  void stop();
  bool running() const { return running_.load(); }
  // Output can come now: a meter waiting after its delegate said none could asks again. Any thread.
  void wake();

  std::int64_t maxBytesPerInterval() const { return bytesPerSecond() / kIntervalsPerSecond; }
  // The manual rate in rate-control mode 3, else the stored rate.
  std::int64_t bytesPerSecond() const;
  void setBytesPerSecond(std::int64_t value) { bytesPerSecond_.store(value); }
  std::int64_t manualRateControlBytesPerSecond() const { return manualBytesPerSecond_.load(); }
  void setManualRateControlBytesPerSecond(std::int64_t value) { manualBytesPerSecond_.store(value); }

  // Messages the tablet reported lost (any thread); each interval's share of those sent goes to
  // the rate control.
  void noteLostMessages(std::uint64_t count) { lostMessages_.fetch_add(count); }

  std::shared_ptr<rate_control::QXRateControl> congestionControl() const { return congestionControl_.get(); }
  void setCongestionControl(std::shared_ptr<rate_control::QXRateControl> control) {
    congestionControl_.set(std::move(control));
  }
  std::shared_ptr<QXMeterDelegate> delegate() const { return delegate_.load().lock(); }
  void setDelegate(std::weak_ptr<QXMeterDelegate> delegate) {
    delegate_.store(std::move(delegate));
    wake();
  }
  const std::shared_ptr<QXMeterChannel>& channel() const { return channel_; }

  static std::optional<std::string> wifiName(const QXMeterEnvironment& environment);
  static std::optional<std::string> savedMeterName(const QXMeterEnvironment& environment);
  static std::int64_t loadInitialMeter(const QXMeterEnvironment& environment);

 private:
  void meterThread(std::uint64_t number);
  void saveMeterIfNeeded();
  std::shared_ptr<framework::networking::data::QXWriteData> nextMessage();

  const std::shared_ptr<QXMeterChannel> channel_;
  const QXMeterEnvironment environment_;
  sorvik_utils::sync::LockedValue<std::shared_ptr<rate_control::QXRateControl>> congestionControl_;
  std::atomic<std::weak_ptr<QXMeterDelegate>> delegate_;
  std::atomic<std::int64_t> bytesPerSecond_{kInitialBytesPerSecond};
  std::atomic<std::int64_t> manualBytesPerSecond_{0};
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> lostMessages_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex wakeLock_;
  std::condition_variable woken_;
  std::uint64_t wakes_ = 0;  // under wakeLock_
  std::mutex threadLock_;  // start and stop
  std::thread thread_;
  std::shared_ptr<framework::networking::data::QXWriteData> deferredData_;  // the meter thread's
};

}  // namespace app::codec
