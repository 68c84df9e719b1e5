/*
 * Packs and unpacks coordinator messages for the tablet side. frame builds one message ready to
 * send; Reader gathers received bytes in one buffer, where consumed_ marks how much was already
 * handed out. After each feed, call next until it gives none, because one piece may hold several
 * messages.
 */
#include "coordinator_frame.h"

#include <fmt/core.h>

namespace tablet_sim::coordinator {

namespace {

// Lowest byte first: 2097152 (0x200000) goes out as 00 00 20 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

Type type_of(std::uint32_t raw) {
  switch (raw) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 11: return static_cast<Type>(raw);
    default: return Type::Invalid;
  }
}

}  // namespace

std::vector<std::uint8_t> frame(Type type, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + body.size());
  put_u32(out, static_cast<std::uint32_t>(type));
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void Reader::feed(std::span<const std::uint8_t> bytes) {
  if (consumed_ > 0 && consumed_ == pending_.size()) {
    pending_.clear();
    consumed_ = 0;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::expected<std::optional<Message>, std::string> Reader::next() {
  const std::size_t available = pending_.size() - consumed_;
  if (available < kHeaderSize) return std::nullopt;
  const std::uint8_t* head = pending_.data() + consumed_;
  const std::uint32_t length = get_u32(head + 4);
  // Checked before the body has arrived, so the header alone is enough to refuse; consumed_ stays
  // put, and later calls give the same error.
  if (length > kMaxBody) return std::unexpected(fmt::format("a coordinator message of {} bytes is over the limit", length));
  if (available < kHeaderSize + length) return std::nullopt;
  Message message{type_of(get_u32(head)), {head + kHeaderSize, head + kHeaderSize + length}};
  consumed_ += kHeaderSize + length;
  // Keep the buffer from growing without end on a long stream.
  if (consumed_ > 65536 && consumed_ * 2 > pending_.size()) {
    // With 70000 of 100000 bytes consumed, the 30000 left move to the front; with 70000 of 200000
    // nothing moves yet. `head` is invalid after this.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  return message;
}

}  // namespace tablet_sim::coordinator
