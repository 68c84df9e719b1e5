// One numbered piece of a long payload in a self-describing buffer: seq and end (u16 big-endian),
// the payload id, then the piece's bytes. The buffer is the wire form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik_codec::stream_message {

inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::size_t kPieceSize = 2048;

class StreamMessage {
 public:
  // All-zero header, empty piece, room for one full piece.
  StreamMessage();

  static StreamMessage make(std::uint16_t seq, std::uint16_t end, std::uint8_t id, std::span<const std::uint8_t> data);
  // Fewer than 5 bytes read as the default message; the bytes are copied, never read beyond.
  static StreamMessage from_bytes(std::span<const std::uint8_t> bytes);
  // Pieces of at most 2,048 bytes in payload order; an empty payload gives none.
  static std::vector<StreamMessage> break_apart(std::span<const std::uint8_t> data, std::uint8_t id);

  std::uint16_t seq() const;
  std::uint16_t end() const;
  std::uint8_t id() const;
  std::span<const std::uint8_t> data() const;
  // The piece, in this message's own storage.
  std::vector<std::uint8_t> owned_data() &&;
  std::span<const std::uint8_t> bytes() const { return buffer_; }

  // "StreamMessage seq {} end {} id {}"
  std::string display() const;

 private:
  explicit StreamMessage(std::vector<std::uint8_t> buffer) : buffer_(std::move(buffer)) {}
  std::vector<std::uint8_t> buffer_;
};

// The error of whatever puts pieces back together.
enum class StreamMessageAssemblerError : std::uint8_t { Unfinished = 0, NotInSequence = 1 };
std::string_view text(StreamMessageAssemblerError error);

}  // namespace sorvik_codec::stream_message
