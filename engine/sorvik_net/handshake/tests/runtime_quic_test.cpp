// A tablet and the Mac handshake over one loopback QUIC connection, for both protocol ids: the
// datagrams are sealed unless the connection negotiated "tessaron-sorvik/1021".
#include <gtest/gtest.h>

#include <future>

#include "runtime_support.h"
#include "sorvik_net/handshake/quic.h"
#include "tessa_sync_quic/tests/quic_fixture.h"

namespace sorvik_net::handshake {
namespace {

using namespace std::chrono_literals;
using testing::Side;

// Gives these tests their own suite name. The connector, the Mac's store and the accepting side
// come from the base fixture.
class QuicHandshake : public tessa_sync_quic::testing::QuicFixture {};

// Owns the runtime for the whole run, so the tablet's can be moved into a thread of its own.
// Anything short of Complete becomes a Timeout error.
std::expected<FinalizedSocket, HandshakeError> drive_and_finalize(HandshakeRuntime runtime) {
  auto status = testing::drive(runtime);
  if (!status) return std::unexpected(std::move(status.error()));
  if (*status != HandshakeStatus::Complete) return std::unexpected(HandshakeError::of(HandshakeError::Kind::Timeout));
  return std::move(runtime).finalize_connected_socket();
}

TEST_F(QuicHandshake, BothProtocolIdsReachCompleteWithOneDatagramEachWay) {
  for (const std::string protocol : {"tessaron-sorvik/1.1", "tessaron-sorvik/1021"}) {
    SCOPED_TRACE(protocol);
    Side tablet, mac;
    // The tablet's identity is authorised before it connects, in the same store that the Mac's
    // runtime uses below.
    ASSERT_TRUE(store_->authorize_peer(*tablet.keys->our_peer_info(), tessa_peer_identity::AuthorizationKind::Authorized));
    auto options = options_for(tessa_sync_quic::testing::Tablet::make());
    // The connection presents the same keys that the tablet's runtime uses in the handshake, so
    // both layers speak for one identity.
    options.identity = {*tablet.keys->our_certificates(), *tablet.keys->our_private_key()};
    // Offering a single id leaves nothing else to negotiate, so each round of the loop tests
    // exactly the protocol it names.
    options.protocols = {protocol};
    auto client = connector_.connect(options);
    ASSERT_TRUE(client) << client.error().to_string();
    auto server = accepted();
    EXPECT_EQ(server.protocol(), protocol);

    HandshakeServices services;
    services.adapters = testing::loopback_as(AdapterType::WiFi);
    auto opened = client->split_open_stream(3s);
    ASSERT_TRUE(opened);
    // The runtime is given the id that the connection negotiated, not the loop variable, so the
    // choice of sealing follows the connection.
    HandshakeRuntime tablet_rt(config_for_quic(*client, Role::Client, ConnectivitySource::ClientManual, "mac"), tablet.app,
                               client->protocol(), quic_handshake_stream(std::move(*opened)), tablet.state, tablet.keys, services);
    // The tablet has to be running before the Mac waits for streams: opening a QUIC stream sends
    // nothing by itself, and the peer learns of it only when the first data arrives.
    auto tablet_done = std::async(std::launch::async, [&] { return drive_and_finalize(std::move(tablet_rt)); });
    auto next = server.split_next_streams(5s);
    ASSERT_TRUE(next);
    HandshakeRuntime mac_rt(config_for_quic(server, Role::Server, ConnectivitySource::ListenerQUIC, "tablet"), mac.app,
                            server.protocol(), quic_handshake_stream(std::move(*next)), mac.state, store_, services);
    // The Mac's side can run on the test's own thread because the tablet already has another.
    auto mac_done = drive_and_finalize(std::move(mac_rt));
    auto tablet_end = tablet_done.get();
    ASSERT_TRUE(mac_done) << mac_done.error().to_string();
    ASSERT_TRUE(tablet_end) << tablet_end.error().to_string();

    EXPECT_EQ(mac_done->coordinator_socket.name(), "QUIC_Socket");
    // The stream learned the adapter kind the handshake found for our end.
    EXPECT_EQ(mac_done->coordinator_socket.adapter_type(), sockets::connected_stream::AdapterType::WiFi);
    auto& mac_udp = *std::get<session::SessionSocket::Datagram>(mac_done->session_socket.value).socket;
    auto& tablet_udp = *std::get<session::SessionSocket::Datagram>(tablet_end->session_socket.value).socket;
    // Only an exact match with the plain id leaves the datagrams unsealed, and both ends must come
    // to the same answer.
    const bool sealed = protocol != kPlainDatagramProtocol;
    EXPECT_EQ(mac_udp.name(), sealed ? "EncryptedUDP_Socket" : "UDP_Socket");
    EXPECT_EQ(tablet_udp.name(), sealed ? "EncryptedUDP_Socket" : "UDP_Socket");
    ASSERT_TRUE(mac_udp.set_read_timeout(5s));
    ASSERT_TRUE(tablet_udp.set_read_timeout(5s));
    // The two messages differ in length, two bytes up and four bytes down, so the counts alone
    // tell the directions apart. They are also the plain lengths, so sealing must not show in what
    // recv_data returns.
    ASSERT_TRUE(tablet_udp.send_data({'u', 'p'}));
    std::array<std::uint8_t, 2048> buf{};
    auto n = mac_udp.recv_data(buf);
    ASSERT_TRUE(n) << n.error().debug();
    EXPECT_EQ(*n, 2u);
    ASSERT_TRUE(mac_udp.send_data({'d', 'o', 'w', 'n'}));
    n = tablet_udp.recv_data(buf);
    ASSERT_TRUE(n) << n.error().debug();
    EXPECT_EQ(*n, 4u);
  }
}

}  // namespace
}  // namespace sorvik_net::handshake
