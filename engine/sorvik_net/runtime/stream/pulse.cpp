/*
 * Measures round-trip time and throughput of a stream with ping and pong records, and ends the
 * pulse thread when pongs stay away. start_pulse queues pings on a timer; the peer's pong comes
 * back through handle_root_msg, and process_pong turns it into a sample for the shared quality
 * object, which the watchdog in start_pulse reads. Incoming pings are answered on the same path.
 * The pulse-state mutex guards the clock, the byte count and the last accepted pong, which both
 * paths share.
 */
#include "sorvik_net/runtime/stream/pulse.h"

#include <fmt/core.h>

#include <cmath>

#include "sorvik_net/protocol/pulse_messages.h"
#include "sorvik_net/runtime/datagram/pulse.h"
#include "sorvik_net/runtime/duration_debug.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::stream {

namespace {
constexpr std::string_view kPulseTarget = "sorvik_net::runtime::stream::pulse";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using datagram::colored;
using protocol::Channel;
using protocol::PulseMessageType;
using protocol::RootMessageType;
using protocol::StreamPulseMessage;

// Lines that the peer's Root messages decide.
log::RateLimit undecodable_pulses, refused_pongs, unknown_root_types, datagram_pulses;

std::string_view type_name(PulseMessageType t) { return t == PulseMessageType::Ping ? "Ping" : "Pong"; }

std::string pulse_debug(const StreamPulseMessage& m) {
  return fmt::format("StreamPulseMessage {{ network_quality: {}, msg_type: {} }}", m.network_quality.debug(),
                     type_name(m.msg_type));
}

std::string_view refusal_text(PongRefusal why) {
  switch (why) {
    case PongRefusal::IntervalNotPositive: return "interval not positive";
    case PongRefusal::TimestampNotFinite: return "timestamp not finite";
    case PongRefusal::TimestampAhead: return "timestamp ahead of the pulse clock";
    case PongRefusal::BytesBelowLast: return "byte count below the last pong's";
  }
  return "";
}

protocol::ServiceMessage root_message(RootMessageType type, const StreamPulseMessage& m) {
  return protocol::ServiceMessage::make(0, Channel::Root, static_cast<std::uint8_t>(type), protocol::encode(m));
}

// Echoes the ping's timestamp unchanged and adds the bytes received here. The pinging side thus
// compares the timestamp with its own clock, and the two clocks need not agree.
void answer_ping(const protocol::NetworkMessage& message, const SendQueueSender& send_queue,
                 const SharedStreamPulseState& state) {
  auto ping = protocol::decode_stream_pulse(message.message_payload_slice());
  if (!ping) {
    undecodable_pulses.warn(kPulseTarget, "Stream pulse failed to deserialize incoming ping msg: {} - {}", message.display(),
                            ping.error().to_string());
    return;
  }
  protocol::ServiceMessage pong_message;
  {
    // Held only while the byte count is read and the pong is encoded; it is released before the
    // send, so a send that has to wait does not block other users of the state.
    std::lock_guard lock(state->mutex);
    const StreamPulseMessage pong{{ping->network_quality.timestamp, 0.0, 0.0, state->state.bytes_received},
                                  PulseMessageType::Pong};
    log::trace(kPulseTarget, "Stream pulse sending: {} \u2013 {}", "Pong", pulse_debug(pong));
    pong_message = root_message(RootMessageType::StreamPulsePong, pong);
  }
  auto sent = send_queue.send(SocketSendEvent::pulse(std::move(pong_message)));
  if (!sent) log::warn(kPulseTarget, "Stream pulse failed to send pong reply msg: {}", sent.error().message());
}

// The timestamp in a pong is one this side once sent, and the byte count is what the peer has
// received so far. Two accepted pongs together therefore give the throughput of this side's
// sending.
void process_pong(const protocol::NetworkMessage& message, const SharedStreamPulseState& state,
                  const connectivity::NetworkQualityLock& quality, Instant now) {
  auto pong = protocol::decode_stream_pulse(message.message_payload_slice());
  if (!pong) {
    undecodable_pulses.warn(kPulseTarget, "Stream pulse failed to deserialize incoming pong msg: {} - {}", message.display(),
                            pong.error().to_string());
    return;
  }
  std::lock_guard lock(state->mutex);
  auto& s = state->state;
  const double timestamp = pong->network_quality.timestamp;
  const std::uint64_t bytes = pong->network_quality.bytes_received;
  auto sample = pong_sample(s.clock(now), s.last_pong_timestamp, s.last_pong_bytes, timestamp, bytes);
  if (!sample) {
    if (sample.error().why == PongRefusal::IntervalNotPositive) {
      refused_pongs.warn(
          kPulseTarget, "Stream pulse interval <= 0.  Skipping network quality update. Pulse internval: {}, delta bytes recv: {}",
          sample.error().interval, sample.error().delta_bytes);
    } else {
      refused_pongs.warn(kPulseTarget, "Stream pulse ignoring pong ({}): timestamp {}, pulse clock {}, bytes recv {}, last {}",
                         refusal_text(sample.error().why), timestamp, s.clock(now), bytes, s.last_pong_bytes);
    }
    // A refused pong leaves the last values as they were, so the next one is measured against the
    // last accepted pong.
    return;
  }
  s.last_pong_bytes = bytes;
  s.last_pong_timestamp = timestamp;
  log::trace(kPulseTarget, "{}",
             colored(fmt::format("[TCP] PULSE Recv: last RTT: {}ms, last bytes: {} bytes", sample->rtt * 1000,
                                 sample->delta_bytes),
                     186, 0));
  // The quality lock is taken while the state mutex is still held; code that needs both must take
  // them in this order to avoid a deadlock.
  auto q = quality->write();
  // The jump check gets the new RTT before update_rtt does and the high check runs after it, so
  // these calls should not be reordered.
  q->check_rtt_jump(sample->rtt);
  q->update_rtt(sample->rtt, now);
  q->check_rtt_high(now);
  q->update_throughput(sample->throughput);
}
}  // namespace

