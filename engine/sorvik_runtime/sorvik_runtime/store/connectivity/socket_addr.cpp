/*
 * Converts socket addresses between their text form and a fixed 16-byte buffer with port and
 * scope, and reads them from JSON strings. Parsing chooses IPv6 by a leading bracket and otherwise
 * expects IPv4. Both branches leave the port to parse_port, and a failure in any piece rejects the
 * whole text.
 */
#include "sorvik_runtime/sorvik_runtime/store/connectivity/socket_addr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace sorvik_runtime::store::connectivity::socket_addr {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  // "0" passes but "080" does not, so each port has one accepted spelling.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters as in "80a"; the range check refuses 65536, which
  // still has five digits.
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

SocketAddr SocketAddr::v4_addr(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  SocketAddr a;
  // The other twelve bytes stay zero, as they do in parse, so the defaulted equality agrees for
  // equal IPv4 addresses.
  std::memcpy(a.ip.data(), ip.data(), 4);
  a.port = port;
  return a;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  SocketAddr a;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string_view host = text.substr(1, close - 1);
    const auto pct = host.find('%');
    // "[fe80::1%3]:80" gives scope 3 and leaves "fe80::1" as the host. An interface name such as
    // "%eth0" is refused.
    if (pct != std::string_view::npos) {
      const std::string_view scope = host.substr(pct + 1);
      std::uint32_t id = 0;
      auto [end, ec] = std::from_chars(scope.data(), scope.data() + scope.size(), id);
      if (scope.empty() || ec != std::errc{} || end != scope.data() + scope.size()) return std::nullopt;
      a.scope_id = id;
      host = host.substr(0, pct);
    }
    // inet_pton needs a terminated string, which a view into the text does not provide.
    const std::string host_z(host);
    if (inet_pton(AF_INET6, host_z.c_str(), a.ip.data()) != 1) return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    a.v6 = true;
    a.port = *port;
    return a;
  }
  // Unbracketed IPv6 fails here: "::1:80" splits into "::1" and "80", and "::1" is not IPv4.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host_z(text.substr(0, colon));
  if (inet_pton(AF_INET, host_z.c_str(), a.ip.data()) != 1) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  a.port = *port;
  return a;
}

std::string SocketAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!v6) {
    inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
  }
  inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  std::string out = "[";
  out += buf;
  // A scope of 0 counts as none, so "[::1%0]:80" is written back as "[::1]:80".
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  out += "]:" + std::to_string(port);
  return out;
}

}  // namespace sorvik_runtime::store::connectivity::socket_addr

namespace sorvik_utils::json::codec {

Result<sorvik_runtime::store::connectivity::SocketAddr> Codec<sorvik_runtime::store::connectivity::SocketAddr>::read(
    Reader& r) {
  auto text = r.read_string("socket address");
  if (!text) return std::unexpected(text.error());
  auto addr = sorvik_runtime::store::connectivity::SocketAddr::parse(*text);
  if (!addr) return std::unexpected(r.data_error("invalid socket address syntax"));
  return *addr;
}

}  // namespace sorvik_utils::json::codec
