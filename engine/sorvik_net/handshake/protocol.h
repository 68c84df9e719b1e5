// The wire vocabulary of the connection handshake: the eight message types of channel Root, the
// packet each one carries as compact JSON, the builders that make a NetworkMessage of a packet and
// the readers that make a packet of a received one, and this side's own peer information. Plain
// functions of their arguments (apart from reading the host name and the system version); safe on
// any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvik_net/io/error.h"
#include "sorvik_net/protocol/errors.h"
#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/sockets/encrypted_udp/cipher_key.h"
#include "tessa_identity/app_identity.h"
#include "tessa_identity/app_info.h"
#include "tessa_peer_identity/peer_id.h"
#include "tessa_peer_identity/peer_info.h"
#include "tessa_sysinfo/network.h"

namespace sorvik_net::handshake::protocol {

using sorvik_net::protocol::Bytes;
using sorvik_net::protocol::NetworkMessage;
using sockets::connected_socket::SocketAddress;
using sockets::encrypted_udp::CipherKey;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;
using tessa_sysinfo::network::AdapterType;

inline constexpr std::uint16_t kProtocolVersion = 1021;

enum class HandshakeMessageType : std::uint8_t {
  PeerInfo = 1,
  PairRequest = 2,
  PairResponse = 3,
  DatagramPort = 4,
  YourAddress = 5,
  MyAdapter = 6,
  MyIdentity = 7,
  MyUdpKeys = 8,
};
// The variant name (display and debug form alike).
std::string_view message_type_name(HandshakeMessageType type);
std::optional<HandshakeMessageType> message_type_from_u8(std::uint8_t value);

// The error of this layer. Texts (display) are fixed per variant; the debug form shows the data.
struct HandshakeProtocolError {
  enum class Kind { InvalidData, InvalidMessageType, UnexpectedMessage, PayloadDecodeError, IoError, ProtocolError };
  Kind kind = Kind::InvalidData;
  // UnexpectedMessage: the expected type, then the received one.
  HandshakeMessageType expected = HandshakeMessageType::PeerInfo;
  HandshakeMessageType received = HandshakeMessageType::PeerInfo;
  std::string decode_error;  // PayloadDecodeError: the JSON layer's text
  std::optional<io::IoError> io;
  std::optional<sorvik_net::protocol::ProtocolError> framing;

  static HandshakeProtocolError of(Kind kind) {
    HandshakeProtocolError e;
    e.kind = kind;
    return e;
  }
  static HandshakeProtocolError invalid_message_type() { return of(Kind::InvalidMessageType); }
  static HandshakeProtocolError unexpected(HandshakeMessageType expected, HandshakeMessageType received);
  static HandshakeProtocolError payload_decode(std::string text);
  static HandshakeProtocolError io_error(io::IoError e);
  static HandshakeProtocolError protocol_error(sorvik_net::protocol::ProtocolError e);

  std::string to_string() const;
  std::string debug() const;
};

template <typename T>
using Result = std::expected<T, HandshakeProtocolError>;

struct HandshakeAppInfo {
  std::string identifier;
  std::string version;
  std::string build;

  static HandshakeAppInfo new_(std::string_view identifier, std::string_view version, std::string_view build);
  // The identity the identifier names (UnknownTool for one that does not parse).
  tessa_identity::AppIdentity identity() const;
  std::string debug() const;
  friend bool operator==(const HandshakeAppInfo&, const HandshakeAppInfo&) = default;
};

struct OsInfo {
  std::string name;
  std::string version;

  static OsInfo current_os();
  std::string debug() const;
  friend bool operator==(const OsInfo&, const OsInfo&) = default;
};

// The peer's protocol version relative to ours.
struct ProtocolIncompatible {
  enum class Kind { PeerIsOlder, PeerIsNewer };
  Kind kind = Kind::PeerIsOlder;
  std::uint16_t peer_version = 0;
  std::string debug() const;  // "PeerIsOlder(1020)"
  friend bool operator==(const ProtocolIncompatible&, const ProtocolIncompatible&) = default;
};

struct PeerCompatibility {
  enum class Kind { Compatible, IncompatibleProtocol, IncompatibleApplication };
  Kind kind = Kind::Compatible;
  std::optional<ProtocolIncompatible> protocol;  // IncompatibleProtocol only
  friend bool operator==(const PeerCompatibility&, const PeerCompatibility&) = default;
};

struct PeerInfoPacket {
  std::uint16_t protocol_version = kProtocolVersion;
  HandshakeAppInfo app_info;
  std::string hostname;
  OsInfo os_info;
  PeerId peer_id;

