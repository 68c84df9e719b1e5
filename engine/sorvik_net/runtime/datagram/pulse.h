// The datagram pulse: every 50 ms a ping carrying this side's pulse clock, round-trip estimates
// and receive report; each ping answered by a pong. Pongs give round-trip time and throughput for
// the network-quality record; pings and pongs alike tell which of our packets the peer missed
// (turned into loss notices, never resends) and how far our receive book may be trimmed.
//
// PulseState is shared by the transmitter, the packet reader and the pulse thread behind one
// mutex (SharedPulseState). Lock order: pulse state, then the quality record. The pure step
// PulseState::absorb takes a clock reading, so it is tested without threads or timers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/protocol/pulse_messages.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/lost_message.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/receive_book.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/sent_book.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::runtime::datagram {

using Instant = std::chrono::steady_clock::time_point;
using LostBatch = std::vector<bookkeeping_v2::LostMessage>;

enum class PulseError {
  PayloadCreationFailed,
  PulseStateTryLockFailed,
  NetworkQualityTryLockFailed,
  LossDataConsumerChannelDisconnected,
  PulseConsumerChannelDisconnected,
};
std::string_view pulse_error_name(PulseError e);

// What one received pulse yields once the books have taken it in.
struct AbsorbedPulse {
  std::optional<double> rtt;         // seconds; from every pong with a finite timestamp
  std::optional<double> throughput;  // bytes per second
  struct Loss {
    std::uint32_t seq_num;
    LostBatch messages;
  };
  std::vector<Loss> losses;  // lost packets not yet delivered, one list each
};

struct PulseState {
  explicit PulseState(Instant start = std::chrono::steady_clock::now());

  // Seconds since start.
  double pulse_clock(Instant now) const;
  std::expected<void, bookkeeping_v2::BookkeepingError> audit_packet(std::uint32_t seq_num) {
    return recv_book.audit_packet(seq_num);
  }
  // The book-keeping of one received pulse (steps of process_msg before the quality record and
  // the loss channel). Every pong with a finite timestamp gives a round-trip sample; a throughput
  // sample also needs a timestamp later than the last pong's. An acknowledgement of a packet we
  // never sent is ignored. Throughput counts from pong to pong only: the peer's pings move
  // peer_recv_ack (the trim echo) but not the span of bytes a pong's interval is divided into.
  AbsorbedPulse absorb(const protocol::DatagramPulseMessage& pulse, Instant now);
  // The ping or pong record to send next.
  protocol::DatagramPulseMessage outgoing(protocol::PulseMessageType type,
                                          const protocol::PulseNetworkQuality& quality) const;

  bookkeeping_v2::ReceiveBook recv_book;
  bookkeeping_v2::SentBook sent_book;
  bookkeeping_v2::LossBook loss_book;
  Instant start;
  std::optional<std::uint32_t> peer_recv_ack;
  std::uint64_t bytes_received = 0;
  double last_pong_timestamp = 0;  // never moves back, so a late pong cannot stretch the next interval
  // The last acknowledgement whose bytes were counted, moved forward by pongs only, and the bytes
  // counted since the last throughput sample.
  std::optional<std::uint32_t> counted_ack;
  std::uint64_t bytes_since_sample = 0;
  std::uint64_t packets_sent = 0;
};

struct SharedPulseStateCell {
  explicit SharedPulseStateCell(Instant start = std::chrono::steady_clock::now()) : state(start) {}
  std::mutex mutex;
  PulseState state;
};
using SharedPulseState = std::shared_ptr<SharedPulseStateCell>;
SharedPulseState make_pulse_state(Instant start = std::chrono::steady_clock::now());

using PulseSender = sorvik_utils::channel::Sender<SocketSendEvent>;
using LostMessageSender = sorvik_utils::channel::Sender<LostBatch>;

std::expected<protocol::ServiceMessage, PulseError> build_ping_pulse_msg(
    const SharedPulseState& state, const connectivity::NetworkQualityLock& quality,
    Instant now = std::chrono::steady_clock::now());

std::expected<void, PulseError> handle_root_msg(protocol::NetworkMessage message, const PulseSender& pulse_sender,
                                                const LostMessageSender& lost_message_sender,
                                                const SharedPulseState& state,
                                                const connectivity::NetworkQualityLock& quality,
                                                Instant now = std::chrono::steady_clock::now());

std::expected<void, PulseError> process_msg(const protocol::DatagramPulseMessage& pulse, const SharedPulseState& state,
                                            const LostMessageSender& lost_message_sender,
                                            const connectivity::NetworkQualityLock& quality,
                                            Instant now = std::chrono::steady_clock::now());

// The body of the pulse thread: a tick every `period` until `running` is cleared or the pulse
// channel closes (which clears `running` itself).
void pulse_loop(const std::string& thread_name, const std::shared_ptr<std::atomic<bool>>& running,
                const SharedPulseState& state, const connectivity::NetworkQualityLock& quality,
                const PulseSender& pulse_sender,
                std::chrono::steady_clock::duration period = std::chrono::milliseconds(50));

// Text in a 256-colour terminal palette, for trace lines.
std::string colored(const std::string& text, int background, int foreground);

}  // namespace sorvik_net::runtime::datagram
