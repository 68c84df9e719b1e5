// The coordinator stream as a peer-to-peer tablet speaks it, written apart from the server's
// framer: each message is its type and its body length (both unsigned 32-bit little-endian),
// then the body. Unknown types read as invalid (12); a body longer than 2 MiB is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tablet_sim::coordinator {

enum class Type : std::uint32_t {
  PairingApprovalRequest = 0,
  PairingApproved = 1,
  WaitingForUser = 2,
  PairingDenied = 3,
  RawBytes = 11,
  Invalid = 12,
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxBody = 2097152;

struct Message {
  Type type = Type::Invalid;
  std::vector<std::uint8_t> body;
  friend bool operator==(const Message&, const Message&) = default;
};

std::vector<std::uint8_t> frame(Type type, std::span<const std::uint8_t> body);

// Takes the stream in pieces of any size and hands out whole messages.
class Reader {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // The next whole message, none while it is incomplete; an error (the stream is unusable from
  // then on) for a body over the limit.
  std::expected<std::optional<Message>, std::string> next();

 private:
  std::vector<std::uint8_t> pending_;
  std::size_t consumed_ = 0;
};

}  // namespace tablet_sim::coordinator
