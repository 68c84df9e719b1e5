// A socket address as the store keeps it in text: IPv4 "a.b.c.d:port", IPv6 "[addr]:port" or
// "[addr%scope]:port" with a numeric scope. Parsing is strict (no host names, no missing port).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"

namespace sorvik_runtime::store::connectivity::socket_addr {

struct SocketAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only; 0 = none

  static SocketAddr v4_addr(std::array<std::uint8_t, 4> ip, std::uint16_t port);
  static std::optional<SocketAddr> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

}  // namespace sorvik_runtime::store::connectivity::socket_addr

namespace sorvik_runtime::store::connectivity {
using socket_addr::SocketAddr;
}

namespace sorvik_utils::json::codec {

// A JSON string holding the text form; "socket address" is the reader's expectation.
template <>
struct Codec<sorvik_runtime::store::connectivity::SocketAddr> {
  static void write(Writer& w, const sorvik_runtime::store::connectivity::SocketAddr& v) { w.string(v.to_string()); }
  static Result<sorvik_runtime::store::connectivity::SocketAddr> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
