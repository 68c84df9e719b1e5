// An inclusive range of running message numbers mapped onto ring slots (number mod capacity).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

class BufferRange {
 public:
  // start through end; end may have wrapped past 2^32 - 1 (a packet whose messages cross the wrap).
  BufferRange(std::uint32_t start, std::uint32_t end, std::uint16_t capacity);

  std::uint32_t start() const { return start_; }
  std::uint32_t end() const { return end_; }
  std::uint16_t capacity() const { return capacity_; }

  // The slot of the next number, or nothing past the end.
  std::optional<std::uint32_t> next();
  void rewind() { position_.reset(); }

  std::string debug() const;

 private:
  std::uint32_t start_;
  std::uint32_t end_;
  std::optional<std::uint32_t> position_;
  std::uint16_t capacity_;
};

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
