/*
 * Packs service messages into numbered packets and hands these to a UDP socket in batches.
 * place_message puts a message, whole or cut, into pending_ and notes each piece in processed_;
 * send_pending_packet turns both into a sent-book record, writes the packet into out_ and starts
 * the next number; flush empties out_ into the socket. Outside start_consuming each completed
 * packet is followed by a flush, while inside it defer_ lets packets gather. A refused message
 * leaves the loop running, whereas a failed send is passed up and ends it.
 */
#include "sorvik_net/runtime/datagram/transmitter.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>

#include "sorvik_net/runtime/datagram/fragmentation/message_fragmentation.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram::transmitter {

namespace {
constexpr std::string_view kTransmitterTarget = "sorvik_net::runtime::datagram::transmitter";
namespace log = sorvik_utils::log;
using protocol::Channel;
using protocol::NetworkMessage;
using protocol::TransmitterError;
constexpr int kEmptyPollsBeforeFlush = 20;
// Completed packets queued before one batch send.
constexpr std::size_t kSendBatch = 128;
}  // namespace

PacketLossMode PacketLossMode::every(std::uint32_t n) {
  // Zero is refused here because drops() divides by this number.
  if (n == 0) throw std::invalid_argument("PacketLossMode::EveryNth needs N > 0");
  return {Kind::EveryNth, n, {}};
}

bool PacketLossMode::drops(std::uint32_t seq) const {
  switch (kind) {
    case Kind::Off: return false;
    // With every_nth = 3, packets 3, 6 and 9 are dropped; 0 is a multiple of any N and is
    // exempted, so the first packet of a default numbering goes out.
    case Kind::EveryNth: return seq != 0 && seq % every_nth == 0;
    case Kind::SequenceNumbers: return std::find(sequence_numbers.begin(), sequence_numbers.end(), seq) != sequence_numbers.end();
  }
  return false;
}

std::string PlaceError::to_string() const {
  switch (kind) {
    case Kind::EmptyPayload: return "message with an empty payload";
    case Kind::TooLongForUnfragmentableChannel:
      return fmt::format("message on channel MessageFragment longer than {} bytes cannot be fragmented",
                         kMaxPayloadInPacket);
    case Kind::SendFailed: return send_error ? send_error->debug() : "send failed";
  }
  return "";
}

Transmitter::Transmitter(sorvik_utils::channel::Receiver<protocol::ServiceMessage> service_rx,
                         std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket,
                         SharedPulseState pulse_state, PacketLossMode mode,
                         sorvik_utils::channel::Receiver<SocketSendEvent> shutdown_rx, std::uint32_t first_seq_num)
    : service_rx_(std::move(service_rx)),
      shutdown_rx_(std::move(shutdown_rx)),
      socket_(std::move(socket)),
      pulse_state_(std::move(pulse_state)),
      pending_(first_seq_num),
      mode_(std::move(mode)),
      out_(kSendBatch, kMaxPacketSize) {}

Transmitter Transmitter::new_with_packet_loss_mode(sorvik_utils::channel::Receiver<protocol::ServiceMessage> service_rx,
                                                   std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket,
                                                   SharedPulseState pulse_state, PacketLossMode mode,
                                                   sorvik_utils::channel::Receiver<SocketSendEvent> shutdown_rx,
                                                   std::uint32_t first_seq_num) {
  return Transmitter(std::move(service_rx), std::move(socket), std::move(pulse_state), std::move(mode),
                     std::move(shutdown_rx), first_seq_num);
}

// True means that losing this one datagram is acceptable and sending goes on; any other error
// makes flush() give up.
bool Transmitter::should_drop_packet(const io::IoError& error) {
  if (error.is_os(ENOBUFS)) {
    log::info(kTransmitterTarget, "No buffer space available (ENOBUFS) => dgram drop OK");
    return true;
  }
  if (error.kind == io::ErrorKind::WouldBlock) {
    log::info(kTransmitterTarget, "Send buffer full (EAGAIN) => dgram drop OK");
    return true;
  }
  return false;
}

// pending_ and processed_ describe the same packet and must be replaced together, or the next
// record would list pieces of the previous packet.
void Transmitter::create_new_pending_packet() {
  pending_ = DgramPacket(pending_.seq_num() + 1);
  processed_.clear();
}