// Turns two successive pongs into one sample. With now = 10.25, a timestamp of 10.0 after 8.0 and
// 5000 bytes after 1000, the RTT is 0.25 s, the interval 2 s, the delta 4000 bytes and the
// throughput 2000 bytes per second.
std::expected<PongSample, PongRefused> pong_sample(double now, double last_timestamp, std::uint64_t last_bytes,
                                                   double timestamp, std::uint64_t bytes_received) {
  const double interval = timestamp - last_timestamp;
  // Unsigned, so a count below the last one wraps: 900 after 1000 gives 2^64 - 100. A refusal may
  // carry such a value; a returned sample cannot.
  const std::uint64_t delta = bytes_received - last_bytes;
  // Must come first: comparisons with NaN are false, so a NaN timestamp would pass all the checks
  // below.
  if (!std::isfinite(timestamp)) return std::unexpected(PongRefused{PongRefusal::TimestampNotFinite, interval, delta});
  // A timestamp later than the clock would give a negative RTT.
  if (timestamp > now) return std::unexpected(PongRefused{PongRefusal::TimestampAhead, interval, delta});
  // Catches a repeated pong, whose interval is 0 and would be the divisor below, as well as one
  // that arrives out of order.
  if (interval <= 0) return std::unexpected(PongRefused{PongRefusal::IntervalNotPositive, interval, delta});
  if (bytes_received < last_bytes) return std::unexpected(PongRefused{PongRefusal::BytesBelowLast, interval, delta});
  return PongSample{now - timestamp, static_cast<double>(delta) / interval, delta, interval};
}

// Both limits are exclusive and the timeout is tested first. With a warning after 5 s and a
// timeout after 10 s, an age of 5 s is Quiet, 10 s is still Warn and 11 s is TimedOut.
WatchdogVerdict watchdog_verdict(std::chrono::steady_clock::duration age, std::chrono::steady_clock::duration warn_after,
                                 std::chrono::steady_clock::duration timeout_after) {
  if (age > timeout_after) return WatchdogVerdict::TimedOut;
  if (age > warn_after) return WatchdogVerdict::Warn;
  return WatchdogVerdict::Quiet;
}

std::optional<protocol::ServiceMessage> build_ping_pulse_msg(const SharedStreamPulseState& state, Instant now) {
  std::lock_guard lock(state->mutex);
  // The clock value is what the peer echoes in its pong, and pong_sample later subtracts it from
  // the clock to get the RTT.
  const StreamPulseMessage ping{{state->state.clock(now), 0.0, 0.0, state->state.bytes_received}, PulseMessageType::Ping};
  log::trace(kPulseTarget, "{}", colored(fmt::format("[TCP] PULSE sending: {} \u2013 {}", "Ping", pulse_debug(ping)), 136, 0));
  // Encoding a fixed-width record into memory cannot fail, so the "Failed to serialize" path of
  // the protocol has no counterpart here.
  return root_message(RootMessageType::StreamPulsePing, ping);
}

