// The message layer of a datagram runtime's receiving side: takes the messages of every accepted
// packet with its sequence number and returns the complete messages, rebuilding segmented ones
// from a head and continuations in consecutive packets, or an error entry per refused message.
// Owned and used by the packet reader thread alone; no timer, no lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/protocol/errors.h"
#include "sorvik_net/runtime/datagram/packet.h"

namespace sorvik_net::runtime::datagram {

struct PendingSegment {
  protocol::NetworkMessage msg;
  bool is_head = false;
  std::uint32_t seq_num = 0;

  std::string debug() const;
  std::string display() const;
};

class AssemblerState {
 public:
  bool is_processing_segments() const { return !pending_.empty(); }
  const std::vector<PendingSegment>& pending() const { return pending_; }
  std::string to_string() const;

 private:
  friend class Receiver;
  std::vector<PendingSegment> pending_;  // empty: Idle; else the head first, then continuations
  std::size_t pending_bytes_ = 0;        // the payload bytes of `pending_`, kept as pieces arrive
};

// One received packet between audit and reassembly.
struct ProcessPacket {
  std::vector<protocol::NetworkMessage> messages;
  std::uint32_t seq_num = 0;
};

using ReceiveResult = std::expected<protocol::NetworkMessage, protocol::ReceiverError>;

class Receiver {
 public:
  Receiver();

  // A complete message, nothing (taken into the pending assembly), or a refusal.
  std::expected<std::optional<protocol::NetworkMessage>, protocol::ReceiverError> process_message(
      protocol::NetworkMessage message, std::uint32_t seq_num);
  std::vector<ReceiveResult> consume_msg_batch(std::vector<protocol::NetworkMessage> messages, std::uint32_t seq_num);

  const AssemblerState& assembler_state() const { return assembler_state_; }
  std::string display() const;

 private:
  protocol::ReceiverError new_assembler_state_for_unexpected_msg(protocol::NetworkMessage message);
  std::expected<std::optional<protocol::NetworkMessage>, protocol::ReceiverError> add_segment(
      protocol::NetworkMessage message, std::uint32_t seq_num);
  std::string pending_debug() const;
  void reset() {
    assembler_state_.pending_.clear();
    assembler_state_.pending_.shrink_to_fit();
    assembler_state_.pending_bytes_ = 0;
  }

  AssemblerState assembler_state_;
  std::array<std::uint8_t, kMaxPacketSize> sock_data_buffer_{};
  std::size_t sock_data_len_ = kMaxPacketSize;
};

}  // namespace sorvik_net::runtime::datagram
