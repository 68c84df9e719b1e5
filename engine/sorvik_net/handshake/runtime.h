// HandshakeRuntime: the handshake of one stream connection as a state machine, advanced one tick
// at a time by its owner's check_state (timeout check, send what the state requires, at most one
// read of the stream into the queue, handle the front of the queue). It agrees the session's
// interface, connects the session socket (UDP, sealed unless the protocol is
// "tessaron-sorvik/1021"; the wired TCP stream on port 44556; the USB multiplexer's stream or the
// USB client's loopback listener) and is then consumed by finalize_connected_socket.
//
// A runtime is owned and driven by one thread; it holds no lock. The global state and key store
// are shared and lock for themselves. The stream it reads is non-blocking while it handshakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/handshake/protocol.h"
#include "sorvik_net/handshake/stream.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_net/runtime/stream/receiver.h"
#include "sorvik_net/session/role.h"
#include "sorvik_net/session/session.h"
#include "platform/usbmux/usbmux.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/app_info.h"
#include "tessa_key_store/error.h"
#include "tessa_sysinfo/network.h"

namespace sorvik_runtime::store {
class GlobalState;
}
namespace tessa_key_store {
class TessaKeyStorage;
}

namespace sorvik_net::handshake {

using connectivity::ResolvedAdapterType;
using listener::ConnectivitySource;
using protocol::AdapterType;
using protocol::SocketAddress;
using session::Role;
using sorvik_runtime::store::connectivity::AllowedDataLinkType;

inline constexpr std::string_view kPlainDatagramProtocol = "tessaron-sorvik/1021";
inline constexpr std::string_view kUsbProtocol = "tessaron-sorvik/1.1";

enum class State : std::uint8_t {
  Begin = 0,
  AwaitingPeerInfo = 1,
  ValidatedPeerInfo = 2,
  AwaitingYourAddress = 3,
  AwaitingAdapterInfo = 4,
  ReceivedAdapterInfo = 5,
  AwaitingUsbPeerIdentity = 6,
  Paired = 7,
  AwaitingUdpPort = 8,
  AwaitingTCPConnection = 9,
  AwaitingUdpKeys = 10,
  Complete = 11,
  Cancelled = 12,
};
std::string_view state_name(State state);

enum class FinalizeSocketType : std::uint8_t { UDP = 0, TCP = 1 };

struct HandshakeAddrInfo {
  SocketAddress our_addr;
  SocketAddress peer_addr;
};

struct HandshakeType {
  struct UsbHost {
    std::uint64_t device_id;
  };
  struct UsbClient {};
  struct Net {
    FinalizeSocketType socket_type = FinalizeSocketType::UDP;
    HandshakeAddrInfo addrs;
  };
  std::variant<UsbHost, UsbClient, Net> value;

  bool is_usb() const { return !std::holds_alternative<Net>(value); }
  // Net with UDP, from a connected TCP stream's local and peer addresses.
  static std::expected<HandshakeType, io::IoError> try_from_tcp(int fd);
  std::string debug() const;
};

// An owned descriptor.
using listener::OwnedFd;

struct PendingSocket {
  struct UsbHost {
    std::uint64_t device_id;
  };
  struct UsbClient {
    OwnedFd listener;  // TCP, on the loopback address
  };
  struct Udp {
    OwnedFd socket;  // bound, not connected
  };
  std::variant<UsbHost, UsbClient, Udp> value;
  std::string debug() const;
};

struct SessionState {
  std::variant<std::monostate, PendingSocket, session::SessionSocket> value;
  std::string debug() const;  // "None", "PendingSocket(...)", "ConnectedSocket(...)"
};

struct HandshakeConfig {
  std::string peer_name;
  std::optional<SocketAddress> remote_addr;
  HandshakeType handshake_type;
  Role role = Role::Server;
  AdapterType adapter_type = AdapterType::Unknown;
  ConnectivitySource connectivity_source = ConnectivitySource::ListenerQUIC;

  // From an accepted USB or TCP peer (a QUIC peer is configured from its connection: for_net).
  static std::expected<HandshakeConfig, listener::ListenerError> try_from(const listener::AcceptedPeer& peer);
  // A network handshake over a connection with these ends.
  static HandshakeConfig for_net(std::string peer_name, const SocketAddress& local, const SocketAddress& remote, Role role,
                                 AdapterType adapter_type, ConnectivitySource source);
};

enum class HandshakeStatus { Waiting, Complete };

struct HandshakeError {
  enum class Kind {
    IncompatibleVersion,
    IncompatibleApplication,
    PairingRejected,
    Timeout,
    ProtocolError,
    Incomplete,
    IoError,
    UsbMuxError,
    Cancelled,
    QuicError,
    IdentityError,
    AdapterFiltered,
    Internal,  // a combination the state machine never makes
  };
  Kind kind = Kind::Incomplete;
  std::optional<protocol::PeerInfoPacket> peer;               // IncompatibleVersion, IncompatibleApplication
  std::optional<protocol::ProtocolIncompatible> incompatible;  // IncompatibleVersion
  std::optional<protocol::HandshakeProtocolError> protocol;    // ProtocolError
  std::optional<io::IoError> io;                               // IoError
  std::string text;  // PairingRejected, UsbMuxError, QuicError, IdentityError, Internal
  AllowedDataLinkType allowed = AllowedDataLinkType::Any;      // AdapterFiltered
  AdapterType filtered = AdapterType::Unknown;                 // AdapterFiltered

