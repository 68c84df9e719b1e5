#include "dropping_socket.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <variant>

#include "filtering_socket.h"

namespace tablet_sim {

namespace {

using sorvik_net::protocol::Channel;

// Whether the packet holds a service message (any channel but Root and MessageFragment) of
// `msg_type`.
bool carries(std::span<const std::uint8_t> packet, std::uint8_t msg_type) {
  return packet_holds(packet, [msg_type](const sorvik_net::protocol::NetworkMessageHeader& header) {
    return header.channel != Channel::Root && header.channel != Channel::MessageFragment && header.msg_type == msg_type;
  });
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
