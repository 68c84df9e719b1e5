// Byte strings put together and cut apart, for tests that spell out what goes on the wire.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "sorvik_net/protocol/byte_io.h"

namespace sorvik_net::testing {

inline protocol::Bytes concat(std::initializer_list<protocol::Bytes> parts) {
  protocol::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Bytes [from, to) of `b`.
inline protocol::Bytes slice(const protocol::Bytes& b, std::size_t from, std::size_t to) {
  return protocol::Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace sorvik_net::testing
