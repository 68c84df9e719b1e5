#include "sorvik_net/protocol/channel.h"

namespace sorvik_net::protocol {

std::string_view channel_name(Channel channel) {
  switch (channel) {
    case Channel::Root: return "Root";
    case Channel::MessageFragment: return "MessageFragment";
    case Channel::Analytics: return "Analytics";
    case Channel::StateSync: return "StateSync";
    case Channel::Event: return "Event";
    case Channel::Video: return "Video";
    case Channel::UnusedOldState: return "UnusedOldState";
    case Channel::Connectivity: return "Connectivity";
    case Channel::Icon: return "Icon";
    case Channel::Vexa: return "Vexa";
    case Channel::Diagnostics: return "Diagnostics";
    case Channel::AppSpecificStateSync: return "AppSpecificStateSync";
  }
  return "Unknown";
}

std::optional<Channel> channel_from_byte(std::uint8_t value) {
  if (value >= kChannelCount) return std::nullopt;
  return static_cast<Channel>(value);
}

std::string_view root_message_type_name(RootMessageType type) {
  switch (type) {
    case RootMessageType::StreamPulsePing: return "StreamPulsePing";
    case RootMessageType::StreamPulsePong: return "StreamPulsePong";
    case RootMessageType::DatagramPulsePing: return "DatagramPulsePing";
    case RootMessageType::DatagramPulsePong: return "DatagramPulsePong";
  }
  return "Unknown";
}

std::optional<RootMessageType> root_message_type_from_byte(std::uint8_t value) {
  switch (value) {
    case 1:
    case 2:
    case 7:
    case 8: return static_cast<RootMessageType>(value);
    default: return std::nullopt;
  }
}

}  // namespace sorvik_net::protocol
