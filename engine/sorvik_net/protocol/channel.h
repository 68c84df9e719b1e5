// The 12 message channels (first byte of every message header) and the message types of channel
// Root once a session runs. Values outside the tables are not members.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvik_net::protocol {

enum class Channel : std::uint8_t {
  Root = 0,
  MessageFragment = 1,
  Analytics = 2,
  StateSync = 3,
  Event = 4,
  Video = 5,
  UnusedOldState = 6,
  Connectivity = 7,
  Icon = 8,
  Vexa = 9,
  Diagnostics = 10,
  AppSpecificStateSync = 11,
};

inline constexpr std::uint8_t kChannelCount = 12;

// The channel's name exactly as in the channel table ("Root", "MessageFragment", ...).
std::string_view channel_name(Channel channel);
// The channel of a header byte; nothing for 12 and above.
std::optional<Channel> channel_from_byte(std::uint8_t value);

enum class RootMessageType : std::uint8_t {
  StreamPulsePing = 1,
  StreamPulsePong = 2,
  DatagramPulsePing = 7,
  DatagramPulsePong = 8,
};

std::string_view root_message_type_name(RootMessageType type);
std::optional<RootMessageType> root_message_type_from_byte(std::uint8_t value);

}  // namespace sorvik_net::protocol
