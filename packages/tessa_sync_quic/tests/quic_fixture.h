// A listener on loopback (ephemeral port) over the fixture's pairing store, and tablets that
// connect to it with the client manager.
#pragma once

#include "store_fixture.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_sync_quic/client/client_manager.h"
#include "tessa_sync_quic/server/listener.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessa_sync_quic::testing {

using namespace std::chrono_literals;

inline client::ClientIdentity identity_of(const Tablet& tablet) {
  return client::ClientIdentity{{tablet.der}, *tessa_key_store::identity_store::parse_private_key_pem(tablet.key_pem)};
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class QuicFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    start_listener();
  }
  void TearDown() override {
    listener_.reset();
    events_.reset();
    StoreFixture::TearDown();
  }

  static server::ListenerOptions loopback_options() {
    server::ListenerOptions options;
    options.address = "127.0.0.1";
    options.bind_retry_pause = 10ms;
    options.restart_pause = 10ms;
    options.idle_pause = 20ms;
    return options;
  }

  void start_listener(server::ListenerOptions options = loopback_options(), std::uint16_t port = 0) {
    auto created = server::QuicListener::server(port, store_, std::move(options));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    listener_.emplace(std::move(created->first));
    events_.emplace(std::move(created->second));
  }

  SocketAddress server_addr() const {
    auto local = listener_->local_addr();
    return *SocketAddress::v4("127.0.0.1", local ? local->port() : 0);
  }

  client::ConnectOptions options_for(const Tablet& tablet) const {
    client::ConnectOptions options;
    options.server = server_addr();
    options.identity = identity_of(tablet);
    options.validation = client::pinned_server(*store_->our_peer_info());
    options.timeout = 3000ms;
    return options;
  }

  std::expected<QuicConnection, Error> connect(const Tablet& tablet) const { return connector_.connect(options_for(tablet)); }

  Tablet paired_tablet() {
    Tablet tablet = Tablet::make();
    EXPECT_TRUE(store_->authorize_peer(tablet.info, tessa_peer_identity::AuthorizationKind::Authorized).has_value());
    return tablet;
  }

  // The server's side of a connection a paired tablet just made.
  QuicConnection accepted() {
    auto connection = listener_->accept_timeout(3s);
    EXPECT_TRUE(connection.has_value() && connection->has_value());
    return std::move(**connection);
  }

  // A paired tablet connected (through `via`, else directly) with one stream open both ways: the
  // tablet sent a first byte on it and the server took the stream. None after a failure.
  struct OpenStream {
    QuicConnection client;
    QuicConnection server;
    StreamPair client_halves;
    StreamPair server_halves;
  };
  std::optional<OpenStream> open_stream(std::optional<SocketAddress> via = std::nullopt) {
    auto options = options_for(paired_tablet());
    if (via) options.server = *via;
    auto client = connector_.connect(options);
    EXPECT_TRUE(client.has_value()) << client.error().to_string();
    if (!client) return std::nullopt;
    QuicConnection server = accepted();
    auto client_halves = client->split_open_stream(2s);
    if (!client_halves || !client_halves->first.write_all(bytes("?"))) return std::nullopt;
    auto server_halves = server.split_next_streams(2s);
    if (!server_halves) return std::nullopt;
    return OpenStream{std::move(*client), std::move(server), std::move(*client_halves), std::move(*server_halves)};
  }

  std::optional<server::QuicListener> listener_;
  std::optional<server::ConnectionApprovalEvents> events_;
  client::QuicClientManager manager_ = *client::QuicClientManager::create();
  client::QuicClientConnector connector_ = manager_.new_connector();
};

}  // namespace tessa_sync_quic::testing
