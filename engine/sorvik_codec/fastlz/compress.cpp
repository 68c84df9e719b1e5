#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "sorvik_codec/fastlz/fastlz.h"

namespace sorvik_codec::fastlz {

namespace {

constexpr unsigned kHashBits = 13;
// After every 2^kSkipShift positions in a row without a match the search steps one byte further:
// entropy-coded stretches (most of a tile's bitstreams) pass quickly, and the first match found
// brings the step back to one.
constexpr unsigned kSkipShift = 5;

std::uint32_t first3(const std::uint8_t* p) {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}

std::uint32_t hash3(const std::uint8_t* p) { return (first3(p) * 2654435761u) >> (32 - kHashBits); }

// How far the bytes at `a` and `b` agree, from `length` up to `limit` (both readable that far),
// eight at a time.
std::size_t extend(const std::uint8_t* a, const std::uint8_t* b, std::size_t length, std::size_t limit) {
  while (length + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (const std::uint64_t d = x ^ y; d != 0) {
      if constexpr (std::endian::native == std::endian::little) return length + std::countr_zero(d) / 8;
      break;
    }
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

class BlockWriter {
 public:
  explicit BlockWriter(std::span<std::uint8_t> out) : out_(out) {}

  bool literals(const std::uint8_t* from, std::size_t count) {
    while (count > 0) {
      const std::size_t run = count < kMaxLiteralRun ? count : kMaxLiteralRun;
      if (1 + run > out_.size() - at_) return false;
      out_[at_++] = static_cast<std::uint8_t>(run - 1);
      std::memcpy(out_.data() + at_, from, run);
      at_ += run;
      from += run;
      count -= run;
    }
    return true;
  }

  bool match(std::size_t length, std::size_t distance) {
    const std::size_t code = length - 2, d = distance - 1;
    const auto high = static_cast<std::uint8_t>(d >> 8), low = static_cast<std::uint8_t>(d & 0xFF);
    if (code < 7) {
      if (2 > out_.size() - at_) return false;
      out_[at_++] = static_cast<std::uint8_t>((code << 5) | high);
    } else {
      if (3 > out_.size() - at_) return false;
      out_[at_++] = static_cast<std::uint8_t>((7u << 5) | high);
      out_[at_++] = static_cast<std::uint8_t>(code - 7);
    }
    out_[at_++] = low;
    return true;
  }

  std::size_t written() const { return at_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
};

// `Entry` holds a position + 1 of the input, so 0 means "none yet"; the narrower the entry, the
// less table there is to clear per call.
template <typename Entry>
std::expected<std::size_t, FastLzError> code(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  BlockWriter writer(output);
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  std::array<Entry, 1u << kHashBits> table{};
  // The block must open with a literal run, so the first byte is never part of a match.
  std::size_t pos = 1, literal_start = 0, misses = 0;
  while (n >= kMinMatch && pos + kMinMatch <= n) {
    const std::uint32_t h = hash3(in + pos);
    const std::size_t candidate = table[h];
    table[h] = static_cast<Entry>(pos + 1);
    if (candidate == 0 || pos - (candidate - 1) > kMaxDistance || first3(in + candidate - 1) != first3(in + pos)) {
      pos += 1 + (misses++ >> kSkipShift);
      continue;
    }
    misses = 0;
    const std::size_t ref = candidate - 1;
    const std::size_t limit = std::min(kMaxMatch, n - pos);
    const std::size_t length = extend(in + ref, in + pos, kMinMatch, limit);
    if (!writer.literals(in + literal_start, pos - literal_start) || !writer.match(length, pos - ref)) {
      return std::unexpected(FastLzError::OutputTooSmall);
    }
    // Index the match's last two positions so runs that follow can chain onto it.
    for (std::size_t p = std::max(pos + 1, pos + length - 2); p < pos + length && p + kMinMatch <= n; ++p) {
      table[hash3(in + p)] = static_cast<Entry>(p + 1);
    }
    pos += length;
    literal_start = pos;
  }
  if (!writer.literals(in + literal_start, n - literal_start)) return std::unexpected(FastLzError::OutputTooSmall);
  return writer.written();
}

}  // namespace

std::expected<std::size_t, FastLzError> compress(std::span<const std::uint8_t> input,
                                                 std::span<std::uint8_t> output) {
  if (input.size() < 0xFFFF) return code<std::uint16_t>(input, output);
  return code<std::uint32_t>(input, output);
}

}  // namespace sorvik_codec::fastlz
