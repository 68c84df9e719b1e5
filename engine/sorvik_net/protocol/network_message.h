// The unit every transport carries: a 4-byte header (channel, message type, 16-bit payload length)
// and a payload that is either owned bytes or bytes lent by a ForeignData object. Plain values that
// move between threads; nothing here locks. Parsing and writing live in message_codec.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/protocol/channel.h"

namespace sorvik_net::protocol {

inline constexpr std::size_t kMaxPayloadLen = 65535;
inline constexpr std::size_t kHeaderLen = 4;

// The length contract shared by every constructor and parser: a length above 65,535 is a broken
// contract of the caller (throws std::length_error with the contract's text); 0 is accepted with a
// warning.
void assert_valid_payload_len(Channel channel, std::uint8_t msg_type, std::size_t length);

struct NetworkMessageHeader {
  Channel channel = Channel::Root;
  std::uint8_t msg_type = 0;
  std::uint16_t expected_message_length = 0;

  // Header of a whole message carrying `payload`.
  static NetworkMessageHeader make(Channel channel, std::uint8_t msg_type, std::span<const std::uint8_t> payload);

  std::string debug() const;
  friend bool operator==(const NetworkMessageHeader&, const NetworkMessageHeader&) = default;
};

// Keeps a buffer alive and lends its bytes; never copied into the message. Must be movable to
// another thread; used by one thread at a time.
class ForeignData {
 public:
  virtual ~ForeignData() = default;
  virtual std::span<const std::uint8_t> data() const = 0;
  std::size_t len() const { return data().size(); }
  bool is_empty() const { return data().empty(); }
};

class Payload {
 public:
  Payload() = default;
  explicit Payload(Bytes owned) : value_(std::move(owned)) {}
  explicit Payload(std::unique_ptr<ForeignData> foreign) : value_(std::move(foreign)) {}

  std::size_t len() const { return as_slice().size(); }
  bool is_empty() const { return len() == 0; }
  std::span<const std::uint8_t> as_slice() const;
  bool is_foreign() const { return std::holds_alternative<std::unique_ptr<ForeignData>>(value_); }
  // "Payload", " (peek-only)" past 5 bytes, ": " and the bytes (all, or the first and last five).
  std::string debug() const;

 private:
  std::variant<Bytes, std::unique_ptr<ForeignData>> value_;
};

class NetworkMessage {
 public:
  NetworkMessage() = default;
  NetworkMessage(NetworkMessageHeader header, Payload payload) : header(header), payload(std::move(payload)) {}
  NetworkMessage(NetworkMessage&&) noexcept = default;
  NetworkMessage& operator=(NetworkMessage&&) noexcept = default;

  // A whole message; the header's length is the payload's, under the length contract.
  static NetworkMessage make(Channel channel, std::uint8_t msg_type, Bytes payload);
  static NetworkMessage make_foreign(Channel channel, std::uint8_t msg_type, std::unique_ptr<ForeignData> payload);
  // The first piece of a message that did not fit one datagram; the header announces the full length.
  static NetworkMessage new_segment_head(Channel channel, std::uint8_t msg_type, std::uint16_t expected_length,
                                         Bytes first_piece);

  bool is_segment_head() const;
  std::size_t message_payload_len() const { return payload.len(); }
  std::span<const std::uint8_t> message_payload_slice() const { return payload.as_slice(); }
  bool message_payload_is_empty() const { return payload.is_empty(); }
  // Wire size: 4 plus the payload bytes actually carried.
  std::size_t size_of() const { return kHeaderLen + payload.len(); }
  static std::size_t size_of_vec(std::span<const NetworkMessage> messages);

  // Byte-for-byte copy of an owned message; throws std::logic_error
  // ("not implemented: Foreign data clone not supported") for a foreign payload.
  NetworkMessage clone() const;

  // The multi-line display form used in logs (the debug form is the same).
  std::string display() const;

  friend bool operator==(const NetworkMessage& a, const NetworkMessage& b);

  NetworkMessageHeader header;
  Payload payload;
};

struct ServiceMessage {
  std::uint32_t message_id = 0;  // chosen by the sending service; never on the wire
  NetworkMessage message;

  static ServiceMessage make(std::uint32_t message_id, Channel channel, std::uint8_t msg_type, Bytes payload);
  static ServiceMessage new_with_network_msg_payload(std::uint32_t message_id, Channel channel, std::uint8_t msg_type,
                                                     Bytes payload) {
    return make(message_id, channel, msg_type, std::move(payload));
  }
  static std::size_t size_of_vec(std::span<const ServiceMessage> messages);
  ServiceMessage clone() const { return ServiceMessage{message_id, message.clone()}; }
  std::string debug() const;
  friend bool operator==(const ServiceMessage& a, const ServiceMessage& b) = default;
};

// Debug list helpers shared by the display forms: "[1, 2]" and the multi-line "[\n    1,\n]".
std::string debug_list(std::span<const std::uint8_t> bytes);
std::string debug_list_pretty(std::span<const std::uint8_t> bytes);
// All bytes pretty when at most 5, otherwise the first and last five joined by "..".
std::string peek_bytes(std::span<const std::uint8_t> bytes);

}  // namespace sorvik_net::protocol
