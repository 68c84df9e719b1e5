#include "dropping_socket.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <variant>

#include "filtering_socket.h"

namespace tablet_sim {

namespace {

constexpr std::size_t kSeqNumLen = 4;
constexpr std::size_t kHeaderLen = 4;
constexpr std::uint8_t kFirstServiceChannel = 2;  // after Root and MessageFragment

// Whether the packet (sequence number, then messages) holds a service message of `msg_type`. A
// segment head announces more than it carries; it is always last, so the walk just ends there.
bool carries(std::span<const std::uint8_t> packet, std::uint8_t msg_type) {
  std::size_t at = kSeqNumLen;
  while (at + kHeaderLen <= packet.size()) {
    const std::uint8_t channel = packet[at];
    const std::uint8_t type = packet[at + 1];
    const std::size_t length = packet[at + 2] | static_cast<std::size_t>(packet[at + 3]) << 8;
    if (channel >= kFirstServiceChannel && type == msg_type) return true;
    at += kHeaderLen + length;
  }
  return false;
}

}  // namespace

void drop_incoming_datagrams(sorvik_net::session::SessionSocket& socket, std::uint8_t msg_type) {
  auto* datagram = std::get_if<sorvik_net::session::SessionSocket::Datagram>(&socket.value);
  if (!datagram) return;
  datagram->socket = filter_incoming(std::move(datagram->socket), [msg_type](std::span<const std::uint8_t> packet) {
    if (!carries(packet, msg_type)) return true;
    std::fprintf(stderr, "tablet-sim: dropped an incoming datagram of %zu bytes\n", packet.size());
    return false;
  });
}

}  // namespace tablet_sim
