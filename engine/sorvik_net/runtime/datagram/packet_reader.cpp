/*
 * Runs the thread that turns datagrams from a socket into messages for the rest of the runtime.
 * Each round reads and parses a batch, lets the receive book refuse packets, passes the rest
 * through receiver_ and routes the results: Root messages to handle_root_msg, other runs to
 * incoming_tx. The round ends with a look at the shared running flag. However the thread ends, it
 * clears that flag and then tries to send a termination reason to the runtime.
 */
#include "sorvik_net/runtime/datagram/packet_reader.h"

#include <fmt/core.h>

#include <array>
#include <variant>

#include "sorvik_net/runtime/contiguous_batch.h"
#include "sorvik_net/runtime/datagram/receiver.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram::packet_reader {

namespace {
constexpr std::string_view kPacketReaderTarget = "sorvik_net::runtime::datagram::packet_reader";
namespace log = sorvik_utils::log;
using io::ErrorKind;
using protocol::ProtocolError;
using protocol::ReceiverError;
using sockets::connected_socket::SocketKind;

// Lines that any datagram a peer sends can cause.
log::RateLimit refused_datagrams, zero_length_messages, unparsable_datagrams, refused_sequence_numbers;

constexpr std::size_t kBatchUdp = 100;
constexpr std::size_t kBatchExternal = 200;
// Counts NoDataFromSocket results with no parsed packet between them, not single idle reads.
constexpr int kNoDataToStop = 2;

// Coalesced receives need 64 KiB slots, each holding a run of datagrams: fewer of them.
constexpr std::size_t kCoalescedSlots = 16;
// External sockets are read one datagram at a time into buffer_, so they need no batch slots. For
// the others, a slot above 5744 bytes (4 * 1436) marks a socket that coalesces datagrams.
std::size_t batch_slots(const sockets::connected_socket::ConnectedUdpSocket& socket) {
  if (socket.kind() == SocketKind::External) return 0;
  return socket.recv_slot_size(kMaxPacketSize) > 4 * kMaxPacketSize ? kCoalescedSlots : kBatchUdp;
}

// Both kinds mean that nothing arrived: WouldBlock from a non-blocking read, TimedOut from a
// blocking one.
bool idle_kind(const io::IoError& e) { return e.kind == ErrorKind::WouldBlock || e.kind == ErrorKind::TimedOut; }

using ReadResult = std::expected<DgramPacket, ReceiverError>;

class PacketReader {
 public:
  PacketReader(ReadLoopParams& p, std::string name)
      : p_(p),
        name_(std::move(name)),
        batch_(batch_slots(*p_.socket), p_.socket->recv_slot_size(kMaxPacketSize), kMaxPacketSize) {}

  void run() {
    if (auto r = p_.socket->set_read_timeout(p_.read_timeout); !r) {
      log::error(kPacketReaderTarget, "Failed to set read timeout: {}", r.error().debug());
    }
    (void)p_.socket->set_nonblocking(true);
    // Must match the socket mode set just above, since read_socket_batch trusts this flag and does
    // not ask the socket.
    blocking_ = false;
    TerminationReason reason = main_loop();
    log::info(kPacketReaderTarget, "{} packet reader thead marking `running` to exit - reason: {}", name_, reason.to_string());
    // Cleared before the event goes out, so whoever handles the termination already finds the flag
    // down.
    p_.running->store(false);
    try_send_termination(p_.runtime_event_tx, std::move(reason));
  }

 private:
  bool external() const { return p_.socket->kind() == SocketKind::External; }