std::expected<void, TransmitterError> Transmitter::send_pending_packet() {
  const std::uint32_t seq = pending_.seq_num();
  const bool drop = mode_.drops(seq);
  // The record is built before the lock is taken, which keeps the critical section to the
  // insertion and the counter. It has one entry per piece, so a message cut over two packets
  // appears in both records.
  bookkeeping_v2::SentPacketRecord record{seq, pending_.packet_byte_count(), {}};
  record.entries.reserve(processed_.size());
  for (const auto& p : processed_) record.entries.push_back({seq, p.message_id, p.channel, p.msg_type});
  {
    std::lock_guard lock(pulse_state_->mutex);
    // Runs for a forced loss too: the book and packets_sent treat the dropped packet as sent, just
    // as they would one lost on the network.
    pulse_state_->state.sent_book.add_packet_entry(record);
    ++pulse_state_->state.packets_sent;
  }
  if (drop) {
    log::debug(kTransmitterTarget, "Forced packet loss (did not send over socket): {}",
               TransmitterError::packet_loss_enabled(seq).debug());
  } else {
    out_.commit(pending_.write_to(out_.next_slot()));
  }
  // Flushing as soon as the batch is full leaves a free slot for the next packet. If the flush
  // fails, the return comes before the packet is replaced, so pending_ still holds the packet that
  // was just recorded.
  if (!defer_ || out_.full()) {
    if (auto r = flush(); !r) return r;
  }
  create_new_pending_packet();
  return {};
}

std::expected<void, TransmitterError> Transmitter::flush() {
  std::size_t from = 0;
  while (from < out_.size()) {
    auto result = socket_->send_batch(out_, from);
    // After this addition `from` points at the datagram the error belongs to. With five packets
    // queued, two sent and then ENOBUFS, `from` becomes 2, packet 2 is skipped below and the next
    // call starts at 3.
    from += result.sent;
    if (!result.error) break;
    if (!should_drop_packet(*result.error)) {
      // Any other error abandons the whole batch, including packets behind the failing one that
      // were not tried.
      out_.clear();
      return std::unexpected(TransmitterError::socket_send(*result.error));
    }
    ++from;
  }
  out_.clear();
  return {};
}

void Transmitter::append(NetworkMessage piece, const ProcessedMessage& origin) {
  pending_.add_message(std::move(piece));
  processed_.push_back(origin);
}

// Both refusals are decided before pending_ is touched, so a refused message leaves no trace in
// the packet. On success the last piece may still sit in a partial packet, which goes out only
// when later messages fill it or someone calls send_pending_packet.
std::expected<void, PlaceError> Transmitter::place_message(protocol::ServiceMessage message) {
  // Copied before the message is moved from; each piece is booked under the original id, channel
  // and type, whatever header the piece itself carries.
  const ProcessedMessage origin{message.message_id, message.message.header.channel, message.message.header.msg_type};
  const std::size_t len = message.message.message_payload_len();
  if (len == 0) return std::unexpected(PlaceError{PlaceError::Kind::EmptyPayload, std::nullopt});
  // This channel is never cut, so its payload has to fit an otherwise empty packet; without this
  // check the loop below would keep sending packets and retrying the same piece.
  if (origin.channel == Channel::MessageFragment && len > kMaxPayloadInPacket) {
    return std::unexpected(PlaceError{PlaceError::Kind::TooLongForUnfragmentableChannel, std::nullopt});
  }
  auto fail = [](TransmitterError e) { return std::unexpected(PlaceError{PlaceError::Kind::SendFailed, std::move(e)}); };

  // Most messages fit the pending packet whole: no queue for them.
  if (pending_.packet_byte_count() + protocol::kHeaderLen + len <= kMaxPacketSize) {
    append(std::move(message.message), origin);
    if (pending_.packet_byte_count() == kMaxPacketSize) {
      if (auto r = send_pending_packet(); !r) return fail(std::move(r.error()));
    }
    return {};
  }
  std::deque<NetworkMessage> queue;
  queue.push_back(std::move(message.message));
  // Each round takes the front piece and either places it, sends the pending packet and retries
  // the piece, or replaces it by its cut pieces.
  while (!queue.empty()) {
    NetworkMessage p = std::move(queue.front());
    queue.pop_front();
    const std::size_t s = pending_.packet_byte_count();
    const std::size_t n = p.message_payload_len();
    if (s + protocol::kHeaderLen + n <= kMaxPacketSize) {
      append(std::move(p), origin);
      if (pending_.packet_byte_count() == kMaxPacketSize) {
        if (auto r = send_pending_packet(); !r) return fail(std::move(r.error()));
      }
      continue;
    }
    const std::size_t room = kMaxPacketSize - s;
    // An uncuttable piece, or a rest of the packet too small to start a segment sequence, calls
    // for a fresh packet. The test for a non-empty packet keeps an empty one from being sent just
    // to gain room.
    if (p.header.channel == Channel::MessageFragment ||
        (!pending_.empty() && room < kMinRemainingCapacityForSegmentationSequence)) {
      if (auto r = send_pending_packet(); !r) return fail(std::move(r.error()));
      // Back to the front, not the end, so that the pieces behind it stay in order.
      queue.push_front(std::move(p));
      continue;
    }
    // Cut pieces are appended at the back, which keeps the order only if nothing is waiting; a
    // second cut in the middle of a message would shuffle it.
    if (!queue.empty()) throw std::logic_error("assertion failed: process_messages.is_empty()");
    for (auto& piece : fragmentation::message_fragmentation::cut(p, pending_.empty() ? kEmptyPacketRoom : room)) {
      queue.push_back(std::move(piece));
    }
  }
  return {};
}

