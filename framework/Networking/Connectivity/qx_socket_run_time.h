// The base of a per-connection message runtime, and the process's one pulse thread.
//
// The pulse thread "Pulse (QXSocketRunTime)" is a serial queue made by its first caller and kept
// to the end of the process; channel and service connect notices and runtimes' pulse timers run
// on it, one at a time. QXSocketRunTime itself is a contract for transport subclasses (none ships):
// it keeps one receiver per channel 1-10, delivers received messages in runs of equal channel and
// type under the shared QXMessageDeliveryLock, answers and measures pulses on channel 0, and
// throttles receive errors. Receivers are registered before the runtime starts; start, close and
// setIdle of one runtime are serialised. Make runtimes with std::make_shared: the pulse timer holds
// them weakly.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/Data/qx_data.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/qx_error.h"

namespace framework::networking::connectivity {

inline constexpr std::uint32_t QXSocketRunTimeRootMessageIDBase = 3000000;
inline constexpr std::int64_t QXSocketRunTimeRecvTimeoutErrorCode = 10;

// weight × average + (1 − weight) × sample; a sample of exactly 0 leaves the average as it is.
double QXRunTimeAverage(double average, double sample, double weight);

// One lock for every runtime's deliveries, made once.
class QXMessageDeliveryLock {
 public:
  static QXMessageDeliveryLock& sharedLock();
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  QXMessageDeliveryLock() = default;
  std::mutex mutex_;
};

// Five values, in seconds and bytes per second.
struct QXSocketRunTimeNetworkQuality {
  double RTT = 0;
  double throughput = 0;
  double lastRTT = 0;
  double lastThroughput = 0;
  double signalRTT = 0;
  bool operator==(const QXSocketRunTimeNetworkQuality&) const = default;
};

class QXSocketRunTime;
using QXMessages = std::vector<std::shared_ptr<data::QXReadData>>;

// A channel's receiver. The runtime holds it weakly.
class QXSocketRunTimeReceiver {
 public:
  virtual ~QXSocketRunTimeReceiver() = default;
  virtual void socketRunTimeDidReceiveMessages(QXSocketRunTime& runtime, const QXMessages& messages,
                                               std::uint8_t channel, std::uint8_t type) = 0;
  virtual void socketRunTimeDidLoseMessages(QXSocketRunTime& runtime, const std::uint32_t* ids, std::uint64_t count,
                                            std::uint8_t channel, std::uint8_t type) = 0;
};

class QXSocketRunTimeDelegate {
 public:
  virtual ~QXSocketRunTimeDelegate() = default;
  virtual void socketRunTimeRecvFailedWithError(QXSocketRunTime& runtime, const platform::foundation::QXError& error) = 0;
};

// The runtime's time: seconds since 2001-01-01 UTC, and the receive loop's pause.
class QXSocketRunTimeClock {
 public:
  virtual ~QXSocketRunTimeClock() = default;
  virtual double now() const = 0;
  virtual void sleep(double seconds) = 0;
};
// The system clock less 978,307,200 s, and a real sleep. One shared instance.
std::shared_ptr<QXSocketRunTimeClock> system_run_time_clock();

class QXSocketRunTime : public std::enable_shared_from_this<QXSocketRunTime> {
 public:
  static constexpr std::int64_t kServerRole = 1;
  static constexpr std::size_t kChannelSlots = 11;

  // The process's pulse thread, made on first use by any thread.
  static platform::dispatch::SerialQueue& pulseThread();

  explicit QXSocketRunTime(std::int64_t role, std::shared_ptr<QXSocketRunTimeClock> clock = system_run_time_clock());
  virtual ~QXSocketRunTime();
  QXSocketRunTime(const QXSocketRunTime&) = delete;
  QXSocketRunTime& operator=(const QXSocketRunTime&) = delete;

  // Channel 0 is the runtime's own and is refused with "Channel zero is reserved".
  void setReceiverTarget(std::uint8_t channel, std::weak_ptr<QXSocketRunTimeReceiver> target, bool receives,
                         bool losses);

