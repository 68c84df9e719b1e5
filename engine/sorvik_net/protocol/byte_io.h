// Little-endian byte helpers for the wire formats, and the read cursor that parsers advance.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace sorvik_net::protocol {

using Bytes = std::vector<std::uint8_t>;

// A read-only view of the bytes still to be parsed; parsers take from its front.
class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  std::size_t remaining() const { return rest_.size(); }
  bool empty() const { return rest_.empty(); }
  std::span<const std::uint8_t> rest() const { return rest_; }
  // Takes n bytes (n <= remaining()).
  std::span<const std::uint8_t> take(std::size_t n) {
    auto head = rest_.first(n);
    rest_ = rest_.subspan(n);
    return head;
  }
  void clear() { rest_ = {}; }

 private:
  std::span<const std::uint8_t> rest_;
};

inline void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void put_u16_le(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32_le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u64_le(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_f64_le(Bytes& out, double v) { put_u64_le(out, std::bit_cast<std::uint64_t>(v)); }

inline std::uint16_t get_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (static_cast<std::uint16_t>(p[1]) << 8));
}
inline std::uint32_t get_u32_le(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t get_u64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline double get_f64_le(const std::uint8_t* p) { return std::bit_cast<double>(get_u64_le(p)); }

}  // namespace sorvik_net::protocol
