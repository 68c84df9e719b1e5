/*
 * Builds outgoing datagram packets, writes them as wire bytes and parses received ones back. size_
 * starts at the sequence number's length and grows by header plus payload with each message, so it
 * is the exact wire length that both writers rely on. Building enforces the size limit; parsing
 * does not.
 */
#include "sorvik_net/runtime/datagram/packet.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram {

using protocol::ProtocolError;
using protocol::ReceiverError;

namespace {
sorvik_utils::log::RateLimit unpack_failures;  // a peer can send any bytes
}  // namespace

void DgramPacket::add_message(protocol::NetworkMessage message) {
  // Computed before the message is moved, and stored only after the check, so a refused message
  // leaves the packet as it was. An empty packet takes a payload of 1428 bytes (4 + 4 + 1428 =
  // 1436); one of 1429 throws.
  const std::size_t augmented = size_ + protocol::kHeaderLen + message.message_payload_len();
  if (augmented > kMaxPacketSize) {
    throw std::logic_error(fmt::format(
        "Failed to add message to packet because will exceed the maximum packet size.  Consider fragmenting the "
        "message.  Current packet size in bytes: {}, Max allowed: {}, Remaining: {}, Augmented with new message: {}, "
        "\u0394: {}",
        size_, kMaxPacketSize, kMaxPacketSize - size_, augmented, augmented - kMaxPacketSize));
  }
  size_ = augmented;
  messages_.push_back(std::move(message));
}

protocol::Bytes DgramPacket::to_bytes() const {
  protocol::Bytes out;
  out.reserve(size_);
  protocol::put_u32_le(out, seq_num_);
  for (const auto& m : messages_) protocol::write_into(m, out);
  return out;
}

std::size_t DgramPacket::write_to(std::span<std::uint8_t> out) const {
  // Checked once up front, because the copies below do not test the space left.
  if (out.size() < size_) throw std::logic_error("packet buffer shorter than the packet");
  std::uint8_t* at = out.data();
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) *at++ = static_cast<std::uint8_t>(seq_num_ >> (8 * i));
  for (const auto& m : messages_) {
    const auto head = protocol::header_bytes(m.header);
    at = std::copy(head.begin(), head.end(), at);
    const auto payload = m.payload.as_slice();
    at = std::copy(payload.begin(), payload.end(), at);
  }
  return static_cast<std::size_t>(at - out.data());
}

std::expected<DgramPacket, ProtocolError> DgramPacket::from_data_buffer(protocol::ByteCursor& cursor) {
  if (cursor.remaining() < kSeqNumLen) {
    // Discards the stray bytes, so the cursor is left empty and not partway through a number.
    cursor.clear();
    return std::unexpected(ProtocolError::udp_receiver_error(
        ReceiverError::with_io(ReceiverError::Kind::FailedReadingFromPacketBuffer, io::IoError::unexpected_eof())));
  }
  const std::uint32_t seq = protocol::get_u32_le(cursor.take(kSeqNumLen).data());
  // A sequence number with nothing after it is an error, so a returned packet holds at least one
  // message.
  if (cursor.empty()) {
    return std::unexpected(ProtocolError::message_error(
        protocol::NetworkMessageError{protocol::NetworkMessageError::Kind::PacketContainsNoMessages, std::nullopt}));
  }
  DgramPacket packet(seq);
  while (!cursor.empty()) {
    auto message = protocol::message_from_data_buffer(cursor);
    if (!message) {
      unpack_failures.error("sorvik_net::runtime::datagram",
                            "Unexpected error while unpacking packet messages with data buffer: {}",
                            message.error().debug());
      // One bad message fails the whole datagram; the messages already parsed from it go with the
      // local packet.
      return std::unexpected(std::move(message.error()));
    }
    // A received datagram may be longer than what we build (peers are not ours); keep the
    // messages without the build-time size check.
    packet.size_ += protocol::kHeaderLen + message->message_payload_len();
    packet.messages_.push_back(std::move(*message));
  }
  return packet;
}

}  // namespace sorvik_net::runtime::datagram
