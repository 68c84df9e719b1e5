// Counts whole minutes spent connected and idle: a one-shot 60 s tick on the main queue, renewed
// on every tick, adds one minute to the state seen at the tick, both to the session's count and
// to the total kept in the user defaults ("QXConnectivityConnectedTime", "QXConnectivityIdleTime").
// Ticks, counters and the timer belong to the main thread; the connected flag may be set from any.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace framework::foundation {

inline constexpr std::string_view kQXConnectivityConnectedTimeKey = "QXConnectivityConnectedTime";
inline constexpr std::string_view kQXConnectivityIdleTimeKey = "QXConnectivityIdleTime";

class QXConnectivityTimekeeper : public std::enable_shared_from_this<QXConnectivityTimekeeper> {
 public:
  // The one instance over the program's main queue and standard defaults, ticking from its creation.
  // Its first use may be on any thread (a tablet's connection): the timer is then started on the
  // main queue.
  static std::shared_ptr<QXConnectivityTimekeeper> sharedTimekeeper();
  // A ticking timekeeper over the given queue and defaults.
  static std::shared_ptr<QXConnectivityTimekeeper> create(std::shared_ptr<platform::dispatch::MainQueue> mainQueue,
                                                          std::shared_ptr<platform::foundation::UserDefaults> defaults,
                                                          QXLogSink sink = {});
  ~QXConnectivityTimekeeper();

  void didConnect() { connected_.store(true); }
  void didDisconnect() { connected_.store(false); }

  // Minutes.
  double totalConnectedTime() const;
  double totalIdleTime() const;
  void setTotalConnectedTime(double minutes);
  void setTotalIdleTime(double minutes);
  double sessionConnectedTime() const { return sessionConnectedTime_; }
  double sessionIdleTime() const { return sessionIdleTime_; }

 private:
  QXConnectivityTimekeeper(std::shared_ptr<platform::dispatch::MainQueue> mainQueue,
                           std::shared_ptr<platform::foundation::UserDefaults> defaults, QXLogSink sink);
  void startTickTimer();
  // At once on the main thread, else posted there.
  void startTickTimerOnMainQueue();
  void tick();

  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  std::shared_ptr<platform::foundation::UserDefaults> defaults_;
  QXLogWriter log_;
  std::atomic<bool> connected_ = false;
  std::optional<platform::dispatch::Cancellable> tickTimer_;
  double sessionConnectedTime_ = 0.0;
  double sessionIdleTime_ = 0.0;
};

}  // namespace framework::foundation
