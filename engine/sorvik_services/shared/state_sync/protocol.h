// The state-sync messages of channels 3 and 11: the message type byte and the compact body that
// maps keypaths to raw values (the JSON text a store keeps). Body: an 8-byte entry count, then per
// entry an 8-byte key length, the UTF-8 key, an 8-byte value length and the value; all lengths
// little-endian, no padding. A body must fit one message's 16-bit payload length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvik_net/protocol/byte_io.h"

namespace sorvik_services_shared::state_sync::protocol {

enum class MessageType : std::uint8_t { InitialState = 1, Update = 2, Verify = 3 };

// "MessageType value is invalid" for anything but 1, 2 and 3.
struct InvalidMessageType {
  std::string text() const { return "MessageType value is invalid"; }
};
std::expected<MessageType, InvalidMessageType> message_type_from_u8(std::uint8_t value);

// Keypath to raw value; each key once. Iteration order is the encoding order and means nothing.
using SyncMessage = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxBody = 65535;
inline constexpr std::size_t kEmptyBodySize = 8;

// The encoded size of one entry: two lengths, the key and the value.
constexpr std::size_t entry_size(std::size_t key_len, std::size_t value_len) { return 16 + key_len + value_len; }

sorvik_net::protocol::Bytes encode(const SyncMessage& message);

struct DecodeError {
  enum class Kind { UnexpectedEnd, InvalidUtf8 } kind;
  // "failed to fill whole buffer", "invalid utf-8 in key".
  std::string text() const;
};

// Reads a whole body; a later duplicate key replaces an earlier one, trailing bytes are ignored.
std::expected<SyncMessage, DecodeError> decode(std::span<const std::uint8_t> body);

// A change set cut into parts whose bodies each fit one message, in key order. An entry that cannot
// fit even alone is left out and its keypath listed in `dropped`.
struct Split {
  std::vector<SyncMessage> parts;
  std::vector<std::string> dropped;
};
Split split_to_fit(SyncMessage message, std::size_t max_body = kMaxBody);

}  // namespace sorvik_services_shared::state_sync::protocol
