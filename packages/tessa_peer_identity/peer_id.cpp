/*
 * Creates, parses and prints 16-byte peer ids. Text parsing chooses a layout by length alone,
 * checks any wrapper around the digits, and passes the rest to one shared routine that reports
 * error positions in the caller's full text. Printing gives the hyphenated form, which parsing
 * accepts back. The binary form is separate and puts an 8-byte length before the id.
 */
#include "tessa_peer_identity/peer_id.h"

#include <fmt/core.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstdlib>

namespace tessa_peer_identity {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string describe_char(char c) {
  // The unsigned cast keeps bytes from 0x80 up out of the printable range where char is signed. A
  // tab is shown as "byte 0x09".
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return fmt::format("`{}`", c);
  return fmt::format("byte 0x{:02x}", u);
}

Error parse_error(std::string text) { return Error::invalid_peer_id(PeerIdParseError{std::move(text)}); }

// Reads 32 hex digits from `digits`, skipping hyphens at the hyphenated form's positions when
// `hyphenated`. `offset` is where `digits` starts in the caller's text, for error positions.
std::expected<PeerId, Error> parse_digits(std::string_view digits, bool hyphenated, std::size_t offset) {
  // The caller must pass exactly 32 characters, or 36 when hyphenated. The length is not checked
  // here, and a 33rd digit would be written past the array.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    // The slots follow groups of 8, 4, 4 and 4 digits. A hyphen anywhere else fails as a non-hex
    // character.
    const bool hyphen_slot = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_slot) {
      if (c != '-') return std::unexpected(parse_error(fmt::format("expected `-` at position {}, found {}", offset + i, describe_char(c))));
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) return std::unexpected(parse_error(fmt::format("invalid character {} at position {}, expected a hex digit", describe_char(c), offset + i)));
    // The first digit of a pair fills the high half: "a7" gives 0xa0, then 0xa7. Hyphens do not
    // advance nibble, so the pairs stay aligned.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return PeerId(bytes);
}

}  // namespace

PeerId PeerId::new_random() {
  std::array<std::uint8_t, 16> bytes{};
  if (gnutls_rnd(GNUTLS_RND_RANDOM, bytes.data(), bytes.size()) != 0) {
    // Without random bytes no identity can be made; carrying on would hand out a guessable id.
    fmt::print(stderr, "fatal: the random source failed while creating a peer id\n");
    std::abort();
  }
  // The two masks fix 6 of the 128 random bits; 0xb7 here becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return PeerId(bytes);
}

std::expected<PeerId, Error> PeerId::from_str(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false, 0);
    case 36:
      return parse_digits(text, true, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::unexpected(parse_error("a 38-character id must be enclosed in `{` and `}`"));
      // The offset of 1 counts the brace, so a bad first digit is reported at position 1, not 0.
      return parse_digits(text.substr(1, 36), true, 1);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::unexpected(parse_error("a 45-character id must begin with `urn:uuid:`"));
      return parse_digits(text.substr(9), true, 9);
    default:
      return std::unexpected(parse_error(fmt::format("invalid length {}, expected 32, 36, 38 or 45 characters", text.size())));
  }
}

bool PeerId::is_nil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

std::string PeerId::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // These are byte indexes: hyphens follow 8, 12, 16 and 20 digits, which puts them at text
    // positions 8, 13, 18 and 23, as parse_digits expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 15];
  }
  return out;
}

std::string PeerId::debug_string() const { return "PeerId(" + to_string() + ")"; }

void PeerId::append_compact(std::vector<std::uint8_t>& out) const {
  const std::uint64_t length = bytes_.size();
  // Shifting fixes the byte order on every machine: 16 is written as 0x10 and seven zeros.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), bytes_.begin(), bytes_.end());
}

std::expected<PeerId, PeerIdParseError> PeerId::read_compact(std::span<const std::uint8_t> in) {
  if (in.size() < 8) return std::unexpected(PeerIdParseError{"unexpected end of input reading the peer id length"});
  std::uint64_t length = 0;
  // Each byte is widened before the shift, because shifting an int by up to 56 bits would be
  // undefined.
  for (int i = 0; i < 8; ++i) length |= std::uint64_t{in[static_cast<std::size_t>(i)]} << (8 * i);
  if (length != 16) return std::unexpected(PeerIdParseError{fmt::format("invalid peer id length {}, expected 16 bytes", length)});
  // Checked after the length field, so a wrong length is reported even when the input is also
  // short. Bytes beyond the first 24 are ignored.
  if (in.size() < kCompactSize) return std::unexpected(PeerIdParseError{"unexpected end of input reading the peer id bytes"});
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = in[8 + i];
  return PeerId(bytes);
}

}  // namespace tessa_peer_identity