  // This machine's packet: host name (else "Unknown"), running system, version 1021.
  static PeerInfoPacket new_(std::string_view identifier, std::string_view version, std::string_view build,
                             const PeerId& peer_id);
  static PeerInfoPacket from_app_info(const tessa_identity::AppInfo& app_info, std::uint16_t protocol_version,
                                      const PeerId& peer_id);
  static Result<PeerInfoPacket> try_from(NetworkMessage message);

  // `*this` is ours, `other` the peer's: version first, then the application identities.
  PeerCompatibility is_compatible(const PeerInfoPacket& other) const;

  std::string debug() const;
  // The multi-line form, each field on a line of its own.
  std::string pretty_debug() const;
  friend bool operator==(const PeerInfoPacket&, const PeerInfoPacket&) = default;
};

struct PairRequestPacket {
  std::string name;
  std::optional<std::string> secret;
  static Result<PairRequestPacket> try_from(NetworkMessage message);
  friend bool operator==(const PairRequestPacket&, const PairRequestPacket&) = default;
};

enum class PairResult : std::uint8_t { FinishSuccess = 0, FinishFailure = 1 };

struct PairResponsePacket {
  PairResult result = PairResult::FinishSuccess;
  std::optional<std::string> secret;
  static Result<PairResponsePacket> try_from(NetworkMessage message);
  friend bool operator==(const PairResponsePacket&, const PairResponsePacket&) = default;
};

struct DatagramPortPacket {
  std::uint16_t port = 0;
  static Result<DatagramPortPacket> try_from(NetworkMessage message);
};

struct YourAddressPacket {
  SocketAddress address;
  static Result<YourAddressPacket> try_from(NetworkMessage message);
};

struct MyAdapterTypePacket {
  AdapterType adapter_type = AdapterType::Unknown;
  bool possibly_remote = false;
  static Result<MyAdapterTypePacket> try_from(NetworkMessage message);
};

struct PeerIdentityPacket {
  PeerInfo info;
  static Result<PeerIdentityPacket> try_from(NetworkMessage message);
  std::string debug() const;  // "PeerIdentityPacket(" + the peer info's debug form + ")"
};

struct MyUdpKeysPacket {
  std::vector<CipherKey> keys;
  static Result<MyUdpKeysPacket> try_from(NetworkMessage message);
};

// Builders: one message on channel Root each.
Result<NetworkMessage> peer_info_message(const PeerInfoPacket& packet);
NetworkMessage udp_port_message(std::uint16_t port);
Result<NetworkMessage> your_address_message(const SocketAddress& address);
Result<NetworkMessage> my_adapter_message(AdapterType adapter_type, bool possibly_remote);
Result<NetworkMessage> my_identity_message(PeerInfo info);
Result<NetworkMessage> network_message_for(HandshakeMessageType type, MyUdpKeysPacket packet);

// The socket-address text of the wire: a.b.c.d:port, or [v6]:port with "%scope" inside the
// brackets when the scope id is not 0; and its reader (none for anything else).
std::string socket_address_text(const SocketAddress& address);
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The compact fixed-width little-endian form: each text as a u64 byte count and its bytes.
void write_compact(const HandshakeAppInfo& info, std::vector<std::uint8_t>& out);
void write_compact(const OsInfo& info, std::vector<std::uint8_t>& out);
// Reads from the front of `in`, advancing it; bytes after the last field are left unread.
std::expected<HandshakeAppInfo, std::string> read_compact_app_info(std::span<const std::uint8_t>& in);
std::expected<OsInfo, std::string> read_compact_os_info(std::span<const std::uint8_t>& in);

// The host name of this machine as the packets carry it ("Unknown" when it is not UTF-8).
std::string host_name_or_unknown();
// For tests: the same rule over a given name.
std::string host_name_or_unknown(std::string_view raw);

}  // namespace sorvik_net::handshake::protocol
