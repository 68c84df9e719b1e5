/*
 * Makes, prints and parses 16-byte ids, with hyphens before bytes 4, 6, 8 and 10 in both
 * directions. Parsing settles the form by length first, then passes the bare digits to one shared
 * reader.
 */
#include "sorvik_utils/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace sorvik_utils::uuid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from done until the buffer is full.
void fill_random(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 digits, with hyphens required exactly at the group boundaries when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  // There are no bounds checks here: text must hold 32 characters, or 36 when hyphenated, which
  // the length switch in Uuid::parse ensures.
  Uuid id;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = hex_value(text[pos]);
    int lo = hex_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    pos += 2;
  }
  return id;
}

}  // namespace

Uuid Uuid::new_v4() {
  Uuid id;
  fill_random(id.bytes.data(), id.bytes.size());
  // Only the high bits are replaced, the rest stay random: AB in byte 6 becomes 4B, and FF in byte
  // 8 becomes BF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // The wrapped forms are the 36-character one plus 2 braces (38) or plus the 9-character prefix
  // (45), which must match in lower case.
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (text.substr(0, kUrn.size()) != kUrn) return std::nullopt;
      return parse_digits(text.substr(kUrn.size()), true);
    default:
      return std::nullopt;
  }
}

bool Uuid::is_nil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace sorvik_utils::uuid

std::size_t std::hash<sorvik_utils::uuid::Uuid>::operator()(const sorvik_utils::uuid::Uuid& id) const noexcept {
  // The bytes are random for v4 ids, so folding them is a fair hash.
  std::uint64_t a = 0;
  // The two halves are mixed unevenly: with a plain XOR, every id whose halves are equal would
  // hash to 0.
  std::uint64_t b = 0;
  std::memcpy(&a, id.bytes.data(), 8);
  std::memcpy(&b, id.bytes.data() + 8, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
