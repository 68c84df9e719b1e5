// The pulse records that both transports exchange on channel Root, and their one compact binary
// encoding: fixed-width little-endian integers and f64s, option tag bytes, u64 list counts, u32
// enum indexes, no padding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvik_net/protocol/byte_io.h"

namespace sorvik_net::protocol {

enum class PulseMessageType : std::uint32_t { Ping = 0, Pong = 1 };

struct PulseNetworkQuality {
  double timestamp = 0;  // seconds on the pinging side's pulse clock
  double rtt = 0;
  double signal_rtt = 0;
  std::uint64_t bytes_received = 0;
  std::string debug() const;
  friend bool operator==(const PulseNetworkQuality&, const PulseNetworkQuality&) = default;
};

// A half-open range of packet sequence numbers, [start, end).
struct SeqRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const SeqRange&, const SeqRange&) = default;
};

struct ReceiveBookPulseData {
  std::optional<std::uint32_t> recv_ack_seq_number;
  std::vector<SeqRange> lost_packet_ranges;
  std::string debug() const;
  friend bool operator==(const ReceiveBookPulseData&, const ReceiveBookPulseData&) = default;
};

struct StreamPulseMessage {
  PulseNetworkQuality network_quality;
  PulseMessageType msg_type = PulseMessageType::Ping;
  friend bool operator==(const StreamPulseMessage&, const StreamPulseMessage&) = default;
};

struct DatagramPulseMessage {
  std::optional<std::uint32_t> trim_ack_seq_number;
  ReceiveBookPulseData loss_data;
  PulseNetworkQuality network_quality;
  PulseMessageType msg_type = PulseMessageType::Ping;
  std::string debug() const;
  friend bool operator==(const DatagramPulseMessage&, const DatagramPulseMessage&) = default;
};

struct DecodeError {
  enum class Kind { Truncated, InvalidTag, InvalidValue };
  Kind kind;
  std::string text;
  std::string to_string() const { return text; }
};

inline constexpr std::size_t kStreamPulseLen = 36;

std::size_t encoded_size(const DatagramPulseMessage& message);  // 46 + 4T + 4A + 8N

Bytes encode(const PulseNetworkQuality& value);
Bytes encode(PulseMessageType value);
Bytes encode(const ReceiveBookPulseData& value);
Bytes encode(const StreamPulseMessage& value);
Bytes encode(const DatagramPulseMessage& value);

std::expected<PulseNetworkQuality, DecodeError> decode_pulse_network_quality(std::span<const std::uint8_t> bytes);
std::expected<PulseMessageType, DecodeError> decode_pulse_message_type(std::span<const std::uint8_t> bytes);
std::expected<ReceiveBookPulseData, DecodeError> decode_receive_book_pulse_data(std::span<const std::uint8_t> bytes);
std::expected<StreamPulseMessage, DecodeError> decode_stream_pulse(std::span<const std::uint8_t> bytes);
std::expected<DatagramPulseMessage, DecodeError> decode_datagram_pulse(std::span<const std::uint8_t> bytes);

}  // namespace sorvik_net::protocol