bool Transmitter::consume(protocol::ServiceMessage message) {
  auto placed = place_message(std::move(message));
  if (placed) return true;
  if (placed.error().kind == PlaceError::Kind::SendFailed) {
    log::error(kTransmitterTarget, "Transmitter consumer loop exiting due to coalescing error: {}", placed.error().to_string());
    return false;
  }
  ++refused_;
  if (placed.error().kind == PlaceError::Kind::EmptyPayload) {
    log::error(kTransmitterTarget, "Transmitter failed to consume message with an empty message payload length. {}",
               placed.error().to_string());
  } else {
    log::error(kTransmitterTarget, "Transmitter refused a {}", placed.error().to_string());
  }
  return true;
}

void Transmitter::start_consuming() {
  // Set only for the duration of the loop, so direct callers of send_pending_packet see their
  // packet sent at once. The closing flush covers out_ alone: a partial packet still in pending_
  // has not been recorded and is not sent.
  defer_ = true;
  run_consumer_loop();
  // Packets already in the sent book go out even when the loop ends.
  if (auto r = flush(); !r) log::info(kTransmitterTarget, "Transmitter could not send its last packets: {}", r.error().debug());
  defer_ = false;
}

void Transmitter::run_consumer_loop() {
  using sorvik_utils::channel::RecvError;
  for (;;) {
    std::optional<std::expected<SocketSendEvent, RecvError>> shutdown;
    std::optional<std::expected<protocol::ServiceMessage, RecvError>> first;
    sorvik_utils::channel::Select sel;
    sel.recv(shutdown_rx_, [&](std::expected<SocketSendEvent, RecvError> e) { shutdown = std::move(e); });
    sel.recv(service_rx_, [&](std::expected<protocol::ServiceMessage, RecvError> m) { first = std::move(m); });
    sel.wait();
    if (shutdown) {
      // A Stop, or the packet sender gone without one: either way nobody feeds this transmitter.
      log::info(kTransmitterTarget, "Transmitter exiting thread due to datagram shutdown event.");
      return;
    }
    // wait() returns after one of the two handlers ran, so without a shutdown `first` holds a
    // value.
    if (!*first) {
      log::error(kTransmitterTarget, "Transmitter consumer loop exiting due to recv err: {}",
                 sorvik_utils::channel::to_string(first->error()));
      return;
    }
    if (!consume(std::move(**first))) return;
    // Counts over the whole burst and is not reset by a message in between: 19 empty polls, a
    // message and one more empty poll reach the limit.
    int empty_polls = 0;
    // Polls without blocking until the burst is over; the shutdown channel is looked at again only
    // after this loop ends.
    for (;;) {
      // What queued meanwhile comes under one lock: the feeding thread rarely finds it taken.
      if (service_rx_.try_recv_many(queued_, kSendBatch) > 0) {
        for (; !queued_.empty(); queued_.pop_front()) {
          if (!consume(std::move(queued_.front()))) return;
        }
        continue;
      }
      // Tells an empty queue from a closed one, which the zero count above does not, and picks up
      // a message that arrived between the two calls.
      auto next = service_rx_.try_recv();
      if (next) {
        if (!consume(std::move(*next))) return;
        continue;
      }
      if (next.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
        log::error(kTransmitterTarget, "Transmitter consumer loop exiting due to recv err: {}",
                   sorvik_utils::channel::to_string(next.error()));
        return;
      }
      // The queue ran dry: what is complete goes out now, the partial packet after 20 polls.
      const bool last = ++empty_polls >= kEmptyPollsBeforeFlush;
      // While defer_ is set this normally just adds the packet to out_, so the flush below sends
      // it together with the complete ones.
      if (last && !pending_.empty()) {
        if (auto r = send_pending_packet(); !r) {
          log::info(kTransmitterTarget, "Transmitter consumer loop exiting due to transmitter send error: {}", r.error().debug());
          return;
        }
      }
      if (!out_.empty()) {
        if (auto r = flush(); !r) {
          log::info(kTransmitterTarget, "Transmitter consumer loop exiting due to transmitter send error: {}", r.error().debug());
          return;
        }
      }
      // By now pending_ and out_ are both empty, so the blocking wait holds back no data.
      if (last) break;
    }
  }
}

}  // namespace sorvik_net::runtime::datagram::transmitter
