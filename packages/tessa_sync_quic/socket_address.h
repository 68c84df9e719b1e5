// `SocketAddress`: an IPv4 or IPv6 address with its port, as the QUIC layer reports local and
// remote addresses. Plain value.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessa_sync_quic {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static SocketAddress from(const sockaddr_storage& address, socklen_t length);
  static SocketAddress from(const sockaddr_in& address);
  // A dotted-decimal IPv4 address and a port; none when the text is not one.
  static std::optional<SocketAddress> v4(std::string_view ip, std::uint16_t port);

  bool is_ipv4() const { return storage.ss_family == AF_INET; }
  const sockaddr_in* ipv4() const { return is_ipv4() ? reinterpret_cast<const sockaddr_in*>(&storage) : nullptr; }
  std::uint16_t port() const;
  std::string ip_text() const;    // "127.0.0.1", "::1"
  std::string to_string() const;  // "127.0.0.1:4433", "[::1]:4433"
  friend bool operator==(const SocketAddress& a, const SocketAddress& b);
};

}  // namespace tessa_sync_quic
