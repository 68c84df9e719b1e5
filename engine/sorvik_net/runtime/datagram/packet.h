// The datagram packet: a 32-bit little-endian sequence number followed by messages back to back,
// never longer than 1436 bytes. A segment head is always the last message of its packet.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/protocol/errors.h"
#include "sorvik_net/protocol/network_message.h"

namespace sorvik_net::runtime::datagram {

inline constexpr std::size_t kMaxPacketSize = 1436;
inline constexpr std::size_t kSeqNumLen = 4;
inline constexpr std::size_t kEmptyPacketRoom = kMaxPacketSize - kSeqNumLen;                      // 1432
inline constexpr std::size_t kMaxPayloadInPacket = kMaxPacketSize - kSeqNumLen - protocol::kHeaderLen;  // 1428
inline constexpr std::size_t kMinRemainingCapacityForSegmentationSequence = 36;
inline constexpr std::size_t kSendSizeThreshold = kEmptyPacketRoom - kMinRemainingCapacityForSegmentationSequence;  // 1396
inline constexpr std::size_t kInitialMessageCapacity = 10;

class DgramPacket {
 public:
  explicit DgramPacket(std::uint32_t seq_num = 0) : seq_num_(seq_num) { messages_.reserve(kInitialMessageCapacity); }

  std::uint32_t seq_num() const { return seq_num_; }
  const std::vector<protocol::NetworkMessage>& messages() const { return messages_; }
  std::vector<protocol::NetworkMessage> take_messages() { return std::move(messages_); }
  bool empty() const { return messages_.empty(); }

  // Appends a message; the caller guarantees the result fits (throws std::logic_error otherwise).
  void add_message(protocol::NetworkMessage message);
  std::size_t packet_byte_count() const { return size_; }
  std::size_t size_of() const { return size_; }

  // The wire bytes: the sequence number, then every message written unchanged.
  protocol::Bytes to_bytes() const;
  // The same bytes into `out` (at least packet_byte_count() long); returns how many.
  std::size_t write_to(std::span<std::uint8_t> out) const;

  // Parses one received datagram.
  static std::expected<DgramPacket, protocol::ProtocolError> from_data_buffer(protocol::ByteCursor& cursor);

 private:
  std::uint32_t seq_num_;
  std::vector<protocol::NetworkMessage> messages_;
  std::size_t size_ = kSeqNumLen;
};

}  // namespace sorvik_net::runtime::datagram
