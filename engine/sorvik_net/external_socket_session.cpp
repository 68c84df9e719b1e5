// Kept apart from the socket itself, which the session and listener records build on.
#include <memory>

#include "sorvik_net/external_socket.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_net/session/session.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_net/sockets/external_udp.h"

namespace sorvik_net::external_socket {

// Both sockets start without channels, so has_channels() stays false until update_channels
// installs a pair. The temporaries are moved into their wrappers, and a moved-from ExternalSocket
// does not count as a release, so building the session causes no drain.
listener::PendingConnectedSession ExternalSocket::new_pending_connected_session(
    session::Role role, connectivity::ResolvedAdapterType adapter) {
  auto coordinator = sockets::connected_stream::ConnectedSyncStream::external(
      ExternalSocket("External_Socket_Coordinator", adapter));
  auto session_data = session::SessionSocket::datagram(std::make_unique<sockets::connected_socket::ExternalUdpSocket>(
      ExternalSocket("External_Socket_Session_Data", adapter)));
  // Every session built here carries the same fixed text as its peer_name, so that name cannot
  // tell two of them apart.
  return listener::PendingConnectedSession{
      session::ConnectedSession(role, std::move(session_data), std::move(coordinator), adapter),
      "Unknown AWDL",
      std::nullopt,
  };
}

}  // namespace sorvik_net::external_socket
