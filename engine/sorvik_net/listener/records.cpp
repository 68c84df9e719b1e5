/*
 * Closes owned descriptors and renders the listener's records as text for logs and messages. The
 * debug forms nest: an event prints its error, which prints its peer identifier or IO error in
 * turn. Variants are taken apart with an overload set that has no generic case, so a new
 * alternative needs its own text here before the code compiles. The enum switches end in a
 * fallback return instead, which covers values outside the enumerators.
 */
#include "sorvik_net/listener/records.h"
#include "sorvik_net/overloaded.h"

#include <unistd.h>


namespace sorvik_net::listener {
// Descriptor 0 is valid, so the empty state is -1, which release and moving from leave behind;
// that way one owner closes each descriptor. Assignment swaps with its by-value parameter, so the
// old descriptor is closed here when that parameter dies.
OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PeerIdentifier::debug() const {
  return std::visit(Overloaded{
                        [](const SocketAddress& a) { return "Address(" + a.to_string() + ")"; },
                        [](const DeviceId& d) { return "DeviceId(" + std::to_string(d.id) + ")"; },
                    },
                    value);
}

std::string_view connectivity_source_name(ConnectivitySource source) {
  switch (source) {
    case ConnectivitySource::ListenerQUIC: return "ListenerQUIC";
    case ConnectivitySource::ListenerUSB: return "ListenerUSB";
    case ConnectivitySource::RestoreLastConnection: return "RestoreLastConnection";
    case ConnectivitySource::ClientQR: return "ClientQR";
    case ConnectivitySource::ClientManual: return "ClientManual";
    case ConnectivitySource::ClientUSB: return "ClientUSB";
    case ConnectivitySource::ClientDiscovery: return "ClientDiscovery";
  }
  // Reached only by a value cast from outside the enumerators, such as 7.
  return "ListenerQUIC";
}

// A TCP address is not stored but asked of the kernel on each call, so the same socket can give an
// address now and none after the peer has disconnected.
std::optional<SocketAddress> SocketType::peer_addr() const {
  return std::visit(Overloaded{
                        [](const PendingQuic& q) -> std::optional<SocketAddress> {
                          // The pointer is null in a default-made record and after the connection
                          // has been moved out.
                          if (!q.connection) return std::nullopt;
                          return q.connection->remote_addr();
                        },
                        [](const Usb&) -> std::optional<SocketAddress> { return std::nullopt; },
                        [](const Tcp& t) -> std::optional<SocketAddress> {
                          SocketAddress a;
                          // getpeername reads the length as the room available and overwrites it
                          // with the address's real size; a smaller value going in would cut the
                          // address short.
                          a.len = sizeof a.storage;
                          if (::getpeername(t.socket.get(), reinterpret_cast<sockaddr*>(&a.storage), &a.len) != 0) {
                            return std::nullopt;
                          }
                          return a;
                        },
                    },
                    value);
}

// Only an absent name falls through to the address: a name that is present but empty is returned
// as it is.
std::string AcceptedPeer::display_name() const {
  if (peer_name) return *peer_name;
  if (auto addr = socket.peer_addr()) return addr->to_string();
  return "Unknown";
}

// The short form for display. It leaves out the payload of HandshakeError, WrongPeerId and
// IoError, which only debug() prints.
std::string ListenerError::to_string() const {
  switch (kind) {
    case Kind::HandshakeError: return "Error during handshake";
    case Kind::WrongPeerId: return "Mismatched peer identifier";
    case Kind::IoError: return "IO Error";
    case Kind::IncompatibleProtocol:
      // With detail "P" and PeerIsNewer this gives "Incompatible protocol - peer: (P,
      // PeerIsNewer)".
      return "Incompatible protocol - peer: (" + detail + ", " +
             (incompatible == ProtocolIncompatible::PeerIsOlder ? "PeerIsOlder" : "PeerIsNewer") + ")";
    case Kind::IncompatibleApplication: return "Incompatible application - peer app: " + detail;
    case Kind::QuicError: return "QUIC Error: " + detail;
    case Kind::QuicUnapprovedPeer: return "QuicUnapprovedPeer";
  }
  return "Error during handshake";
}

std::string ListenerError::debug() const {
  switch (kind) {
    case Kind::HandshakeError: return "HandshakeError(" + detail + ")";
    // The optional is filled by whoever builds the error, and make() leaves it unset, so a missing
    // identifier prints as "WrongPeerId()" rather than being dereferenced.
    case Kind::WrongPeerId: return "WrongPeerId(" + (peer_identifier ? peer_identifier->debug() : "") + ")";
    case Kind::IoError: return "IoError(" + (io_error ? io_error->debug() : "") + ")";
    case Kind::IncompatibleProtocol:
      return std::string("IncompatibleProtocol(") + detail + ", " +
             (incompatible == ProtocolIncompatible::PeerIsOlder ? "PeerIsOlder" : "PeerIsNewer") + ")";
    case Kind::IncompatibleApplication: return "IncompatibleApplication(" + detail + ")";
    case Kind::QuicError: return "QuicError(" + detail + ")";
    case Kind::QuicUnapprovedPeer: return "QuicUnapprovedPeer";
  }
  return "HandshakeError";
}

std::string HandshakeEvent::debug() const {
  return std::visit(
      Overloaded{
          [](const Result& r) {
            // Both arms must return the same type for std::visit. For peer "desk" and an
            // unapproved QUIC peer the whole text becomes Result("desk", Err(QuicUnapprovedPeer)).
            const std::string outcome = std::visit(
                Overloaded{
                    [](const PendingConnectedSession& s) { return "Ok(" + s.pending_connected_session.debug() + ")"; },
                    [](const ListenerError& e) { return "Err(" + e.debug() + ")"; },
                },
                r.outcome);
            return "Result(\"" + r.peer_name + "\", " + outcome + ")";
          },
          [](const ProcessorWorkerFinished& p) {
            // Shows only whether a peer was handed back for a retry, not which one; the worker
            // handle is left out too.
            return "ProcessorWorkerFinished(" + p.address.to_string() + (p.retry_peer ? ", Some(..))" : ", None)");
          },
          [](const CoordinatorWorkerFinishedProcessing&) { return std::string("CoordinatorWorkerFinishedProcessing"); },
          [](const ClientAwaitingApprovalCoordinatorStatus& c) {
            // The event's sender has no text form here and is left out.
            return "ClientAwaitingApprovalCoordinatorStatus(\"" + c.first + "\", \"" + c.second + "\")";
          },
          [](const ClientAwaitingPairApproval& c) { return "ClientAwaitingPairApproval(\"" + c.text + "\")"; },
      },
      value);
}

std::string_view adapter_type_name(AdapterType type) {
  switch (type) {
    case AdapterType::Unknown: return "Unknown";
    case AdapterType::WiFi: return "WiFi";
    case AdapterType::P2PWiFi: return "P2PWiFi";
    case AdapterType::Ethernet: return "Ethernet";
    case AdapterType::USB: return "USB";
    case AdapterType::Thunderbolt: return "Thunderbolt";
    case AdapterType::P2PUSB: return "P2PUSB";
  }
  return "Unknown";
}

}  // namespace sorvik_net::listener
