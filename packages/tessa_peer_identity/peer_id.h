// `PeerId`: a peer's lasting identity, one RFC 4122 UUID. Its text form (lower-case, hyphenated,
// 36 characters) is the certificate's alternative name, the keychain account and the JSON form.
#pragma once

#include "tessa_peer_identity/error.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessa_peer_identity {

class PeerId {
 public:
  // The nil UUID (all zero); a store holding it renews its identity.
  constexpr PeerId() = default;
  constexpr explicit PeerId(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

  // A new random (version 4) id from the operating system's random source.
  static PeerId new_random();

  // Accepts 32 hex digits, the hyphenated form, the hyphenated form in braces, and
  // "urn:uuid:" + the hyphenated form; hex digits of either case. Never throws.
  static std::expected<PeerId, Error> from_str(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;

  std::string to_string() const;     // display text: lower-case hyphenated
  std::string debug_string() const;  // "PeerId(<text>)"

  // Compact fixed-width form: u64 little-endian length 16, then the 16 bytes.
  static constexpr std::size_t kCompactSize = 24;
  void append_compact(std::vector<std::uint8_t>& out) const;
  // Reads the first `kCompactSize` bytes of `in`; the length field must be 16.
  static std::expected<PeerId, PeerIdParseError> read_compact(std::span<const std::uint8_t> in);

  friend auto operator<=>(const PeerId&, const PeerId&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tessa_peer_identity

template <>
struct std::hash<tessa_peer_identity::PeerId> {
  std::size_t operator()(const tessa_peer_identity::PeerId& id) const noexcept {
    std::size_t h = 0;
    for (auto b : id.bytes()) h = h * 131 + b;
    return h;
  }
};
