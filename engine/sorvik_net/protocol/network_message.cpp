#include "sorvik_net/protocol/network_message.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

#include "sorvik_utils/log.h"

namespace sorvik_net::protocol {

namespace {
constexpr std::string_view kNetworkMessageTarget = "sorvik_net::protocol";
sorvik_utils::log::RateLimit zero_length_headers;  // every received header is checked here
}

void assert_valid_payload_len(Channel channel, std::uint8_t msg_type, std::size_t length) {
  if (length > kMaxPayloadLen) {
    throw std::length_error(fmt::format(
        "Failed to create new NetworkMessageHeader - payload length exceeds `expected_message_length`'s capacity to "
        "store that length. {} > {} \u2013 channel: {}, msg_type: {}",
        length, kMaxPayloadLen, channel_name(channel), msg_type));
  }
  if (length == 0) {
    zero_length_headers.warn(kNetworkMessageTarget,
                             "Detected network header creation with an expected payload length of zero, channel: {}, "
                             "msg_type: {}, expected payload length: {}",
                             channel_name(channel), msg_type, length);
  }
}

NetworkMessageHeader NetworkMessageHeader::make(Channel channel, std::uint8_t msg_type,
                                                std::span<const std::uint8_t> payload) {
  assert_valid_payload_len(channel, msg_type, payload.size());
  return NetworkMessageHeader{channel, msg_type, static_cast<std::uint16_t>(payload.size())};
}

std::string NetworkMessageHeader::debug() const {
  return fmt::format("NetworkMessageHeader {{ channel: {}, msg_type: {}, expected_message_length: {} }}",
                     channel_name(channel), msg_type, expected_message_length);
}

std::span<const std::uint8_t> Payload::as_slice() const {
  if (const auto* owned = std::get_if<Bytes>(&value_)) return *owned;
  const auto& foreign = std::get<std::unique_ptr<ForeignData>>(value_);
  return foreign ? foreign->data() : std::span<const std::uint8_t>{};
}

std::string debug_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{}", bytes[i]);
  }
  return out + "]";
}

std::string debug_list_pretty(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "[]";
  std::string out = "[\n";
  for (auto b : bytes) out += fmt::format("    {},\n", b);
  return out + "]";
}

std::string peek_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 5) return debug_list_pretty(bytes);
  return debug_list(bytes.first(5)) + ".." + debug_list(bytes.last(5));
}

std::string Payload::debug() const {
  auto bytes = as_slice();
  return fmt::format("Payload{}: {}", bytes.size() > 5 ? " (peek-only)" : "", peek_bytes(bytes));
}

NetworkMessage NetworkMessage::make(Channel channel, std::uint8_t msg_type, Bytes payload) {
  auto header = NetworkMessageHeader::make(channel, msg_type, payload);
  return NetworkMessage(header, Payload(std::move(payload)));
}

NetworkMessage NetworkMessage::make_foreign(Channel channel, std::uint8_t msg_type,
                                            std::unique_ptr<ForeignData> payload) {
  auto header = NetworkMessageHeader::make(channel, msg_type, payload->data());
  return NetworkMessage(header, Payload(std::move(payload)));
}

NetworkMessage NetworkMessage::new_segment_head(Channel channel, std::uint8_t msg_type, std::uint16_t expected_length,
                                                Bytes first_piece) {
  assert_valid_payload_len(channel, msg_type, expected_length);
  return NetworkMessage(NetworkMessageHeader{channel, msg_type, expected_length}, Payload(std::move(first_piece)));
}

bool NetworkMessage::is_segment_head() const {
  return header.channel != Channel::MessageFragment && payload.len() < header.expected_message_length;
}

std::size_t NetworkMessage::size_of_vec(std::span<const NetworkMessage> messages) {
  std::size_t total = 0;
  for (const auto& m : messages) total += m.size_of();
  return total;
}

NetworkMessage NetworkMessage::clone() const {
  if (payload.is_foreign()) throw std::logic_error("not implemented: Foreign data clone not supported");
  auto bytes = payload.as_slice();
  return NetworkMessage(header, Payload(Bytes(bytes.begin(), bytes.end())));
}

std::string NetworkMessage::display() const {
  return fmt::format(
      "\n \u2937 Network Message:\n\tChannel: {}\n\tMessage Type: {}\n\tExpected Payload Len: {}\n\tActual Payload Len: "
      "{}\n\t{}",
      channel_name(header.channel), header.msg_type, header.expected_message_length, payload.len(), payload.debug());
}

bool operator==(const NetworkMessage& a, const NetworkMessage& b) {
  if (!(a.header == b.header)) return false;
  auto x = a.payload.as_slice();
  auto y = b.payload.as_slice();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

ServiceMessage ServiceMessage::make(std::uint32_t message_id, Channel channel, std::uint8_t msg_type, Bytes payload) {
  return ServiceMessage{message_id, NetworkMessage::make(channel, msg_type, std::move(payload))};
}

std::size_t ServiceMessage::size_of_vec(std::span<const ServiceMessage> messages) {
  std::size_t total = 0;
  for (const auto& m : messages) total += m.message.size_of();
  return total;
}

std::string ServiceMessage::debug() const {
  return fmt::format("ServiceMessage {{ message_id: {}, message: {} }}", message_id, message.display());
}

}  // namespace sorvik_net::protocol