  // Sends on channel 0 with the next root identifier (3,000,001 first).
  bool sendRootMessage(const std::shared_ptr<data::QXData>& data, std::uint8_t type,
                       platform::foundation::QXError* error);
  // The transport's send; the base logs "abstract" and answers false.
  virtual bool sendMessage(const std::shared_ptr<data::QXData>& data, std::uint8_t channel, std::uint8_t type,
                           std::uint32_t ID, platform::foundation::QXError* error);

  void start() { startWithPulse(true); }
  void startWithPulse(bool pulse);
  void close();
  void setIdle(bool idle);
  bool isClosed() const;
  bool isIdle() const { return idle_.load(); }

  QXSocketRunTimeNetworkQuality networkQuality() const;
  std::uint32_t prevRootMessageID() const { return prevRootMessageID_.load(); }

  // Server role: sends a pulse every 0.05 s on the pulse thread until idle, closed or stopped.
  void startPulseTimer();
  void stopPulseTimer();

  void didLoseMessages(const std::uint32_t* ids, std::uint64_t count, std::uint8_t channel, std::uint8_t type);
  // Tells the delegate; a second error within 1.1 s of the previous one pauses 1 s first.
  void receiveSessionDidReceiveError(const platform::foundation::QXError& error);
  void setDelegate(std::weak_ptr<QXSocketRunTimeDelegate> delegate);

  // A subclass's receiver thread calls this until it stops: receive, deliver, throttle errors.
  void receiveOnce();
  // Delivers messages in runs of equal channel and type, under the shared delivery lock.
  void postMessages(const QXMessages& messages);

 protected:
  // Transport hooks; run under the runtime's close lock.
  virtual void startWithPulseHook(bool) {}
  virtual void setIdleHook(bool) {}
  // Received messages (none by default) and a receive error, if one came.
  virtual std::optional<QXMessages> receiveMessages(std::optional<platform::foundation::QXError>& error);
  // The children of a pulse: by default one of channel 0, type 1: send time, RTT, throughput, signal RTT.
  virtual std::vector<std::shared_ptr<data::QXData>> serverPulseMessages();
  virtual std::vector<std::shared_ptr<data::QXData>> clientPulseBackExtraMessages() { return {}; }
  // One child of a pulse: type 1 is measured and answered; others give nothing.
  virtual std::shared_ptr<data::QXData> clientDidReceivePulseChildMessage(data::QXReadData& child);
  // One child of a pulse-back: type 2 is measured; false for others.
  virtual bool serverDidReceivePulseBackChildMessage(data::QXReadData& child);

  std::int64_t role() const { return role_; }
  const std::shared_ptr<QXSocketRunTimeClock>& clock() const { return clock_; }

 private:
  struct Slot {
    std::weak_ptr<QXSocketRunTimeReceiver> target;
    bool receives = false;
    bool losses = false;
  };

  Slot slotOf(std::uint8_t channel) const;
  void deliverRun(const QXMessages& messages, std::size_t begin, std::size_t end);
  void deliverToChannel(const QXMessages& run, std::uint8_t channel, std::uint8_t type);
  void channelZeroDidReceive(const QXMessages& run, std::uint8_t type);
  void sendPulse();
  void clientDidReceivePulse(data::QXReadData& pulse);
  void serverDidReceivePulseBack(data::QXReadData& pulseBack);
  template <typename Visit>
  static void forEachChild(data::QXReadData& root, Visit&& visit);

  const std::int64_t role_;
  const std::shared_ptr<QXSocketRunTimeClock> clock_;
  // Copied out before a receiver is called, so that a receiver may register or close.
  mutable std::mutex slotsLock_;
  std::array<Slot, kChannelSlots> slots_{};
  std::weak_ptr<QXSocketRunTimeDelegate> delegate_;

  mutable std::mutex closeLock_;
  bool closed_ = false;
  std::atomic<bool> idle_{false};

  std::atomic<std::uint32_t> rootCounter_{0};
  std::atomic<std::uint32_t> prevRootMessageID_{0};

  mutable std::mutex qualityLock_;
  QXSocketRunTimeNetworkQuality quality_;
  double prevTimestamp_ = 0;
  double pulseInterval_ = 0;
  std::optional<double> lastErrorTime_;

  std::mutex timerLock_;
  std::optional<platform::dispatch::TimerRegistration> pulseTimer_;
};

}  // namespace framework::networking::connectivity
