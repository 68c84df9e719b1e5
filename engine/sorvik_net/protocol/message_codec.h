// Wire form of headers and messages: parsing one item from the front of a byte cursor and writing
// it to a byte sink (the NetworkData operations of headers and messages).
#pragma once

#include <array>
#include <expected>
#include <span>

#include "sorvik_net/protocol/errors.h"
#include "sorvik_net/protocol/network_message.h"

namespace sorvik_net::protocol {

// A sink that may fail (sockets, streams). A growable byte buffer is written through the Bytes
// overloads, which cannot fail.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte (continuing short writes, retrying interrupted ones) or fails.
  virtual std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) = 0;
};

std::expected<NetworkMessageHeader, ProtocolError> header_from_bytes(std::span<const std::uint8_t, 4> bytes);
std::expected<NetworkMessageHeader, ProtocolError> header_from_data_buffer(ByteCursor& cursor);
std::array<std::uint8_t, 4> header_bytes(const NetworkMessageHeader& header);

// Parses one message from the cursor's front and advances it (rules of the framing contract: a
// truncated message on a channel other than MessageFragment is a segment head; length 0 never parses).
std::expected<NetworkMessage, ProtocolError> message_from_data_buffer(ByteCursor& cursor);

// Writes header and payload; returns 4 plus the payload length.
std::size_t write_into(const NetworkMessage& message, Bytes& out);
std::expected<std::size_t, IoError> write_into(const NetworkMessage& message, ByteSink& sink);

}  // namespace sorvik_net::protocol
