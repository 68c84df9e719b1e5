/*
 * Forwards events from a producer to a session channel and sleeps in between so that the output
 * keeps to a rate. ThrottleSender hands each event to run_thread(), which passes it on at once,
 * adds its cost in units to a signed balance and sleeps if the balance is above zero. Time between
 * turns of the loop is converted back into units and taken off that balance. Throttle does both
 * conversions from whichever kind of rate it holds. The loop ends on an empty event or when either
 * channel fails.
 */
#include "sorvik_net/throttle.h"

#include <cmath>
#include <limits>
#include <thread>

#include "sorvik_utils/log.h"

namespace sorvik_net::throttle {

namespace {
constexpr std::string_view kThrottleTarget = "sorvik_net::throttle";
}

std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;  // negative, zero or NaN
  // The literal rounds to 2^64 as a double; casting a value that large would be undefined, so the
  // bound is tested before the cast.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t MeteredThrottle::metered_throughput() {
  auto guard = shared_->try_read();
  if (!guard) return last_;
  last_ = saturating_u64(**guard);
  return last_;
}

std::uint64_t Throttle::rate() {
  if (auto* e = std::get_if<Events>(&kind_)) return e->rate;
  if (auto* b = std::get_if<BytesPerSecond>(&kind_)) return b->rate;
  return std::get<MeteredThrottle>(kind_).metered_throughput();
}

// With a byte or metered rate only Service messages cost units; other events count 0 and leave the
// balance alone.
std::uint64_t Throttle::units_sent(const SocketSendEvent& event) const {
  if (std::holds_alternative<Events>(kind_)) return 1;
  if (const auto* s = std::get_if<SocketSendEvent::Service>(&event.value)) return s->message.message.size_of();
  return 0;
}

// Divides by units per millisecond: 500 units at rate 2000 give 500 / 2.0 = 250 ms. The cap at the
// i64 maximum keeps the cast to the signed count from going negative.
std::chrono::milliseconds Throttle::duration_for_units(std::uint64_t units) {
  const double r = static_cast<double>(rate());
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(saturating_u64(static_cast<double>(units) / (r / 1000.0)),
                                                                           std::numeric_limits<std::int64_t>::max())));
}

std::uint64_t Throttle::units_for_duration(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return saturating_u64(static_cast<double>(ms) * (static_cast<double>(rate()) / 1000.0));
}

ThrottleClock ThrottleClock::steady() {
  return {[] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

void run_thread(Throttle throttle, sorvik_utils::channel::Receiver<ThrottleEvent> events,
                sorvik_utils::channel::Sender<SocketSendEvent> session_sender, ThrottleClock clock) {
  sorvik_utils::log::info(kThrottleTarget, "Throttle thread started");
  // Units sent minus units that elapsed time has paid for. Below zero it is credit: at 10 events
  // per second, one event and then 1.1 s between turns leave 1 - 11 = -10, so the next ten events
  // pass without a sleep.
  std::int64_t balance = 0;
  std::optional<std::chrono::steady_clock::time_point> previous;
  for (;;) {
    const auto now = clock.now();
    if (previous) {
      balance -= static_cast<std::int64_t>(
          std::min<std::uint64_t>(throttle.units_for_duration(now - *previous), std::numeric_limits<std::int64_t>::max() / 2));
    }
    // now was read before recv(), so time spent waiting there also counts at the next turn.
    previous = now;
    auto event = events.recv();
    if (!event) {
      sorvik_utils::log::error(kThrottleTarget, "Error receiving unit: {}", sorvik_utils::channel::to_string(event.error()));
      break;
    }
    if (!event->send) {
      sorvik_utils::log::info(kThrottleTarget, "Shutting down throttle thread");
      break;
    }
    const std::uint64_t units = throttle.units_sent(*event->send);
    if (auto sent = session_sender.send(std::move(*event->send)); !sent) {
      sorvik_utils::log::error(kThrottleTarget, "Error sending to network: {}, throttle shutting down", sent.error().message());
      break;
    }
    balance += static_cast<std::int64_t>(std::min<std::uint64_t>(units, std::numeric_limits<std::int64_t>::max() / 2));
    if (balance > 0) {
      // duration_for_units reads the rate itself; a zero rate would ask for an endless sleep.
      clock.sleep(throttle.rate() == 0 ? kZeroRateSleep
                                       : throttle.duration_for_units(static_cast<std::uint64_t>(balance)));
    }
  }
  sorvik_utils::log::info(kThrottleTarget, "Exiting throttle thread");
}

ThrottleSender::ThrottleSender(Throttle throttle, sorvik_utils::channel::Sender<SocketSendEvent> session_sender,
                               ThrottleClock clock)
    : session_sender_(session_sender) {
  auto [tx, rx] = sorvik_utils::channel::bounded<ThrottleEvent>(0);
  events_ = tx;
  thread_ = sorvik_utils::thread::spawn_named(
      "throttle thread",
      [throttle = std::move(throttle), rx = std::move(rx), session_sender, clock = std::move(clock)]() mutable {
        run_thread(std::move(throttle), std::move(rx), std::move(session_sender), std::move(clock));
      });
}

std::expected<void, sorvik_utils::channel::SendError<ThrottleEvent>> ThrottleSender::send(SocketSendEvent event) {
  return events_.send(ThrottleEvent{std::move(event)});
}

// The empty event is taken only after the thread's current sleep, so this call can block for that
// long before the join.
std::expected<void, sorvik_utils::channel::SendError<ThrottleEvent>> ThrottleSender::stop() {
  auto sent = events_.send(ThrottleEvent{std::nullopt});
  if (!sent) return sent;
  if (thread_.joinable()) (void)thread_.join();
  return {};
}

}  // namespace sorvik_net::throttle
