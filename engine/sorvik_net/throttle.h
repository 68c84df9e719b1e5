// Pacing of a sender's output to a rate: events per second, bytes per second, or the metered
// throughput rate control publishes for a channel. ThrottleSender runs the forwarding "throttle
// thread" between a producer and a session's send channel; its rendezvous hand-over makes the
// producer wait while the thread paces. At rate 0 a sleep lasts at most 1 s and the rate is read
// again at the next event (a zero rate would otherwise ask for an endless sleep, and a metered
// rate can rise).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <variant>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::throttle {

using runtime::SocketSendEvent;

class MeteredThrottle {
 public:
  explicit MeteredThrottle(connectivity::MeteredThroughputLock shared, std::uint64_t last = 0)
      : shared_(std::move(shared)), last_(last) {}
  // The shared value read without waiting, or the last value read while a writer holds it.
  std::uint64_t metered_throughput();

 private:
  connectivity::MeteredThroughputLock shared_;
  std::uint64_t last_;
};

class Throttle {
 public:
  struct Events {
    std::uint64_t rate;
  };
  struct BytesPerSecond {
    std::uint64_t rate;
  };
  static Throttle events(std::uint64_t rate) { return Throttle(Events{rate}); }
  static Throttle bytes(std::uint64_t rate) { return Throttle(BytesPerSecond{rate}); }
  static Throttle metered(MeteredThrottle m) { return Throttle(std::move(m)); }

  std::uint64_t units_sent(const SocketSendEvent& event) const;
  std::chrono::milliseconds duration_for_units(std::uint64_t units);
  std::uint64_t units_for_duration(std::chrono::steady_clock::duration d);
  std::uint64_t rate();

 private:
  explicit Throttle(std::variant<Events, BytesPerSecond, MeteredThrottle> kind) : kind_(std::move(kind)) {}
  std::variant<Events, BytesPerSecond, MeteredThrottle> kind_;
};

struct ThrottleEvent {
  std::optional<SocketSendEvent> send;  // empty: Shutdown
};

// The thread's clock and sleep; tests inject a manual pair.
struct ThrottleClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static ThrottleClock steady();
};

// The longest sleep when the rate is 0.
inline constexpr std::chrono::milliseconds kZeroRateSleep{1000};

// Converts a double to u64 with saturation (negative or NaN gives 0).
std::uint64_t saturating_u64(double value);

class ThrottleSender {
 public:
  ThrottleSender(Throttle throttle, sorvik_utils::channel::Sender<SocketSendEvent> session_sender,
                 ThrottleClock clock = ThrottleClock::steady());
  ~ThrottleSender() = default;
  ThrottleSender(ThrottleSender&&) = default;

  // Returns once the thread has taken the event; the event comes back when the thread has ended.
  std::expected<void, sorvik_utils::channel::SendError<ThrottleEvent>> send(SocketSendEvent event);
  std::expected<void, sorvik_utils::channel::SendError<ThrottleEvent>> stop();

 private:
  sorvik_utils::channel::Sender<SocketSendEvent> session_sender_;
  sorvik_utils::channel::Sender<ThrottleEvent> events_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

// The body of the throttle thread.
void run_thread(Throttle throttle, sorvik_utils::channel::Receiver<ThrottleEvent> events,
                sorvik_utils::channel::Sender<SocketSendEvent> session_sender, ThrottleClock clock = ThrottleClock::steady());

}  // namespace sorvik_net::throttle
