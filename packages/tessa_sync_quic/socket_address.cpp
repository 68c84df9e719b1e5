/*
 * Stores either address family in one `sockaddr_storage` and reads it back by casting according to
 * `ss_family`. A default-constructed value has neither family and prints as ":0".
 */
#include "tessa_sync_quic/socket_address.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include <cstring>

namespace tessa_sync_quic {

SocketAddress SocketAddress::from(const sockaddr_storage& address, socklen_t length) {
  SocketAddress out;
  out.storage = address;
  out.length = length;
  return out;
}

SocketAddress SocketAddress::from(const sockaddr_in& address) {
  SocketAddress out;
  // An IPv4 address fills only the front of the storage; the rest stays zero, and `length` records
  // the part in use.
  std::memcpy(&out.storage, &address, sizeof address);
  out.length = sizeof address;
  return out;
}

std::optional<SocketAddress> SocketAddress::v4(std::string_view ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // `inet_pton` needs a terminated string, which a `string_view` does not promise.
  const std::string text(ip);
  if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return from(a);
}

std::uint16_t SocketAddress::port() const {
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
  return 0;
}

std::string SocketAddress::ip_text() const {
  // Large enough for either family, and zeroed so that an unknown family yields empty text.
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, text, sizeof text);
  } else if (storage.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text, sizeof text);
  }
  return text;
}

std::string SocketAddress::to_string() const {
  if (storage.ss_family == AF_INET6) return fmt::format("[{}]:{}", ip_text(), port());
  return fmt::format("{}:{}", ip_text(), port());
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
  return a.storage.ss_family == b.storage.ss_family && a.port() == b.port() && a.ip_text() == b.ip_text();
}

}  // namespace tessa_sync_quic