  static HandshakeError of(Kind kind) {
    HandshakeError e;
    e.kind = kind;
    return e;
  }
  static HandshakeError io_error(io::IoError e);
  static HandshakeError protocol_error(protocol::HandshakeProtocolError e);
  static HandshakeError internal(std::string text);
  std::string to_string() const;
};

// What the runtime reaches outside itself; the defaults are the machine's own.
struct HandshakeServices {
  using Adapters = std::function<std::expected<std::vector<tessa_sysinfo::network::NetworkAdapter>,
                                               tessa_sysinfo::network::NetworkError>()>;
  // The USB multiplexer's connect: a connected Unix-domain stream to a port of the device.
  using UsbMuxConnect = std::function<std::expected<int, std::string>(std::uint64_t device_id, std::uint16_t port)>;

  Adapters adapters = [] { return tessa_sysinfo::network::get_network_adapters(); };
  UsbMuxConnect usbmux_connect = [](std::uint64_t device_id, std::uint16_t port) -> std::expected<int, std::string> {
    auto fd = platform::usbmux::system_usbmux()->connect(device_id, port);
    if (!fd) return std::unexpected(fd.error().message);
    return *fd;
  };
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Set by the owner to stop; the blocking accepts of a tick look at it between slices.
  std::function<bool()> exit_requested = [] { return false; };
  std::uint16_t wired_port = 44556;
  std::uint16_t client_udp_port = 44560;  // the server's is one less
  std::chrono::milliseconds accept_slice{100};
  std::chrono::seconds wired_connect_limit{10};
};

// The parts of a finished handshake. Read-ahead: the queued messages, re-framed, followed by the
// bytes read but not yet cut, for the coordinator stream's runtime to read first.
struct FinalizedSocket {
  sockets::connected_stream::ConnectedSyncStream coordinator_socket;
  session::SessionSocket session_socket;
  listener::PeerName remote_name;
  ResolvedAdapterType agreed_interface;
  protocol::Bytes read_ahead;
};

// The session the coordinator hands over: the coordinator socket with its read-ahead, the session
// socket and the agreed interface, under the peer's name.
listener::PendingConnectedSession into_pending_session(FinalizedSocket finalized, Role role);

class HandshakeRuntime {
 public:
  HandshakeRuntime(HandshakeConfig config, const tessa_identity::AppInfo& app_info, std::string protocol,
                   std::unique_ptr<HandshakeStream> stream,
                   std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
                   std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store, HandshakeServices services = {});
  HandshakeRuntime(HandshakeRuntime&&) noexcept;
  HandshakeRuntime& operator=(HandshakeRuntime&&) noexcept;
  ~HandshakeRuntime();

  std::expected<HandshakeStatus, HandshakeError> check_state();
  std::expected<FinalizedSocket, HandshakeError> finalize_connected_socket() &&;

  // "~<thread name>~ <source>-<our adapter type>".
  std::string source() const;

  State state() const { return state_; }
  Role role() const { return role_; }
  const std::optional<protocol::PeerInfoPacket>& peer_info() const { return peer_info_; }
  const protocol::PeerInfoPacket& our_peer_info() const { return our_peer_info_; }
  std::optional<AdapterType> adapter_type() const { return adapter_type_; }
  std::optional<ResolvedAdapterType> agreed_interface() const { return agreed_interface_; }
  const HandshakeType& handshake_type() const { return handshake_type_; }
  const SessionState& session_state() const { return session_state_; }
  std::size_t queued() const { return queue_.size(); }

  // The agreement rule of the two adapter kinds (symmetric; WiFi after a warning when no rule fits).
  static ResolvedAdapterType resolve_interface_types(std::optional<AdapterType> ours, AdapterType theirs);

 private:
  std::expected<void, HandshakeError> send_messages();
  std::expected<void, HandshakeError> send_message(protocol::NetworkMessage message);
  std::expected<void, HandshakeError> exchange_udp_ports();
  std::expected<HandshakeStatus, HandshakeError> process_messages();
  std::expected<HandshakeStatus, HandshakeError> await_udp_port();
  std::expected<HandshakeStatus, HandshakeError> finalize_tcp_socket();
  std::expected<HandshakeStatus, HandshakeError> await_udp_keys();
  std::optional<protocol::NetworkMessage> next_message();
  bool exit_requested() const { return services_.exit_requested(); }

  State state_ = State::Begin;
  Role role_;
  ConnectivitySource connectivity_source_;
  HandshakeType handshake_type_;
  std::optional<SocketAddress> remote_addr_;
  std::string peer_name_;
  std::string protocol_;
  std::unique_ptr<HandshakeStream> stream_;
  std::unique_ptr<runtime::stream::StreamReceiver> receiver_;
  std::deque<protocol::NetworkMessage> queue_;
  protocol::PeerInfoPacket our_peer_info_;
  std::optional<protocol::PeerInfoPacket> peer_info_;
  SessionState session_state_;
  std::optional<AdapterType> adapter_type_;
  std::optional<ResolvedAdapterType> agreed_interface_;
  std::chrono::steady_clock::time_point state_timestamp_;
  std::uint8_t no_data_count_ = 0;
  std::optional<State> last_tick_state_;  // the state the previous tick began in
  sorvik_utils::log::Level tick_level_ = sorvik_utils::log::Level::Info;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state_;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store_;
  HandshakeServices services_;
};

// The adapter kind of the local interface holding the address's IP (port ignored), first match.
std::expected<std::optional<AdapterType>, tessa_sysinfo::network::NetworkError> adapter_type_for_address(
    const SocketAddress& address, const HandshakeServices::Adapters& adapters);

}  // namespace sorvik_net::handshake
