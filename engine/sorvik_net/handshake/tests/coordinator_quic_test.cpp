// The coordinator over accepted QUIC connections from a paired tablet on loopback: the attempt
// opens the stream as the server (or waits for the tablet's as the client) and hands over a
// session, or the QUIC layer's error.
#include <gtest/gtest.h>

#include <future>

#include "runtime_support.h"
#include "sorvik_net/handshake/coordinator.h"
#include "sorvik_net/handshake/quic.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "tessa_sync_quic/tests/quic_fixture.h"

namespace sorvik_net::handshake::coordinator {
namespace {

using namespace std::chrono_literals;
using listener::HandshakeEvent;
using listener::ListenerError;

using testing::kCoordinatorTarget;

// How a listener carries its accepted connection, as far as the coordinator needs it.
class HeldConnection final : public listener::PendingQuicConnection {
 public:
  // The connection is moved in and kept as a public member, so the coordinator's lookup can point
  // straight at it without another copy.
  explicit HeldConnection(tessa_sync_quic::QuicConnection connection) : connection(std::move(connection)) {}
  SocketAddress remote_addr() const override { return to_socket_address(connection.remote_addr()); }
  tessa_sync_quic::QuicConnection connection;
};

listener::AcceptedPeer accepted_quic_peer(tessa_sync_quic::QuicConnection connection, Role our_role) {
  listener::AcceptedPeer peer;
  peer.socket.value = listener::SocketType::PendingQuic{std::make_unique<HeldConnection>(std::move(connection))};
  peer.our_role = our_role;
  peer.connectivity_source = ConnectivitySource::ListenerQUIC;
  return peer;
}

// Joins the QUIC fixture's connector and store to the two handshake sides. A test first calls
// `connect_paired` for the tablet's end, then takes the Mac's end with `accepted()`, hands that to
// a coordinator and polls `next_result`.
class QuicCoordinator : public tessa_sync_quic::testing::QuicFixture {
 public:
  testing::Side tablet_;
  testing::Side mac_;

  std::unique_ptr<HandshakeCoordinator> make_coordinator() {
    CoordinatorOptions options;
    options.waiting_pause = 1ms;
    // This is longer than the 20 s that `next_result` polls, so a result that came only when this
    // limit ran out would fail the test.
    options.stream_start_limit = 30s;
    options.services.adapters = testing::loopback_as(AdapterType::WiFi);
    // The coordinator sees only the listener's abstract connection, so the test supplies the way
    // down to the QUIC one. The cast gives null for another kind of connection. The returned
    // pointer is borrowed and stays valid only while the `HeldConnection` lives.
    options.quic_connection_of = [](const listener::PendingQuicConnection& c) -> const tessa_sync_quic::QuicConnection* {
      const auto* held = dynamic_cast<const HeldConnection*>(&c);
      return held ? &held->connection : nullptr;
    };
    // The fixture's own store goes in here rather than `mac_.keys`, because `connect_paired`
    // records the tablet's authorization in that store.
    return std::make_unique<HandshakeCoordinator>(mac_.app, mac_.state, store_, options);
  }

  // Authorizes the tablet in the store before dialling, then presents the certificates and key of
  // that same side. Taking them from another `Side` would show the Mac an identity the store was
  // not told about.
  std::expected<tessa_sync_quic::QuicConnection, tessa_sync_quic::Error> connect_paired() {
    EXPECT_TRUE(store_->authorize_peer(*tablet_.keys->our_peer_info(), tessa_peer_identity::AuthorizationKind::Authorized));
    auto options = options_for(tessa_sync_quic::testing::Tablet::make());
    options.identity = {*tablet_.keys->our_certificates(), *tablet_.keys->our_private_key()};
    return connector_.connect(options);
  }

  // Returns nothing after 20 s, which the callers assert on. `std::get` throws if the event is of
  // another kind, so an unexpected event also fails the test.
  static std::optional<HandshakeEvent::Result> next_result(HandshakeCoordinator& c) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto e = c.try_event()) return std::move(std::get<HandshakeEvent::Result>(e->value));
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
};

TEST_F(QuicCoordinator, AsServerTheAttemptOpensTheStreamAndHandsOverASession) {
  test::LogCapture logs(sorvik_utils::log::Level::Info);
  auto client = connect_paired();
  ASSERT_TRUE(client) << client.error().to_string();
  auto coordinator = make_coordinator();
  coordinator->attempt_handshake(accepted_quic_peer(accepted(), Role::Server));

  // The tablet takes the stream the Mac opened and plays its side.
  auto tablet = std::async(std::launch::async, [&] {
    // If no stream arrives within 10 s the task returns false, and the expectation on
    // `tablet.get()` reports it.
    auto next = client->split_next_streams(10s);
    if (!next) return false;
    HandshakeServices services;
    services.adapters = testing::loopback_as(AdapterType::WiFi);
    HandshakeRuntime rt(config_for_quic(*client, Role::Client, ConnectivitySource::ClientManual, "mac"), tablet_.app,
                        client->protocol(), quic_handshake_stream(std::move(*next)), tablet_.state, tablet_.keys, services);
    auto status = testing::drive(rt, 4000);
    // The order matters: the status is read only if driving succeeded, and the runtime is moved
    // from only once it is complete.
    return status && *status == HandshakeStatus::Complete && std::move(rt).finalize_connected_socket().has_value();
  });
  // The task uses `client` by reference. Should an assertion below leave the test early, the
  // future from `std::async` waits for the task in its destructor, and it is destroyed before
  // `client` because it was declared later.
  auto result = next_result(*coordinator);
  ASSERT_TRUE(result);
  EXPECT_TRUE(tablet.get());
  ASSERT_TRUE(std::holds_alternative<listener::PendingConnectedSession>(result->outcome))
      << std::get<ListenerError>(result->outcome).debug();
  auto& session = std::get<listener::PendingConnectedSession>(result->outcome);
  EXPECT_EQ(session.pending_connected_session.role(), Role::Server);
  // The tablet's authorization in the store does not by itself make the session one with a known
  // host.
  EXPECT_FALSE(session.known_host);
  // The listener's one endpoint serves every adapter, so its connections come as Unknown.
  EXPECT_EQ(logs.count_starting(kCoordinatorTarget, "INFO [Handshake: ListenerQUIC-Unknown] Starting thread"), 1u);
}

TEST_F(QuicCoordinator, AsClientAConnectionClosedBeforeItsStreamIsAQuicError) {
  auto client = connect_paired();
  ASSERT_TRUE(client) << client.error().to_string();
  auto coordinator = make_coordinator();
  coordinator->attempt_handshake(accepted_quic_peer(accepted(), Role::Client));
  // The tablet closes without opening a stream, which the attempt waits for in the client role.
  // The close may land before or after the worker starts waiting, and the expected error is the
  // same either way.
  client->close(0, "bye");
  auto result = next_result(*coordinator);
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<ListenerError>(result->outcome));
  EXPECT_EQ(std::get<ListenerError>(result->outcome).kind, ListenerError::Kind::QuicError)
      << std::get<ListenerError>(result->outcome).debug();
}

}  // namespace
}  // namespace sorvik_net::handshake::coordinator