  // Reads until the batch is full or the socket is quiet. A socket that is not external starts
  // non-blocking; two idle reads switch it to blocking and end the batch, so the next call waits
  // for data and does not spin. If that call meets three idle reads in a row, it reports
  // NoDataFromSocket and stays blocking. A socket that falls silent therefore ends the thread
  // after six idle blocking reads: three for each of the two results main_loop tolerates.
  std::vector<ReadResult> read_socket_batch() {
    const std::size_t batch = external() ? kBatchExternal : kBatchUdp;
    std::vector<ReadResult> results;
    results.reserve(batch);
    // Data does not reset this, so idle reads add up over the whole call.
    int empty = 0;
    bool local = blocking_;
    // Once traffic is back, the socket returns to non-blocking so that the rest of the batch
    // drains without waiting. blocking_ changes too, because the mode outlives this call.
    auto took_data = [&] {
      if (!external() && local) {
        (void)p_.socket->set_nonblocking(true);
        local = false;
        blocking_ = false;
      }
    };
    // slot counts attempts as well as datagrams: idle and refused reads also advance it, which
    // bounds the loop.
    for (std::size_t slot = 0; slot < batch;) {
      std::expected<void, io::IoError> got;
      if (external()) {
        // Only slot 0 uses the plain receive; later slots use the non-blocking one, so a batch
        // that has begun does not wait for more.
        auto one = slot > 0 ? p_.socket->recv_data_non_blocking(buffer_) : p_.socket->recv_data(buffer_);
        if (one) {
          results.push_back(parse(std::span<const std::uint8_t>(buffer_.data(), *one)));
          ++slot;
          continue;
        }
        got = std::unexpected(std::move(one.error()));
      } else {
        got = p_.socket->recv_batch(batch_, batch - slot);
        if (got) {
          for (const auto& refused : batch_.refusals()) {
            p_.stats->malformed_datagrams.fetch_add(1, std::memory_order_relaxed);
            refused_datagrams.warn(kPacketReaderTarget, "[{}] Dropped a datagram the socket refused: {}", p_.socket_name,
                                   refused.to_string());
          }
          for (const auto& datagram : batch_.views()) results.push_back(parse(datagram));
          // Refused datagrams take up slots too, so a flood of them cannot keep this loop running
          // past its batch.
          slot += batch_.size() + batch_.refusals().size();
          took_data();
          continue;
        }
      }
      const auto& e = got.error();
      if (external() && idle_kind(e)) {
        // Only a timeout becomes a result that main_loop counts towards stopping. WouldBlock just
        // ends the batch.
        if (e.kind == ErrorKind::TimedOut) {
          log::warn(kPacketReaderTarget, "[{}] Datagram recv timed out after {}", p_.socket_name,
                    std::chrono::duration<double>(p_.socket->read_timeout().value_or(std::chrono::seconds(0))).count());
          results.emplace_back(std::unexpected(ReceiverError::with_io(ReceiverError::Kind::NoDataFromSocket, e)));
        }
        break;
      }
      if (idle_kind(e)) {
        ++slot;
        ++empty;
        if (empty == 1) continue;
        // Leaves with whatever was collected, so packets already read are not held up by the
        // blocking wait, which happens in the next call.
        if (empty == 2 && !local) {
          (void)p_.socket->set_nonblocking(false);
          blocking_ = true;
          break;
        }
        if (empty == 2) {
          log::warn(kPacketReaderTarget,
                    "socket is still in blocking mode, still no data: packet count {} of {} in batch read, empty cycle "
                    "count: {}",
                    slot, batch, empty);
          continue;
        }
        log::warn(kPacketReaderTarget, "UDP Error - failed to receive on UDP socket even after flipping socket blocking mode: {} kind: {}",
                  e.to_string(), io::kind_name(e.kind));
        results.emplace_back(std::unexpected(ReceiverError::with_io(ReceiverError::Kind::NoDataFromSocket, e)));
        break;
      }
      if (e.kind == ErrorKind::InvalidData) {
        // A datagram the socket could not open (a sealing layer's refusal): dropped like one
        // that does not parse.
        p_.stats->malformed_datagrams.fetch_add(1, std::memory_order_relaxed);
        refused_datagrams.warn(kPacketReaderTarget, "[{}] Dropped a datagram the socket refused: {}", p_.socket_name, e.to_string());
        ++slot;
        continue;
      }
      log::error(kPacketReaderTarget, "[{}] UDP Error - failed to receive on UDP socket: {} kind: {} ", p_.socket_name, e.to_string(),
                 io::kind_name(e.kind));
      // Uses the same error kind as a quiet socket but keeps the io error inside. main_loop tests
      // that inner kind, finds it is not idle and ends the thread at once.
      results.emplace_back(std::unexpected(ReceiverError::with_io(ReceiverError::Kind::NoDataFromSocket, e)));
      break;
    }
    return results;
  }

