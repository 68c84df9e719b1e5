#include "sorvik_net/protocol/message_codec.h"

#include <new>

#include "sorvik_utils/log.h"

namespace sorvik_net::protocol {

namespace {

constexpr std::string_view kMessageCodecTarget = "sorvik_net::protocol";

ProtocolError eof_error(NetworkMessageError::Kind kind) {
  return ProtocolError::message_error(NetworkMessageError{kind, IoError::unexpected_eof()});
}

sorvik_utils::log::RateLimit zero_length_warnings;  // a peer can send any bytes

void warn_zero_length(const NetworkMessageHeader& header, const ByteCursor& cursor) {
  zero_length_warnings.warn(kMessageCodecTarget,
                            "Detected a message with an expected payload length of zero from a data buffer given "
                            "header: {}, data: {}",
                            header.debug(), debug_list(cursor.rest()));
}

}  // namespace

std::expected<NetworkMessageHeader, ProtocolError> header_from_bytes(std::span<const std::uint8_t, 4> bytes) {
  auto channel = channel_from_byte(bytes[0]);
  if (!channel) return std::unexpected(ProtocolError::invalid_channel(bytes[0]));
  NetworkMessageHeader header{*channel, bytes[1], get_u16_le(bytes.data() + 2)};
  assert_valid_payload_len(header.channel, header.msg_type, header.expected_message_length);
  return header;
}

std::expected<NetworkMessageHeader, ProtocolError> header_from_data_buffer(ByteCursor& cursor) {
  if (cursor.remaining() < kHeaderLen) {
    cursor.clear();
    return std::unexpected(eof_error(NetworkMessageError::Kind::MessageHeaderReadBufferUnexpectedEOF));
  }
  auto bytes = cursor.take(kHeaderLen);
  return header_from_bytes(std::span<const std::uint8_t, 4>(bytes.data(), 4));
}

std::array<std::uint8_t, 4> header_bytes(const NetworkMessageHeader& header) {
  return {static_cast<std::uint8_t>(header.channel), header.msg_type,
          static_cast<std::uint8_t>(header.expected_message_length),
          static_cast<std::uint8_t>(header.expected_message_length >> 8)};
}

std::expected<NetworkMessage, ProtocolError> message_from_data_buffer(ByteCursor& cursor) {
  auto header = header_from_data_buffer(cursor);
  if (!header) return std::unexpected(std::move(header.error()));
  const std::size_t announced = header->expected_message_length;

  if (header->channel != Channel::MessageFragment && cursor.remaining() < announced) {
    if (cursor.empty()) {
      warn_zero_length(*header, cursor);
      return std::unexpected(ProtocolError::expected_payload_length_zero());
    }
    auto piece = cursor.take(cursor.remaining());
    try {
      return NetworkMessage(*header, Payload(Bytes(piece.begin(), piece.end())));
    } catch (const std::bad_alloc&) {
      return std::unexpected(ProtocolError::message_error(NetworkMessageError{
          NetworkMessageError::Kind::MessageSegmentHeadReadPayloadFailed,
          IoError::custom(io::ErrorKind::OutOfMemory, "out of memory")}));
    }
  }
  if (announced == 0) {
    warn_zero_length(*header, cursor);
    return std::unexpected(ProtocolError::expected_payload_length_zero());
  }
  if (cursor.remaining() < announced) {
    cursor.clear();
    return std::unexpected(eof_error(NetworkMessageError::Kind::MessageReadPayloadFailed));
  }
  auto bytes = cursor.take(announced);
  return NetworkMessage(NetworkMessageHeader{header->channel, header->msg_type, header->expected_message_length},
                        Payload(Bytes(bytes.begin(), bytes.end())));
}

std::size_t write_into(const NetworkMessage& message, Bytes& out) {
  auto head = header_bytes(message.header);
  auto payload = message.payload.as_slice();
  out.reserve(out.size() + head.size() + payload.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return head.size() + payload.size();
}

std::expected<std::size_t, IoError> write_into(const NetworkMessage& message, ByteSink& sink) {
  auto head = header_bytes(message.header);
  // Three small header pieces, then the payload in one piece.
  if (auto r = sink.write_all(std::span(head).first(1)); !r) return std::unexpected(r.error());
  if (auto r = sink.write_all(std::span(head).subspan(1, 1)); !r) return std::unexpected(r.error());
  if (auto r = sink.write_all(std::span(head).subspan(2, 2)); !r) return std::unexpected(r.error());
  auto payload = message.payload.as_slice();
  if (!payload.empty()) {
    if (auto r = sink.write_all(payload); !r) return std::unexpected(r.error());
  }
  return head.size() + payload.size();
}

}  // namespace sorvik_net::protocol
