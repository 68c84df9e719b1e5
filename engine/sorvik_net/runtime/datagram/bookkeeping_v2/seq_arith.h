// Serial-number arithmetic on 32-bit packet sequence numbers: comparisons that stay right across
// the wrap from 4,294,967,295 to 0, and half-open ranges [start, end) that may span it.
#pragma once

#include <cstdint>

#include "sorvik_net/protocol/pulse_messages.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

// Signed distance from a to b (positive when b is after a).
inline std::int64_t seq_distance(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b - a));
}
inline bool seq_after(std::uint32_t b, std::uint32_t a) { return seq_distance(a, b) > 0; }
inline bool seq_at_or_before(std::uint32_t b, std::uint32_t a) { return seq_distance(a, b) <= 0; }

// start > end is a range across the wrap only when end is serially after start (how a receive
// book writes a gap that spans 2^32); any other inverted range is empty.
inline std::uint32_t range_len(const protocol::SeqRange& r) {
  if (r.start <= r.end || seq_after(r.end, r.start)) return r.end - r.start;
  return 0;
}
inline bool range_contains(const protocol::SeqRange& r, std::uint32_t n) {
  return static_cast<std::uint32_t>(n - r.start) < range_len(r);
}

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