  ReadResult parse(std::span<const std::uint8_t> datagram) {
    // Counts every datagram handed over for parsing, including those that then fail.
    p_.stats->datagrams_received.fetch_add(1, std::memory_order_relaxed);
    protocol::ByteCursor cursor(datagram);
    auto packet = DgramPacket::from_data_buffer(cursor);
    if (packet) return std::move(*packet);
    // Kept apart from other parse failures so that main_loop can log and skip it without counting
    // a malformed datagram.
    if (packet.error().kind == ProtocolError::Kind::ExpectedPayloadLengthZero) {
      return std::unexpected(ReceiverError::bare(ReceiverError::Kind::ExpectedPayloadLengthZero));
    }
    return std::unexpected(ReceiverError::with_text(ReceiverError::Kind::FailedPacketCreation, packet.error().debug()));
  }

  TerminationReason main_loop() {
    for (;;) {
      if (p_.latency) p_.latency->process(p_.network_quality);
      std::vector<ProcessPacket> packets;
      for (auto& r : read_socket_batch()) {
        if (r) {
          packets.push_back(ProcessPacket{r->take_messages(), r->seq_num()});
          // Any packet that parses proves the link is alive, even if the receive book refuses it
          // later.
          no_data_ = 0;
          continue;
        }
        auto& err = r.error();
        if (err.kind == ReceiverError::Kind::NoDataFromSocket && err.io && idle_kind(*err.io)) {
          // A quiet socket after the owner's stop is that stop, not a failing link.
          if (!p_.running->load()) {
            log::info(kPacketReaderTarget, "{} Shutting down UDP packet reader - exiting thread", name_);
            return TerminationReason::stopped();
          }
          ++no_data_;
          // The first result only logs and goes on; the second in a row ends the thread with the
          // io error as the reason.
          const bool stop = no_data_ >= kNoDataToStop;
          log::error(kPacketReaderTarget,
                     "{} Packet reader recv `NoDataFromSocket` error even after flip/flopping socket blocking mode. "
                     "[{}/{}] - will exit thread: {} - {}",
                     name_, no_data_, kNoDataToStop, stop, err.debug());
          if (stop) return TerminationReason::protocol_error(ProtocolError::io_error(*err.io));
          continue;
        }
        if (err.kind == ReceiverError::Kind::ExpectedPayloadLengthZero) {
          zero_length_messages.warn(kPacketReaderTarget, "{} Detected a message with an expected payload length of zero.", name_);
          continue;
        }
        if (err.kind == ReceiverError::Kind::FailedPacketCreation) {
          // Anyone on the path can send a datagram; one that does not parse costs only itself.
          p_.stats->malformed_datagrams.fetch_add(1, std::memory_order_relaxed);
          unparsable_datagrams.warn(kPacketReaderTarget, "{} Dropped a datagram that does not parse: {}", name_, err.debug());
          continue;
        }
        log::error(kPacketReaderTarget, "{} Receiver failed to process packet: {} - will exit packet reader thread", name_, err.debug());
        return TerminationReason::protocol_error(ProtocolError::udp_receiver_error(std::move(err)));
      }
      // Runs before receiver_ sees anything, so late or implausible packets never reach its
      // message handling.
      audit_packets(packets);
      std::vector<protocol::NetworkMessage> messages;
      for (auto& packet : packets) {
        for (auto& entry : receiver_.consume_msg_batch(std::move(packet.messages), packet.seq_num)) {
          if (entry) {
            messages.push_back(std::move(*entry));
          } else {
            log::trace(kPacketReaderTarget, "Receiver failed to unpack network message: Some({})", entry.error().debug());
          }
        }
      }
      // A value means the thread must end. The running flag is read only after delivery, so
      // messages from the last batch still go out when a stop arrives during the read.
      if (auto stop = deliver_messages(std::move(messages))) return std::move(*stop);
      if (!p_.running->load()) {
        log::info(kPacketReaderTarget, "{} Shutting down UDP packet reader - exiting thread", name_);
        return TerminationReason::stopped();
      }
    }
  }

