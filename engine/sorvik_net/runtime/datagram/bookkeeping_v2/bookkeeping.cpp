/*
 * Formats lost messages and bookkeeping errors as text, and steps through an inclusive range of
 * 32-bit numbers that may wrap past zero, returning each number modulo the capacity.
 */
#include <fmt/core.h>

#include <stdexcept>

#include "sorvik_net/runtime/datagram/bookkeeping_v2/buffer_range.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/errors.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/lost_message.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

std::string LostMessage::debug() const {
  return fmt::format("LostMessage {{ msg_id: {}, msg_type: {}, channel: {} }}", msg_id, msg_type,
                     protocol::channel_name(channel));
}

std::string LostMessage::display() const {
  return fmt::format("\n \u2937 Lost Network Message:\n\tChannel: {}\n\tMessage Type: {}\n\tService Message ID: {}",
                     protocol::channel_name(channel), msg_type, msg_id);
}

std::string debug_list(const std::vector<LostMessage>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i].debug();
  return out + "]";
}

std::string BookkeepingError::debug() const {
  switch (kind) {
    case Kind::SentPacketEntryNotFound: return fmt::format("SentPacketEntryNotFound({})", seq_num);
    case Kind::ReceivedPacketOutOfSequentialOrder: return fmt::format("ReceivedPacketOutOfSequentialOrder({})", seq_num);
    case Kind::ReceivedPacketOutOfWindow: return fmt::format("ReceivedPacketOutOfWindow({})", seq_num);
  }
  return "";
}

BufferRange::BufferRange(std::uint32_t start, std::uint32_t end, std::uint16_t capacity)
    : start_(start), end_(end), capacity_(capacity) {
  // Zero is refused here because next takes the remainder by this value.
  if (capacity == 0) throw std::invalid_argument("BufferRange capacity must not be 0");
}

std::optional<std::uint32_t> BufferRange::next() {
  // Numbers start, start+1, ..., end, with wrapping; the count is end - start + 1.
  const std::uint32_t offset = position_ ? *position_ - start_ + 1 : 0;
  // Widened to 64 bits because a full range holds 4294967296 numbers. With start 4294967294, end 1
  // and capacity 8, the count is 4 and the calls return 6, 7, 0, 1, then nothing.
  const std::uint64_t count = static_cast<std::uint64_t>(static_cast<std::uint32_t>(end_ - start_)) + 1;
  // The second test is for the full range: with start 0 and end 4294967295, the offset after the
  // last number wraps to 0 and the walk would begin again.
  if (offset >= count || (position_ && *position_ == end_)) return std::nullopt;
  const std::uint32_t n = start_ + offset;
  // Stores the number itself, not the remainder, since the next offset is computed from it.
  position_ = n;
  return n % capacity_;
}

std::string BufferRange::debug() const {
  return fmt::format("BufferRange {{ inner_range: {}..={}, position: {}, capacity: {} }}", start_, end_,
                     position_ ? fmt::format("Some({})", *position_) : "None", capacity_);
}

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
