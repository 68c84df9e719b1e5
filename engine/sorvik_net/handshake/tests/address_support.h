// An IPv4 socket address from its text form, for the handshake tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "sorvik_net/handshake/protocol.h"

namespace sorvik_net::handshake::testing {

using protocol::SocketAddress;

inline SocketAddress v4_address(const char* ip, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &in.sin_addr);
  SocketAddress a;
  std::memcpy(&a.storage, &in, sizeof in);
  a.len = sizeof in;
  return a;
}

}  // namespace sorvik_net::handshake::testing