  // Keeps the packets the receive book accepts, in order; the book is locked once per batch.
  void audit_packets(std::vector<ProcessPacket>& packets) {
    std::vector<ProcessPacket> kept;
    kept.reserve(packets.size());
    {
      // Taken once around the whole loop, not per packet, and released before the messages are
      // unpacked and delivered.
      std::lock_guard lock(p_.pulse_state->mutex);
      for (auto& packet : packets) {
        log::trace(kPacketReaderTarget, "Recv auditing packet seq_num: {}", packet.seq_num);
        auto audited = p_.pulse_state->state.audit_packet(packet.seq_num);
        if (audited) {
          kept.push_back(std::move(packet));
        } else if (audited.error().kind == bookkeeping_v2::BookkeepingError::Kind::ReceivedPacketOutOfSequentialOrder) {
          // Late packets are expected on a datagram link, so they are only traced; other refusals
          // are logged as errors through a rate limit.
          log::trace(kPacketReaderTarget, "Received an out of order packet seq_number {} that was already considered lost.",
                     packet.seq_num);
        } else {
          refused_sequence_numbers.error(kPacketReaderTarget, "Receive book failed to audit packet with seq_number: {} - {}",
                                         packet.seq_num, audited.error().debug());
        }
      }
    }
    packets = std::move(kept);
  }

  // Returns a reason only when the consumer of loss data is gone; nullopt lets the thread carry
  // on. The first message of a run decides the route for the whole run.
  std::optional<TerminationReason> deliver_messages(std::vector<protocol::NetworkMessage> messages) {
    ContiguousBatch runs(std::move(messages));
    while (auto run = runs.next()) {
      if (run->front().header.channel == protocol::Channel::Root) {
        for (auto& m : *run) {
          auto handled = handle_root_msg(std::move(m), p_.send_event_tx, p_.lost_tx, p_.pulse_state, p_.network_quality);
          if (handled) continue;
          if (handled.error() == PulseError::LossDataConsumerChannelDisconnected) {
            log::info(kPacketReaderTarget,
                      "{} Packet reader's message consumer channel for `deliver_messages` is disconnected - exiting "
                      "thread. {}",
                      name_, pulse_error_name(handled.error()));
            return TerminationReason::channel_send_error();
          }
          return std::nullopt;  // the rest of this batch is dropped
        }
        continue;
      }
      // Read before the run is moved into the channel, because the failure line below still needs
      // them.
      const auto channel = run->front().header.channel;
      const auto type = run->front().header.msg_type;
      // A failed send costs only this run; later runs are still tried and the thread goes on.
      if (auto sent = p_.incoming_tx.send(std::move(*run)); !sent) {
        log::error(kPacketReaderTarget,
                   "[UDP] datagram packet reader failed to route non-root unpacked message batch. Channel: {}, Type: {}, "
                   "\u2013 {}",
                   protocol::channel_name(channel), type, sent.error().message());
      }
    }
    return std::nullopt;
  }

  // A reference, so the params must outlive the reader. start_readloop ensures this by keeping
  // them in the thread's closure.
  ReadLoopParams& p_;
  std::string name_;
  Receiver receiver_;
  std::array<std::uint8_t, kMaxPacketSize> buffer_{};
  sockets::DatagramBatch batch_;
  // The socket mode left by the last batch; the next one starts from it.
  bool blocking_ = false;
  int no_data_ = 0;
};

}  // namespace

// Starts the read thread and moves the params into it. The adapter type is read once, before the
// move, so the thread name keeps the type seen at the start even if the connection changes later.
sorvik_utils::thread::JoinHandle<void> start_readloop(ReadLoopParams params) {
  connectivity::ResolvedAdapterType type = params.network_quality->read()->connection_type;
  const std::string name =
      fmt::format("[{}] [{}] Datagram Runtime: Read", params.socket_name, connectivity::adapter_type_name(type));
  return sorvik_utils::thread::spawn_named(name, [name, params = std::move(params)]() mutable {
    log::info(kPacketReaderTarget, "{} thread started", name);
    try {
      PacketReader(params, name).run();
    } catch (const std::exception& e) {
      log::error(kPacketReaderTarget, "{} ended by a failure: {}", name, e.what());
      // An exception leaves run() before its own ending steps, so the flag and the termination
      // event are handled here in the same order.
      params.running->store(false);
      try_send_termination(params.runtime_event_tx,
                           TerminationReason::io_error(io::IoError::custom(io::ErrorKind::Other, e.what())));
    }
    log::info(kPacketReaderTarget, "{} thread exiting", name);
    // Drops this thread's hold on the channels and shared state as its last step, without waiting
    // for the closure itself to be destroyed.
    params = ReadLoopParams{};
  });
}

}  // namespace sorvik_net::runtime::datagram::packet_reader
