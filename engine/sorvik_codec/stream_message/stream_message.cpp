/*
 * Cuts a payload into numbered pieces and converts between header fields and bytes. Splitting and
 * parsing both build their messages through make, and the accessors decode the fields from the
 * buffer at each call, so there is no second copy to keep in step. The accessors count on a buffer
 * of at least kHeaderSize bytes.
 */
#include "sorvik_codec/stream_message/stream_message.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace sorvik_codec::stream_message {

StreamMessage::StreamMessage() : buffer_(kHeaderSize, 0) { buffer_.reserve(kHeaderSize + kPieceSize); }

StreamMessage StreamMessage::make(std::uint16_t seq, std::uint16_t end, std::uint8_t id,
                                  std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kHeaderSize + data.size());
  // High byte first: a seq of 258 is stored as 1, 2.
  buffer.push_back(static_cast<std::uint8_t>(seq >> 8));
  buffer.push_back(static_cast<std::uint8_t>(seq & 0xFF));
  buffer.push_back(static_cast<std::uint8_t>(end >> 8));
  buffer.push_back(static_cast<std::uint8_t>(end & 0xFF));
  buffer.push_back(id);
  buffer.insert(buffer.end(), data.begin(), data.end());
  return StreamMessage(std::move(buffer));
}

StreamMessage StreamMessage::from_bytes(std::span<const std::uint8_t> bytes) {
  // Guards the fixed indexes below. Exactly 5 bytes pass and give a message with an empty piece.
  if (bytes.size() < kHeaderSize) return StreamMessage();
  const auto seq = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  const auto end = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
  return make(seq, end, bytes[4], bytes.subspan(kHeaderSize));
}

std::vector<StreamMessage> StreamMessage::break_apart(std::span<const std::uint8_t> data, std::uint8_t id) {
  // Rounds up: 5,000 bytes give (5000 + 2047) / 2048 = 3 pieces of 2048, 2048 and 904 bytes, while
  // 4,096 give exactly 2.
  const std::size_t count = (data.size() + kPieceSize - 1) / kPieceSize;
  std::vector<StreamMessage> pieces;
  pieces.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t offset = k * kPieceSize;
    // Only the last piece can be short. Its seq is end − 1, since seq counts from 0 and end is the
    // number of pieces.
    const std::size_t length = std::min(kPieceSize, data.size() - offset);
    // More than 65,535 pieces would not fit `end`; the counts wrap as the u16 fields do.
    pieces.push_back(make(static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(count), id,
                          data.subspan(offset, length)));
  }
  return pieces;
}

std::uint16_t StreamMessage::seq() const { return static_cast<std::uint16_t>((buffer_[0] << 8) | buffer_[1]); }
std::uint16_t StreamMessage::end() const { return static_cast<std::uint16_t>((buffer_[2] << 8) | buffer_[3]); }
std::uint8_t StreamMessage::id() const { return buffer_[4]; }

std::span<const std::uint8_t> StreamMessage::data() const {
  return std::span<const std::uint8_t>(buffer_).subspan(kHeaderSize);
}

// Callable only on an rvalue, because it gives the buffer away. Erasing the header shifts the
// piece down within the same allocation; the message's accessors must not be used afterwards.
std::vector<std::uint8_t> StreamMessage::owned_data() && {
  std::vector<std::uint8_t> out = std::move(buffer_);
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kHeaderSize));
  return out;
}

std::string StreamMessage::display() const { return fmt::format("StreamMessage seq {} end {} id {}", seq(), end(), id()); }

std::string_view text(StreamMessageAssemblerError error) {
  switch (error) {
    case StreamMessageAssemblerError::Unfinished:
      return "bitstream is unfinished";
    case StreamMessageAssemblerError::NotInSequence:
      return "stream message assembler received a message not in this sequence";
  }
  return "bitstream is unfinished";
}

}  // namespace sorvik_codec::stream_message
