// The stream pulse: a ping carrying this side's pulse clock, answered at once by a pong that echoes
// it and adds the answering side's received-byte count. From each pong the pinging side takes the
// round-trip time and the rate at which its bytes reached the peer, into the runtime's
// NetworkQuality record; a watchdog ends the runtime when pongs stop.
//
// StreamPulseState is shared by the read thread (byte accounting, try-lock only; ping answers and
// pong processing) and the pulse thread (pings) behind one mutex. Lock order: pulse state, then
// the quality record. The arithmetic (pong_sample, watchdog_verdict) is plain functions of
// timestamps, tested without threads or clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_net/runtime/stream/termination.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::runtime::stream {

using Instant = std::chrono::steady_clock::time_point;
using SendQueueSender = sorvik_utils::channel::Sender<SocketSendEvent>;

struct StreamPulseState {
  explicit StreamPulseState(Instant start_at) : start(start_at) {}
  // Seconds since start.
  double clock(Instant now) const { return std::chrono::duration<double>(now - start).count(); }

  std::uint64_t bytes_received = 0;  // read from the socket since the runtime started
  double last_pong_timestamp = 0;
  std::uint64_t last_pong_bytes = 0;
  Instant start;
};

struct StreamPulseCell {
  explicit StreamPulseCell(Instant start) : state(start) {}
  std::mutex mutex;
  StreamPulseState state;
};
using SharedStreamPulseState = std::shared_ptr<StreamPulseCell>;
inline SharedStreamPulseState make_stream_pulse_state(Instant start = std::chrono::steady_clock::now()) {
  return std::make_shared<StreamPulseCell>(start);
}

// What one pong measures, in this side's time base.
struct PongSample {
  double rtt = 0;         // seconds
  double throughput = 0;  // bytes per second
  std::uint64_t delta_bytes = 0;
  double interval = 0;  // seconds between the pings the last two pongs answered
};

enum class PongRefusal {
  IntervalNotPositive,  // the echoed timestamp is not later than the last pong's
  TimestampNotFinite,
  TimestampAhead,  // later than this side's clock: not a ping of ours
  BytesBelowLast,  // the peer's count went backwards
};

struct PongRefused {
  PongRefusal why;
  double interval = 0;
  std::uint64_t delta_bytes = 0;  // unsigned difference, as the interval warning prints it
};

// The measurement of a pong echoing `timestamp` with the peer's `bytes_received`, given this
// side's clock and the last pong's values; a pong that cannot give a sound sample is refused.
std::expected<PongSample, PongRefused> pong_sample(double now, double last_timestamp, std::uint64_t last_bytes,
                                                   double timestamp, std::uint64_t bytes_received);

enum class WatchdogVerdict { Quiet, Warn, TimedOut };
// Strict thresholds: an age equal to `warn_after` is quiet, one equal to `timeout_after` warns.
WatchdogVerdict watchdog_verdict(std::chrono::steady_clock::duration age, std::chrono::steady_clock::duration warn_after,
                                 std::chrono::steady_clock::duration timeout_after);

// One ping on Root (type StreamPulsePing, message id 0); nothing when it cannot be encoded.
std::optional<protocol::ServiceMessage> build_ping_pulse_msg(const SharedStreamPulseState& state,
                                                             Instant now = std::chrono::steady_clock::now());

// One Root message read from the stream: pings are answered (blocking send of the pong), pongs
// measured, anything else logged and dropped. Runs on the read thread.
void handle_root_msg(protocol::NetworkMessage message, const SendQueueSender& send_queue,
                     const SharedStreamPulseState& state, const connectivity::NetworkQualityLock& quality,
                     Instant now = std::chrono::steady_clock::now());

struct PulseTimers {
  std::chrono::steady_clock::duration ping = std::chrono::milliseconds(50);
  std::chrono::steady_clock::duration check = std::chrono::milliseconds(50);
  std::chrono::steady_clock::duration watchdog = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration warn_after = std::chrono::milliseconds(2500);
  std::chrono::steady_clock::duration timeout_after = std::chrono::seconds(5);
};

// The pulse thread's body: pings, the watchdog, and the end report (Stopped or PulseTimedOut).
void start_pulse(const std::string& name, Running running, const SharedStreamPulseState& state,
                 const connectivity::NetworkQualityLock& quality, const SendQueueSender& send_queue,
                 const RuntimeEventSender& events, const PulseTimers& timers);

}  // namespace sorvik_net::runtime::stream
