// One QUIC connection on loopback, for looking at the wire (scripts/quic-capture.sh): a listener
// on 127.0.0.1:<port> with a throw-away identity, one paired tablet that connects, sends a
// message on a stream, receives <bytes> from the server on it (none by default), and closes.
//
//   tessa_sync_quic_loopback [port] [bytes]
#include "platform/security/recording_key_item_store.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_sync_quic/client/client_manager.h"
#include "tessa_sync_quic/server/listener.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tessa_sync_quic;

// Client and server share this one thread and take turns in blocking calls, so each step must
// leave the other side something to find before it waits.
int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 44556;
  const std::size_t transfer = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 0;
  install_default_crypto_provider();
  auto keychain = std::make_shared<platform::security::RecordingKeyItemStore>();
  auto store = tessa_key_store::TessaKeyStorage::temporary("TessaronDrennor", keychain);
  // The comma operator prints the message and then yields 1 as the exit code.
  if (!store) return fmt::print(stderr, "store: {}\n", store.error().to_string()), 1;

  auto tablet = tessa_peer_identity::generate_certificate_and_key(tessa_peer_identity::PeerId::new_random(), "capture-tablet");
  // The listener below is given this same store, so the tablet is entered as authorized before it
  // tries to connect.
  auto tablet_info = tessa_peer_identity::PeerInfo::from_certificate(tablet->certificate.der);
  (void)(*store)->authorize_peer(*tablet_info, tessa_peer_identity::AuthorizationKind::Authorized);

  server::ListenerOptions options;
  options.address = "127.0.0.1";
  auto listener = server::QuicListener::server(static_cast<std::uint16_t>(port), *store, options);
  if (!listener) return fmt::print(stderr, "listener: {}\n", listener.error().to_string()), 1;

  auto connector = client::QuicClientManager::create()->new_connector();
  client::ConnectOptions connect;
  connect.server = *SocketAddress::v4("127.0.0.1", static_cast<std::uint16_t>(port));
  // The identity is a chain of one DER certificate together with its private key, parsed from PEM.
  connect.identity = {{tablet->certificate.der}, *tessa_key_store::identity_store::parse_private_key_pem(tablet->key_pair.pkcs8_pem)};
  // The expected server is read from the store the listener uses, so the pinned identity matches
  // the one it presents.
  connect.validation = client::pinned_server(*(*store)->our_peer_info());
  auto connection = connector.connect(connect);
  if (!connection) return fmt::print(stderr, "connect: {}\n", connection.error().to_string()), 1;
  auto accepted = listener->first.accept_timeout(std::chrono::seconds(3));
  // Both levels of the result must hold something before the accepted connection is used.
  if (!accepted || !*accepted) return fmt::print(stderr, "nothing accepted\n"), 1;

  auto streams = connection->split_open_stream(std::chrono::seconds(3));
  if (!streams) return 1;
  // Blocking mode makes the later reads wait for data still on its way across loopback.
  streams->first.nonblocking = streams->second.nonblocking = false;
  const std::string hello = "hello";
  (void)streams->first.write_all(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()));
  // Comes after the write, because a QUIC peer learns of a new stream from its first frame;
  // opening alone sends nothing.
  auto server_streams = (*accepted)->split_next_streams(std::chrono::seconds(3));
  if (!server_streams) return 1;
  server_streams->second.nonblocking = false;
  // Sized to the 5 bytes of "hello", which read_exact has to fill.
  std::array<std::uint8_t, 5> buffer{};
  (void)server_streams->second.read_exact(buffer);
  fmt::print("connected with {}, server read \"{}\"\n", connection->protocol(), std::string(buffer.begin(), buffer.end()));
  if (transfer > 0) {
    server_streams->first.nonblocking = false;
    const std::vector<std::uint8_t> block(transfer, 0x5a);
    if (!server_streams->first.write_all(block)) return 1;
    // Has the size of the block sent, so the read ends after exactly that many bytes.
    std::vector<std::uint8_t> received(transfer);
    if (!streams->second.read_exact(received)) return 1;
    fmt::print("tablet received {} bytes\n", transfer);
  }
  connection->close(0, "done");
  return 0;
}
