// Display texts of the listener and session errors, and how an accepted peer is named.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "sorvik_net/listener/records.h"
#include "sorvik_net/session/session_error.h"
#include "support/stream_links.h"

namespace sorvik_net::listener {
namespace {

// Some kinds leave their detail out of the text: the handshake error is built with "Timeout" but
// does not show it.
TEST(ListenerRecords, ErrorDisplayTexts) {
  using K = ListenerError::Kind;
  auto protocol = ListenerError::make(K::IncompatibleProtocol, "PeerInfoPacket { .. }");
  // The direction of the mismatch is not an argument of make and is set afterwards. It becomes the
  // second half of the text in brackets.
  protocol.incompatible = ProtocolIncompatible::PeerIsNewer;
  const std::vector<std::pair<ListenerError, std::string>> table = {
      {ListenerError::make(K::HandshakeError, "Timeout"), "Error during handshake"},
      {ListenerError::make(K::WrongPeerId), "Mismatched peer identifier"},
      {ListenerError::make(K::IoError), "IO Error"},
      {protocol, "Incompatible protocol - peer: (PeerInfoPacket { .. }, PeerIsNewer)"},
      {ListenerError::make(K::IncompatibleApplication, "PeerInfoPacket { .. }"), "Incompatible application - peer app: PeerInfoPacket { .. }"},
      {ListenerError::make(K::QuicError, "stream pair could not be opened"), "QUIC Error: stream pair could not be opened"},
  };
  for (const auto& [error, text] : table) EXPECT_EQ(error.to_string(), text);

  using session::SessionError;
  EXPECT_EQ(SessionError{SessionError::IncorrectPeerIdentifier{PeerIdentifier::device_id(7)}}.to_string(),
            "Incorrect Peer Identifier: DeviceId(7)");
  // The expected text is built from the same IO error, so this checks the prefix and not the
  // wording of the inner error.
  EXPECT_EQ(SessionError{SessionError::Io{io::IoError::unexpected_eof()}}.to_string(),
            "IoError: " + io::IoError::unexpected_eof().to_string());
  EXPECT_EQ(SessionError{SessionError::PairingRejected{}}.to_string(), "Pairing was rejected by peer");
  EXPECT_EQ(SessionError{SessionError::Usb{"device gone"}}.to_string(), "Error with USB connection: device gone");
}

// Three sources are tried in order: the name the peer gave, the address of its socket, and then a
// fixed word.
TEST(ListenerRecords, PeerNameFallsBackToTheAddressThenUnknown) {
  auto [a, b] = testing::unix_pair();
  AcceptedPeer usb;
  // A Unix-domain peer has no IP address to show. The record now owns `a`, so only `b` is closed
  // by hand.
  usb.socket.value = SocketType::Usb{OwnedFd(a)};
  EXPECT_EQ(usb.display_name(), "Unknown");
  ::close(b);

  auto [server, client] = testing::tcp_pair();
  AcceptedPeer tcp;
  tcp.socket.value = SocketType::Tcp{OwnedFd(server)};
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  // The client's local port is what the server sees as its peer's port; ntohs turns it from
  // network to host byte order.
  EXPECT_EQ(tcp.display_name(), "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
  // The given name wins although the address is still available.
  tcp.peer_name = "Tablet";
  EXPECT_EQ(tcp.display_name(), "Tablet");
  ::close(client);
}

}  // namespace
}  // namespace sorvik_net::listener
