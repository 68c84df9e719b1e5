// The sending end of a datagram runtime: packs service messages, in arrival order, into numbered
// packets of at most 1436 bytes, cuts a message that does not fit into a segment head and
// continuation fragments, records every completed packet in the sent book, then hands it to the
// socket. Nothing is retransmitted. Owned by its thread alone; the pulse-state mutex is taken once
// per completed packet. place_message and send_pending_packet are the state machine, driven
// directly by tests; start_consuming is the thread's loop around them.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/protocol/errors.h"
#include "sorvik_net/runtime/datagram/packet.h"
#include "sorvik_net/runtime/datagram/pulse.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/sockets/datagram_batch.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::runtime::datagram::transmitter {

struct PacketLossMode {
  enum class Kind { Off, EveryNth, SequenceNumbers };
  Kind kind = Kind::Off;
  std::uint32_t every_nth = 0;
  std::vector<std::uint32_t> sequence_numbers;

  static PacketLossMode off() { return {}; }
  static PacketLossMode every(std::uint32_t n);  // n must not be 0
  static PacketLossMode sequences(std::vector<std::uint32_t> seqs) { return {Kind::SequenceNumbers, 0, std::move(seqs)}; }
  bool drops(std::uint32_t seq_num) const;
};

struct ProcessedMessage {
  std::uint32_t message_id;
  protocol::Channel channel;
  std::uint8_t msg_type;
};

// Why one message was not placed. A refusal leaves the transmitter running; a failed send ends it.
struct PlaceError {
  enum class Kind { EmptyPayload, TooLongForUnfragmentableChannel, SendFailed };
  Kind kind;
  std::optional<protocol::TransmitterError> send_error;
  std::string to_string() const;
};

class Transmitter {
 public:
  // Numbering starts at 0; a test may start elsewhere to reach the wrap at 2^32.
  static Transmitter new_with_packet_loss_mode(sorvik_utils::channel::Receiver<protocol::ServiceMessage> service_rx,
                                               std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket,
                                               SharedPulseState pulse_state, PacketLossMode mode,
                                               sorvik_utils::channel::Receiver<SocketSendEvent> shutdown_rx,
                                               std::uint32_t first_seq_num = 0);

  // The consumer loop; returns when the transmitter ends.
  void start_consuming();

  std::expected<void, PlaceError> place_message(protocol::ServiceMessage message);
  // Records the pending packet in the sent book and sends it, or, inside the consumer loop, queues
  // it for the next flush (when the queue runs dry or the batch fills).
  std::expected<void, protocol::TransmitterError> send_pending_packet();
  // Sends every queued packet; a full send buffer or ENOBUFS drops the one datagram it hit.
  std::expected<void, protocol::TransmitterError> flush();
  void create_new_pending_packet();
  protocol::Bytes buffer_with_pending_packet() const { return pending_.to_bytes(); }
  static bool should_drop_packet(const io::IoError& error);

  const DgramPacket& pending_packet() const { return pending_; }
  std::uint64_t refused_messages() const { return refused_; }

 private:
  Transmitter(sorvik_utils::channel::Receiver<protocol::ServiceMessage> service_rx,
              std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket, SharedPulseState pulse_state,
              PacketLossMode mode, sorvik_utils::channel::Receiver<SocketSendEvent> shutdown_rx,
              std::uint32_t first_seq_num);
  // A message the consumer loop took: placed, refused (logged) or the end of the loop.
  bool consume(protocol::ServiceMessage message);
  void run_consumer_loop();
  void append(protocol::NetworkMessage piece, const ProcessedMessage& origin);

  sorvik_utils::channel::Receiver<protocol::ServiceMessage> service_rx_;
  sorvik_utils::channel::Receiver<SocketSendEvent> shutdown_rx_;
  std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket_;
  SharedPulseState pulse_state_;
  DgramPacket pending_;
  std::vector<ProcessedMessage> processed_;
  PacketLossMode mode_;
  std::uint64_t refused_ = 0;
  sockets::DatagramBatch out_;
  std::deque<protocol::ServiceMessage> queued_;  // taken from the channel, not yet placed
  bool defer_ = false;
};

}  // namespace sorvik_net::runtime::datagram::transmitter
