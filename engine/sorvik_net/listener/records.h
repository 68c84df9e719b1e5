// The records an accepted connection travels in on its way to a session: who the peer is, what
// carries it, what the handshake made of it, and the started form of a session. The handshake's
// own types are not built yet; its payloads travel here in their debug forms until they are.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/io/error.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_net/session/role.h"
#include "sorvik_net/session/session.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::handshake::protocol {
struct PeerInfoPacket;
}

namespace sorvik_net::listener {

using sockets::connected_socket::SocketAddress;
using sockets::connected_stream::AdapterType;

struct PeerIdentifier {
  struct DeviceId {
    std::uint64_t id = 0;
  };
  std::variant<SocketAddress, DeviceId> value;

  static PeerIdentifier address(SocketAddress a) { return {a}; }
  static PeerIdentifier device_id(std::uint64_t id) { return {DeviceId{id}}; }
  // "Address(127.0.0.1:5000)" or "DeviceId(7)".
  std::string debug() const;
};

// How a connection began.
enum class ConnectivitySource : std::uint8_t {
  ListenerQUIC = 0,
  ListenerUSB = 1,
  RestoreLastConnection = 2,
  ClientQR = 3,
  ClientManual = 4,
  ClientUSB = 5,
  ClientDiscovery = 6,
};
std::string_view connectivity_source_name(ConnectivitySource source);

using PeerName = std::string;

// An accepted QUIC connection whose stream pair is not open yet; the QUIC adapter implements it.
class PendingQuicConnection {
 public:
  virtual ~PendingQuicConnection() = default;
  virtual SocketAddress remote_addr() const = 0;
};

// An owned descriptor; closed on release.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OwnedFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The transport of an accepted connection; dropping it closes the connection.
struct SocketType {
  struct PendingQuic {
    std::unique_ptr<PendingQuicConnection> connection;
  };
  struct Usb {
    OwnedFd socket;
  };
  struct Tcp {
    OwnedFd socket;
  };
  std::variant<PendingQuic, Usb, Tcp> value;

  // None for Usb, and for Tcp when the system cannot tell.
  std::optional<SocketAddress> peer_addr() const;
};

struct AcceptedPeer {
  SocketType socket;
  session::Role our_role = session::Role::Server;
  ConnectivitySource connectivity_source = ConnectivitySource::ListenerQUIC;
  std::optional<PeerIdentifier> peer_identifier;
  std::optional<std::string> peer_name;

  // The given name, else the socket's peer address, else "Unknown".
  std::string display_name() const;
};

struct ListenerEvent {
  AcceptedPeer new_connection;  // the one variant: NewConnection
};

// A host connected before; only moved here.
struct KnownHost {
  std::string service_name;
  std::string host_name;
  std::vector<std::string> addresses;
  std::int64_t last_connect_timestamp = 0;
};

struct PendingConnectedSession {
  session::ConnectedSession pending_connected_session;
  PeerName peer_name;
  std::optional<KnownHost> known_host;
};

enum class ProtocolIncompatible : std::uint8_t { PeerIsOlder, PeerIsNewer };

// Why a connection did not become a session. Display texts are the system's.
struct ListenerError {
  enum class Kind {
    HandshakeError,
    WrongPeerId,
    IoError,
    IncompatibleProtocol,
    IncompatibleApplication,
    QuicError,
    QuicUnapprovedPeer,
  };
  Kind kind = Kind::HandshakeError;
  // HandshakeError, IncompatibleApplication: the payload's debug form; QuicError: the error's
  // display form; IncompatibleProtocol: the peer packet's debug form.
  std::string detail;
  std::optional<PeerIdentifier> peer_identifier;  // WrongPeerId
  std::optional<io::IoError> io_error;            // IoError
  ProtocolIncompatible incompatible = ProtocolIncompatible::PeerIsOlder;
  // IncompatibleProtocol, IncompatibleApplication: the peer's own packet, as the handshake read it.
  std::shared_ptr<const handshake::protocol::PeerInfoPacket> peer_packet;
  std::uint16_t peer_version = 0;  // IncompatibleProtocol

  static ListenerError make(Kind kind, std::string detail = {}) {
    ListenerError e;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
  }
  std::string to_string() const;
  // The variant name with its value in parentheses.
  std::string debug() const;
};

// A handshake thread's handle, handed back so that its owner can reap it.
using WorkerHandle = std::shared_ptr<std::thread>;

struct HandshakeEvent {
  struct Result {
    std::string peer_name;
    std::variant<PendingConnectedSession, ListenerError> outcome;
  };
  struct ProcessorWorkerFinished {
    WorkerHandle handle;
    SocketAddress address;
    std::optional<AcceptedPeer> retry_peer;
  };
  struct CoordinatorWorkerFinishedProcessing {
    WorkerHandle handle;
  };
  struct ClientAwaitingApprovalCoordinatorStatus {
    std::string first;
    std::string second;
    sorvik_utils::channel::Sender<runtime::SocketSendEvent> sender;
  };
  struct ClientAwaitingPairApproval {
    std::string text;
  };
  std::variant<Result, ProcessorWorkerFinished, CoordinatorWorkerFinishedProcessing,
               ClientAwaitingApprovalCoordinatorStatus, ClientAwaitingPairApproval>
      value;

  std::string debug() const;
};

// A started session; the peer name and known host are not kept.
struct AcceptedRunningSession {
  session::RunningSession running_session;
  AdapterType canonical = AdapterType::Unknown;
  AdapterType datagram_adapter = AdapterType::Unknown;
  connectivity::ResolvedAdapterType resolved = connectivity::ResolvedAdapterType::WiFi;
};

std::string_view adapter_type_name(AdapterType type);

}  // namespace sorvik_net::listener