// Runs on the thread that delivers the read batch. An unknown, misplaced or undecodable message is
// logged and dropped without ending the stream.
void handle_root_msg(protocol::NetworkMessage message, const SendQueueSender& send_queue,
                     const SharedStreamPulseState& state, const connectivity::NetworkQualityLock& quality, Instant now) {
  const auto type = protocol::root_message_type_from_byte(message.header.msg_type);
  if (!type) {
    unknown_root_types.error(kPulseTarget, "Stream found an unknown Root message type: {}", message.display());
    return;
  }
  switch (*type) {
    case RootMessageType::StreamPulsePing: return answer_ping(message, send_queue, state);
    case RootMessageType::StreamPulsePong: return process_pong(message, state, quality, now);
    case RootMessageType::DatagramPulsePing:
    case RootMessageType::DatagramPulsePong:
      datagram_pulses.warn(kPulseTarget, "Ignoring unexpected datagram pulse message on stream pulse: {}",
                           protocol::root_message_type_name(*type));
      return;
  }
}

void start_pulse(const std::string& name, Running running, const SharedStreamPulseState& state,
                 const connectivity::NetworkQualityLock& quality, const SendQueueSender& send_queue,
                 const RuntimeEventSender& events, const PulseTimers& timers) {
  log::info(kPulseTarget, "{} thread started", name);
  enum { Ping, Check, Watchdog } fired = Check;
  ch::Select select;
  select.recv(ch::tick(timers.ping), [&](auto) { fired = Ping; });
  select.recv(ch::tick(timers.check), [&](auto) { fired = Check; });
  select.recv(ch::tick(timers.watchdog), [&](auto) { fired = Watchdog; });
  // Stays in force when the running flag ends the loop; only the watchdog replaces it.
  TerminationReason reason = TerminationReason::stopped();
  for (;;) {
    // Looked at once per tick, so a cleared flag is noticed when the next timer fires. The check
    // tick has no branch of its own below and serves to bound that delay.
    if (!running->load()) {
      log::info(kPulseTarget, "{} Flagged to exit via `running` AtomicBool, exiting pulse thread", name);
      break;
    }
    select.wait();
    if (fired == Ping) {
      if (auto ping = build_ping_pulse_msg(state)) {
        // Does not wait for room: losing a ping is better than stalling the thread that also runs
        // the watchdog.
        auto sent = send_queue.try_send(SocketSendEvent::pulse(std::move(*ping)));
        if (!sent) log::warn(kPulseTarget, "[{}] Error sending pulse: {}", name, sent.error().message());
      }
    } else if (fired == Watchdog) {
      // If a writer holds the lock, this tick is skipped and the next one looks again. Without a
      // first RTT there is no age to judge, so no timeout can occur before then.
      auto q = quality->try_read();
      if (!q || !(*q)->rtt_updated_instant) continue;
      const auto age = std::chrono::steady_clock::now() - *(*q)->rtt_updated_instant;
      const auto verdict = watchdog_verdict(age, timers.warn_after, timers.timeout_after);
      // Gives the read lock back before the text is formatted and logged, so that writers do not
      // wait for it.
      q.reset();
      const auto age_text = duration_debug(age);
      if (verdict == WatchdogVerdict::TimedOut) {
        log::error(kPulseTarget, "{} Stream pulse timed out.  Have not recv a pulse pong reply in {}.  Exiting pulse thread.",
                   name, age_text);
        reason = TerminationReason::pulse_timeout();
        break;
      }
      if (verdict == WatchdogVerdict::Warn) {
        log::warn(kPulseTarget, "{} Stream pulse timed out.  Have not recv a pulse pong reply in {}.", name, age_text);
      }
    }
  }
  // The reason is logged before the next call moves it away.
  log::info(kPulseTarget, "{} send_termination with reason: {}", name, reason.to_string());
  try_send_termination(std::move(running), events, std::move(reason));
  log::info(kPulseTarget, "{} thread exiting", name);
}

}  // namespace sorvik_net::runtime::stream
