/*
 * Exchanges reports of what arrived with the peer and derives round-trip time, throughput and lost
 * messages from them. pulse_loop queues a ping each period; handle_root_msg decodes an incoming
 * pulse, passes it to process_msg and answers a ping with a pong. PulseState::absorb does the
 * arithmetic, and process_msg carries its results to the network quality and the lost-message
 * channel. The shared PulseState sits behind a mutex: incoming pulses wait for it, while building
 * a ping or pong only tries it and skips on failure. Where both locks are needed, the state lock
 * is taken before the quality lock.
 */
#include "sorvik_net/runtime/datagram/pulse.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "sorvik_net/metrics.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/seq_arith.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram {

namespace {
constexpr std::string_view kPulseTarget = "sorvik_net::runtime::datagram::pulse";
namespace log = sorvik_utils::log;
using protocol::Channel;
using protocol::DatagramPulseMessage;
using protocol::PulseMessageType;
using protocol::RootMessageType;

std::string opt_debug(const std::optional<std::uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

// Lines that the peer's Root messages decide.
log::RateLimit unknown_root_types, stream_pulses, undecodable_pulses;

protocol::ServiceMessage wrap(RootMessageType type, protocol::Bytes payload) {
  return protocol::ServiceMessage::make(0, Channel::Root, static_cast<std::uint8_t>(type), std::move(payload));
}

// A coloured trace line, its text made only when trace lines are written: every pulse, 40 a
// second, would otherwise format text that nobody reads.
template <class Text>
void trace_colored(int background, int foreground, Text&& text) {
  if (log::enabled(log::Level::Trace, kPulseTarget)) log::trace(kPulseTarget, "{}", colored(text(), background, foreground));
}
}  // namespace

std::string_view pulse_error_name(PulseError e) {
  switch (e) {
    case PulseError::PayloadCreationFailed: return "PayloadCreationFailed";
    case PulseError::PulseStateTryLockFailed: return "PulseStateTryLockFailed";
    case PulseError::NetworkQualityTryLockFailed: return "NetworkQualityTryLockFailed";
    case PulseError::LossDataConsumerChannelDisconnected: return "LossDataConsumerChannelDisconnected";
    case PulseError::PulseConsumerChannelDisconnected: return "PulseConsumerChannelDisconnected";
  }
  return "";
}

// Sets a background and a foreground from the terminal's 256-colour palette and resets both at the
// end, so the colours do not run into later output.
std::string colored(const std::string& text, int background, int foreground) {
  return fmt::format("\x1b[48;5;{}m\x1b[38;5;{}m{}\x1b[0m", background, foreground, text);
}

PulseState::PulseState(Instant start_at)
    : loss_book(bookkeeping_v2::LossBook::new_with_capacity(2000)), start(start_at) {}

// Seconds since `start`. The value means something only to this side, which is enough: the peer
// sends it back untouched in its pong, so the two clocks never have to agree.
double PulseState::pulse_clock(Instant now) const { return std::chrono::duration<double>(now - start).count(); }

// The first field is the peer's latest accepted acknowledgement, returned to it as the trim
// acknowledgement; on arrival, absorb uses that field to trim the receive book. The caller must
// hold the state lock, since both books' data is read here.
DatagramPulseMessage PulseState::outgoing(PulseMessageType type, const protocol::PulseNetworkQuality& quality) const {
  return DatagramPulseMessage{peer_recv_ack, recv_book.pulse_data(), quality, type};
}

// Updates the books and counters from one pulse and returns what others must be told, without
// sending anything itself. Round-trip time and throughput come from pongs only; trimming and loss
// detection run for pings too. The caller holds the state lock.
AbsorbedPulse PulseState::absorb(const DatagramPulseMessage& pulse, Instant now) {
  AbsorbedPulse out;
  const auto& report = pulse.loss_data;
  // An acknowledgement counts only for a packet this side has in flight.
  std::optional<std::uint32_t> ack = report.recv_ack_seq_number;
  const bool ack_bogus = ack && !sent_book.in_flight(*ack);
  if (ack_bogus) {
    log::debug(kPulseTarget, "Ignoring pulse acknowledgement {} of a packet not in flight (last sent {})", *ack,
               opt_debug(sent_book.last_seq_number()));
    ack.reset();
  }

  if (pulse.msg_type == PulseMessageType::Pong) {
    const double ts = pulse.network_quality.timestamp;
    // A timestamp ahead of our clock echoes no ping of ours and would give a negative round trip.
    const bool usable = std::isfinite(ts) && ts <= pulse_clock(now);
    if (!usable) log::debug(kPulseTarget, "Ignoring pong timestamp {} for network quality", ts);
    // Counting from peer_recv_ack would lose whatever a ping of the peer acknowledged since the
    // last pong; with both pulse clocks in step that is nearly every byte.
    const std::uint32_t from = counted_ack ? *counted_ack + 1 : 0;
    const std::uint32_t to = ack.value_or(from);
    // With 41 counted, `from` is 42: an acknowledgement of 50 has distance 8 and covers 42 to 50,
    // one of 42 has distance 0 and still counts, and a repeated 41 has distance -1 and counts
    // nothing, so no byte is added twice. Without an acknowledgement `to` is a mere placeholder
    // and the first test fails.
    const bool advanced = ack.has_value() && bookkeeping_v2::seq_distance(from, to) >= 0;
    if (advanced) {
      const std::uint64_t bytes = sent_book.received_bytes_from_book(from, to, report.lost_packet_ranges);
      bytes_received += bytes;
      // Grows even when the pong's timestamp is unusable; those bytes then go into the next sample
      // that can be taken.
      bytes_since_sample += bytes;
      counted_ack = to;
      trace_colored(44, 0, [&] {
        return fmt::format("[UDP] Pulse Recv received in last range `[{} -> {}]`: {}, total bytes: {}", from, to, bytes,
                           bytes_received);
      });
    }
    if (usable) {
      // `ts` is the time this side put into its ping. Sent at 12.00 and answered at 12.08, it
      // gives a round trip of 0.08 seconds.
      out.rtt = pulse_clock(now) - ts;
      // A pong no later than the last one gives no interval to divide by; one that acknowledges
      // nothing new leaves the interval open, so the next sample spans the whole time.
      const double interval = ts - last_pong_timestamp;
      if (interval > 0 && advanced) {
        // Bytes per second: 60000 bytes with timestamps 10.0 and 10.5 give 120000. If the pong at
        // 10.5 acknowledged nothing new and the one at 11.0 brings the bytes, the interval is 1.0
        // and the sample 60000.
        const double sample = static_cast<double>(bytes_since_sample) / interval;
        if (std::isfinite(sample)) out.throughput = sample;
        bytes_since_sample = 0;
        last_pong_timestamp = ts;
      }
    }
  }

  trace_colored(14, 0, [&] {
    const auto own = recv_book.pulse_data();
    return fmt::format("PROCESSING {} - Unpacked recv book lost ranges len: {}, unpacked last_valid_seq_num: "
                       "{}, trim ACK: {}, NQ: {}",
                       pulse.msg_type == PulseMessageType::Ping ? "\"PING\"" : "\"PONG\"", own.lost_packet_ranges.size(),
                       opt_debug(own.recv_ack_seq_number), opt_debug(pulse.trim_ack_seq_number),
                       pulse.network_quality.debug());
  });
  if (pulse.trim_ack_seq_number) recv_book.trim(*pulse.trim_ack_seq_number);
  // This value goes out as the trim acknowledgement of the next pulse, so a rejected one must not
  // replace the last good one.
  if (!ack_bogus) peer_recv_ack = report.recv_ack_seq_number;

  auto lost = sent_book.lost_entries_for_recv_book(report);
  if (lost.empty()) return out;
  if (log::enabled(log::Level::Trace)) {
    std::string map = "{\n";
    for (const auto& [seq, entries] : lost) {
      map += fmt::format("    {}: {},\n", seq, entries ? fmt::format("Ok({} entries)", entries->size())
                                                       : fmt::format("Err({})", entries.error().debug()));
    }
    log::trace(kPulseTarget, "{}", colored(fmt::format("pong msg found lost msg ranges: {}}}", map), 9, 15));
  }
  std::size_t total = 0;
  for (const auto& [seq, entries] : lost) {
    // Packets without readable entries are skipped, as are those the loss book refuses. Delivery
    // is recorded in process_msg and not here, because only there is it known whether the batch
    // got through.
    if (!entries || !loss_book.should_deliver(seq)) continue;
    LostBatch batch;
    batch.reserve(entries->size());
    // The entries are pointers, so the three fields are copied into a batch that no longer depends
    // on them once it leaves this method.
    for (const auto* e : *entries) batch.push_back(bookkeeping_v2::LostMessage{e->local_id, e->msg_type, e->channel});
    total += batch.size();
    out.losses.push_back(AbsorbedPulse::Loss{seq, std::move(batch)});
  }
  if (!out.losses.empty()) {
    log::trace(kPulseTarget, "Loss info for {} lost packets and {} lost messages will be dispatched to services", out.losses.size(),
               total);
  }
  return out;
}

SharedPulseState make_pulse_state(Instant start) { return std::make_shared<SharedPulseStateCell>(start); }

// Never waits: if either lock is busy it returns an error, and pulse_loop goes without a ping for
// that period. `now` becomes the ping's timestamp and later the base of the round trip, so it
// should be taken shortly before the call.
std::expected<protocol::ServiceMessage, PulseError> build_ping_pulse_msg(const SharedPulseState& state,
                                                                          const connectivity::NetworkQualityLock& quality,
                                                                          Instant now) {
  std::unique_lock lock(state->mutex, std::try_to_lock);
  if (!lock) return std::unexpected(PulseError::PulseStateTryLockFailed);
  protocol::PulseNetworkQuality pq;
  {
    auto q = quality->try_read();
    if (!q) return std::unexpected(PulseError::NetworkQualityTryLockFailed);
    pq = protocol::PulseNetworkQuality{state->state.pulse_clock(now), (*q)->rtt, (*q)->signal_rtt,
                                       state->state.bytes_received};
    trace_colored(12, 15, [&] {
      return fmt::format("[UDP] PULSE sending: Local Sent Book len: {}, trim ACK: {}, NQ: {}", state->state.sent_book.len(),
                         opt_debug(state->state.peer_recv_ack), (*q)->to_string());
    });
  }
  auto record = state->state.outgoing(PulseMessageType::Ping, pq);
  // The record is a copy by now, so encoding needs no lock and does not hold up the threads that
  // share the state.
  lock.unlock();
  return wrap(RootMessageType::DatagramPulsePing, protocol::encode(record));
}

// Waits for the state lock, unlike the two builders, because a skipped pulse would lose its
// report. The lock is kept until the losses are sent, so no other pulse can find the same packet
// undelivered between absorb and add_delivered.
std::expected<void, PulseError> process_msg(const DatagramPulseMessage& pulse, const SharedPulseState& state,
                                            const LostMessageSender& lost_message_sender,
                                            const connectivity::NetworkQualityLock& quality, Instant now) {
  std::lock_guard lock(state->mutex);
  auto absorbed = state->state.absorb(pulse, now);
  if (absorbed.rtt) {
    auto q = quality->write();
    // The jump check runs before the new value is stored and the high check after it, so the order
    // of these three calls matters. Throughput can sit inside this branch because absorb sets it
    // only together with a round trip.
    q->check_rtt_jump(*absorbed.rtt);
    q->update_rtt(*absorbed.rtt, now);
    q->check_rtt_high(now);
    if (absorbed.throughput) q->update_throughput(*absorbed.throughput);
  }
  for (auto& loss : absorbed.losses) {
    // Read before the move below, which leaves the batch unusable for the log lines.
    const std::size_t count = loss.messages.size();
    auto sent = lost_message_sender.try_send(std::move(loss.messages));
    if (sent) {
      // Marked only after a successful send. When the channel is full the packet stays unmarked,
      // so a later report that still lists it can offer it again.
      state->state.loss_book.add_delivered(loss.seq_num);
    } else if (sent.error().is_full()) {
      log::warn(kPulseTarget, "Failed to send {} lost messages for packet seq num `{}` to router. {}", count, loss.seq_num,
                sent.error().message());
    } else {
      log::error(kPulseTarget,
                 "Failed to send {} lost messages for packet seq num `{}` to router. Abandoning processing of loss data. "
                 "{}",
                 count, loss.seq_num, bookkeeping_v2::debug_list(sent.error().value));
      // Gives up on the remaining losses, since their receiver is gone. What absorb already
      // changed in the state stays changed.
      return std::unexpected(PulseError::LossDataConsumerChannelDisconnected);
    }
  }
  return {};
}

namespace {

// A busy lock skips the pong and still returns success, as does a full channel; only a
// disconnected one is an error. The lock covers encoding but is released before the send.
std::expected<void, PulseError> answer_ping(const DatagramPulseMessage& ping, const PulseSender& pulse_sender,
                                            const SharedPulseState& state) {
  protocol::Bytes encoded;
  {
    std::unique_lock lock(state->mutex, std::try_to_lock);
    if (!lock) {
      log::debug(kPulseTarget, "building pong failed to obtain pulse state lock.  Skipping ping. {}", "WouldBlock");
      log::debug(kPulseTarget, "Failed to build pong msg for ping msg: {}, {}", ping.debug(), "PulseStateTryLockFailed");
      return {};
    }
    const auto& s = state->state;
    trace_colored(136, 15, [&] {
      return fmt::format("[UDP] SENDING PONG: Sending Recv book len: {}, last_valid_seq_num: {}, trim ACK: {}, pong NQ: {}",
                         s.recv_book.lost_ranges().size(), opt_debug(s.recv_book.last_valid_seq_num()),
                         opt_debug(s.peer_recv_ack), ping.network_quality.debug());
    });
    // The ping's own quality record is sent back as it came, timestamp included; the peer
    // subtracts that timestamp from its clock to get its round trip.
    encoded = protocol::encode(s.outgoing(PulseMessageType::Pong, ping.network_quality));
  }
  auto sent = pulse_sender.try_send(SocketSendEvent::pulse(wrap(RootMessageType::DatagramPulsePong, std::move(encoded))));
  if (!sent) {
    log::error(kPulseTarget, "Failed to send pong pulse msg: {}", sent.error().message());
    if (sent.error().is_disconnected()) return std::unexpected(PulseError::PulseConsumerChannelDisconnected);
  }
  return {};
}

}  // namespace

// Returns an error only when the lost-message or the pulse channel has lost its consumer. Unknown
// types, stream pulses and payloads that do not decode are logged and dropped with a success
// result, so a bad message from the peer does not look like a failure of the runtime.
std::expected<void, PulseError> handle_root_msg(protocol::NetworkMessage message, const PulseSender& pulse_sender,
                                                const LostMessageSender& lost_message_sender,
                                                const SharedPulseState& state,
                                                const connectivity::NetworkQualityLock& quality, Instant now) {
  const auto type = protocol::root_message_type_from_byte(message.header.msg_type);
  if (!type) {
    unknown_root_types.error(kPulseTarget, "Unknown Root message type: {}", message.header.msg_type);
    return {};
  }
  trace_colored(117, 0, [&] { return fmt::format("Pulse::handle_root_msg: {}", protocol::root_message_type_name(*type)); });
  if (*type == RootMessageType::StreamPulsePing || *type == RootMessageType::StreamPulsePong) {
    stream_pulses.warn(kPulseTarget, "Unexpected timestamp message on datagram pulse");
    return {};
  }
  auto decoded = protocol::decode_datagram_pulse(message.message_payload_slice());
  const bool ping = *type == RootMessageType::DatagramPulsePing;
  if (!decoded) {
    if (ping) {
      undecodable_pulses.error(kPulseTarget, "Failed to deserialize and process pulse msg: {}, {}", message.display(),
                               decoded.error().to_string());
    } else {
      undecodable_pulses.error(kPulseTarget, "Failed to deserialize pulse msg: {}, {}", message.display(),
                               decoded.error().to_string());
    }
    return {};
  }
  // Has to come before the pong is built: the answer then carries the acknowledgement this ping
  // just brought and the receive book it just trimmed. A ping that acknowledges packet 41, if that
  // is in flight, is answered with trim acknowledgement 41.
  auto processed = process_msg(*decoded, state, lost_message_sender, quality, now);
  if (!processed) {
    const bool fatal = processed.error() == PulseError::LossDataConsumerChannelDisconnected;
    if (ping) {
      log::log(fatal ? log::Level::Error : log::Level::Debug, kPulseTarget, "Failed to process pulse msg: {} \u2013 {}",
               decoded->debug(), pulse_error_name(processed.error()));
    } else {
      log::error(kPulseTarget, "Failed to process pong msg: {}, {}", decoded->debug(), pulse_error_name(processed.error()));
    }
    if (fatal) return processed;
    return {};
  }
  if (ping) return answer_ping(*decoded, pulse_sender, state);
  return {};
}

// Occupies the calling thread until `running` is cleared or the pulse channel is gone. The first
// ping leaves one period after the start, not at once.
void pulse_loop(const std::string& thread_name, const std::shared_ptr<std::atomic<bool>>& running,
                const SharedPulseState& state, const connectivity::NetworkQualityLock& quality,
                const PulseSender& pulse_sender, std::chrono::steady_clock::duration period) {
  log::info(kPulseTarget, "{} thread started", thread_name);
  auto last = std::chrono::steady_clock::now();
  bool closed = false;
  while (running->load()) {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now - last;
    // With 200 ms to go, the loop sleeps in steps of at most 50 ms and looks at `running` between
    // them; with 25 ms to go it sleeps just those.
    if (elapsed < period) {
      // In short steps, so that a cleared `running` is seen soon whatever the period.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(period - elapsed,
                                                                                std::chrono::milliseconds(50)));
      continue;
    }
    {
      // Only tried, so a busy state costs a gauge update and not the timing of the ping. The inner
      // scope matters: build_ping_pulse_msg locks the same mutex below, so this lock must be
      // released first.
      std::unique_lock lock(state->mutex, std::try_to_lock);
      if (lock) {
        // Reads and zeroes the counter in one step under the lock. 50 packets over 0.025 seconds
        // set the gauge to 2000.
        const auto sent = std::exchange(state->state.packets_sent, 0);
        metrics::set_gauge("net.packets_per_sec",
                           static_cast<double>(sent) / std::chrono::duration<double>(elapsed).count());
      }
    }
    if (auto q = quality->try_read()) {
      // Both times are kept in seconds and shown in milliseconds, so 0.08 becomes 80.
      metrics::set_gauge("net_quality.rtt", (*q)->rtt * 1000);
      metrics::set_gauge("net_quality.signal_rtt", (*q)->signal_rtt * 1000);
      metrics::set_gauge("net_quality.throughput", (*q)->throughput_avg);
    }
    if (auto ping = build_ping_pulse_msg(state, quality, now)) {
      auto sent = pulse_sender.try_send(SocketSendEvent::pulse(std::move(*ping)));
      // A full channel loses this ping and the loop goes on; any other failure means nobody will
      // take pulses again, so `running` is cleared for everyone who shares the flag.
      if (!sent && sent.error().is_full()) {
        log::error(kPulseTarget, "[{}] Error sending pulse {}", thread_name, sent.error().message());
      } else if (!sent) {
        log::error(kPulseTarget, "[{}] Error sending pulse \u2013 will exit thread {}", thread_name, sent.error().message());
        running->store(false);
        closed = true;
        break;
      }
    }
    // Uses the time read at the top of this pass, so work done since then does not lengthen the
    // period. Missed periods are not made up: a pass at 27 ms with a period of 25 makes the next
    // ping due at 52, not 50.
    last = now;
  }
  if (!closed) log::info(kPulseTarget, "{} Flagged to exit via `running AtomicBool`, exiting pulse thread", thread_name);
  log::info(kPulseTarget, "{} thread exiting", thread_name);
}

}  // namespace sorvik_net::runtime::datagram
