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

  bool match_level2(std::size_t length, std::size_t distance) {
    const std::size_t code = length - 2;
    const bool far = distance > kMaxNearDistanceLevel2;
    // A near distance field of 8,191 is the escape to the 16 bits that follow.
    const std::size_t d = far ? 0x1FFF : distance - 1;
    const std::size_t far_d = distance - 1 - kMaxNearDistanceLevel2;
    const std::size_t extension = code < 7 ? 0 : (code - 7) / 255 + 1;
    if (2 + extension + (far ? 2 : 0) > out_.size() - at_) return false;
    out_[at_++] = static_cast<std::uint8_t>((std::min<std::size_t>(code, 7) << 5) | (d >> 8));
    if (code >= 7) {
      std::size_t rest = code - 7;
      for (; rest >= 255; rest -= 255) out_[at_++] = 255;
      out_[at_++] = static_cast<std::uint8_t>(rest);
    }
    out_[at_++] = static_cast<std::uint8_t>(d & 0xFF);
    if (far) {
      out_[at_++] = static_cast<std::uint8_t>(far_d >> 8);
      out_[at_++] = static_cast<std::uint8_t>(far_d & 0xFF);
    }
    return true;
  }

  std::size_t written() const { return at_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
};

// `Entry` holds a position + 1 of the input, so 0 means "none yet"; the narrower the entry, the
// less table there is to clear per call.
template <typename Entry, Level level>
std::expected<std::size_t, FastLzError> code(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  constexpr bool two = level == Level::Two;
  constexpr std::size_t max_distance = two ? kMaxFarDistanceLevel2 : kMaxDistance;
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
    if (candidate == 0 || pos - (candidate - 1) > max_distance || first3(in + candidate - 1) != first3(in + pos)) {
      pos += 1 + (misses++ >> kSkipShift);
      continue;
    }
    const std::size_t ref = candidate - 1;
    const std::size_t limit = two ? n - pos : std::min(kMaxMatch, n - pos);
    const std::size_t length = extend(in + ref, in + pos, kMinMatch, limit);
    // A far reference costs four bytes: shorter ones are left as literals.
    if (two && pos - ref > kMaxNearDistanceLevel2 && length < kMinFarMatchLevel2) {
      pos += 1 + (misses++ >> kSkipShift);
      continue;
    }
    misses = 0;
    if (!writer.literals(in + literal_start, pos - literal_start) ||
        !(two ? writer.match_level2(length, pos - ref) : writer.match(length, pos - ref))) {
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
  // The level mark shares the first literal run's opcode, whose top bits are free.
  if (two && writer.written() > 0) output[0] |= 1u << 5;
  return writer.written();
}

}  // namespace

std::expected<std::size_t, FastLzError> compress(std::span<const std::uint8_t> input,
                                                 std::span<std::uint8_t> output) {
  return compress(input, output, Level::One);
}

std::expected<std::size_t, FastLzError> compress(std::span<const std::uint8_t> input,
                                                 std::span<std::uint8_t> output, Level level) {
  const bool small = input.size() < 0xFFFF;
  if (level == Level::Two) {
    return small ? code<std::uint16_t, Level::Two>(input, output) : code<std::uint32_t, Level::Two>(input, output);
  }
  return small ? code<std::uint16_t, Level::One>(input, output) : code<std::uint32_t, Level::One>(input, output);
}

}  // namespace sorvik_codec::fastlz
