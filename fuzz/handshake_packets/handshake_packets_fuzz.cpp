/*
 * Uses the first byte modulo 9 to choose a handshake packet and parses the remaining bytes as its
 * payload. Most packets that parse are turned back into a message by the matching builder, parsed
 * again and compared with the first reading; the pairing request and response are only parsed.
 * Remainder 0 leads to the compact app info, which is read and written without a network message.
 * A payload that does not parse is no failure.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_net/handshake/protocol.h"

namespace hp = sorvik_net::handshake::protocol;
using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;

namespace {

// Callers pass the literal type of their case, not the input's first byte, so a first byte of 10
// still makes a message of type 1.
NetworkMessage message(std::uint8_t type, const std::uint8_t* data, std::size_t size) {
  return NetworkMessage::make(Channel::Root, type, sorvik_net::protocol::Bytes(data, data + size));
}

// Addresses count as equal when their text forms match, so a difference the text does not show
// goes unnoticed.
bool same_address(const hp::SocketAddress& a, const hp::SocketAddress& b) {
  return hp::socket_address_text(a) == hp::socket_address_text(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  // One byte goes to the selector, which leaves a payload of 0 to 65,535 bytes.
  if (size < 1 || size > 65536) return 0;
  const std::uint8_t type = data[0];
  const std::uint8_t* payload = data + 1;
  const std::size_t len = size - 1;
  using sorvik_fuzz::require;
  // A first byte of 12 gives 3, the pairing response; several byte values lead to each case.
  switch (type % 9) {
    case 1: {
      if (auto p = hp::PeerInfoPacket::try_from(message(1, payload, len))) {
        auto again = hp::PeerInfoPacket::try_from(std::move(*hp::peer_info_message(*p)));
        require(again && *again == *p, "PeerInfo round trip");
      }
      break;
    }
    // Neither this packet nor the next is built again, so these two cases exercise the parser
    // alone.
    case 2: (void)hp::PairRequestPacket::try_from(message(2, payload, len)); break;
    case 3: (void)hp::PairResponsePacket::try_from(message(3, payload, len)); break;
    case 4: {
      if (auto p = hp::DatagramPortPacket::try_from(message(4, payload, len))) {
        auto again = hp::DatagramPortPacket::try_from(hp::udp_port_message(p->port));
        require(again && again->port == p->port, "DatagramPort round trip");
      }
      break;
    }
    case 5: {
      if (auto p = hp::YourAddressPacket::try_from(message(5, payload, len))) {
        auto again = hp::YourAddressPacket::try_from(std::move(*hp::your_address_message(p->address)));
        require(again && same_address(again->address, p->address), "YourAddress round trip");
      }
      break;
    }
    case 6: {
      if (auto p = hp::MyAdapterTypePacket::try_from(message(6, payload, len))) {
        // Both fields go into the builder and both are compared, so neither can be dropped on the
        // way.
        auto again = hp::MyAdapterTypePacket::try_from(std::move(*hp::my_adapter_message(p->adapter_type, p->possibly_remote)));
        require(again && again->adapter_type == p->adapter_type && again->possibly_remote == p->possibly_remote,
                "MyAdapter round trip");
      }
      break;
    }
    case 7: {
      if (auto p = hp::PeerIdentityPacket::try_from(message(7, payload, len))) {
        auto again = hp::PeerIdentityPacket::try_from(std::move(*hp::my_identity_message(p->info)));
        require(again && again->info == p->info, "MyIdentity round trip");
      }
      break;
    }
    case 8: {
      if (auto p = hp::MyUdpKeysPacket::try_from(message(8, payload, len))) {
        // The packet is moved into the message below, so its keys are copied first; comparing with
        // p afterwards would read a moved-from value.
        auto keys = p->keys;
        auto again = hp::MyUdpKeysPacket::try_from(std::move(*hp::network_message_for(hp::HandshakeMessageType::MyUdpKeys, std::move(*p))));
        require(again && again->keys == keys, "MyUdpKeys round trip");
      }
      break;
    }
    // Only remainder 0 arrives here, as 1 to 8 have their own cases.
    default: {
      std::span<const std::uint8_t> in(payload, len);
      if (auto app = hp::read_compact_app_info(in)) {
        std::vector<std::uint8_t> out;
        hp::write_compact(*app, out);
        std::span<const std::uint8_t> back(out);
        // If the rewritten bytes cannot be read, value() throws before the comparison, which also
        // ends the run as a failure.
        require(hp::read_compact_app_info(back).value() == *app, "compact round trip");
      }
      break;
    }
  }
  return 0;
}
