/*
 * Brings the simulated tablet from its stored identity to a running session. open_tablet loads the
 * keys and sets up a state tree; handshake then calls connect_quic, takes the stream the server
 * opens and polls the handshake runtime until it completes; start_client_session turns the
 * finalized sockets into a running session. handshake_first repeats the connect and handshake
 * steps over a list of servers. Failures travel back as text, and first_answering prints them
 * before it tries the next server.
 */
#include "client_session.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "sorvik_net/handshake/quic.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace hs = sorvik_net::handshake;

constexpr std::string_view kIdentityName = "TabletSim";

// A simulator trusts the server it was pointed at: the certificate is taken on first use.
tessa_sync_quic::client::ServerValidation trust_on_first_use() {
  return [](std::span<const std::uint8_t> der) -> std::expected<tessa_peer_identity::CertificateValidation, std::string> {
    auto presented = tessa_peer_identity::PeerInfo::from_certificate(der);
    if (!presented) return std::unexpected(presented.error().to_string());
    return tessa_peer_identity::validation::Approved{*presented};
  };
}

}  // namespace

int fail(const std::string& what) {
  fmt::print(stderr, "tablet-sim: {}\n", what);
  return 1;
}

std::expected<Tablet, std::string> open_tablet() {
  auto keys = tessa_key_store::TessaKeyStorage::open(std::string(kIdentityName), tessa_key_store::Variant::Client);
  if (!keys) return std::unexpected("no identity: " + keys.error().to_string());
  auto app = tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "1.0", "1");
  if (!app) return std::unexpected("no application info");
  auto tree = sorvik_runtime::store::GlobalState::temporary();
  if (!tree) return std::unexpected("no state tree");
  auto state = std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*tree));
  // This reads `app`, so it has to come before the return, which moves `app` into the Tablet.
  state->app_info.setup(sorvik_runtime_core::sync::Origin::Client, *app);
  return Tablet{std::move(*keys), std::move(*app), std::move(state)};
}

std::expected<tessa_sync_quic::QuicConnection, std::string> connect_quic(const HandshakeRequest& request) {
  auto certificates = request.keys->our_certificates();
  auto private_key = request.keys->our_private_key();
  if (!certificates || !private_key) return std::unexpected("identity unreadable");

  auto manager = tessa_sync_quic::client::QuicClientManager::create();
  if (!manager) return std::unexpected(manager.error().to_string());
  tessa_sync_quic::client::ConnectOptions options;
  options.server = request.server;
  options.identity = {*certificates, *private_key};
  options.validation = trust_on_first_use();
  if (!request.protocols.empty()) options.protocols = request.protocols;

  // The limit is looked at only after a failed attempt, so at least one attempt is made and a slow
  // one can end past the 60 seconds. An error other than a pending approval ends the loop at once.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  bool said_waiting = false;
  for (;;) {
    // One manager serves the whole wait, while each attempt gets a connector of its own.
    auto attempt = manager->new_connector().connect(options);
    if (attempt) return std::move(*attempt);
    if (!attempt.error().is_pending_approval() || std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected("connect failed: " + attempt.error().to_string());
    }
    // One line for the whole wait: a retry is no news to the person watching.
    if (!std::exchange(said_waiting, true)) std::fprintf(stderr, "tablet-sim: waiting for the server to approve us\n");
    std::this_thread::sleep_for(500ms);
  }
}

std::expected<Handshaken, std::string> handshake(const HandshakeRequest& request, const tessa_identity::AppInfo& app) {
  Handshaken out;
  auto connection = connect_quic(request);
  if (!connection) return std::unexpected(connection.error());
  // The connection moves into the result first, so the stream is taken from the object that the
  // caller will keep.
  out.connection.emplace(std::move(*connection));
  // The server opens the handshake's stream; the tablet takes it.
  auto stream = out.connection->split_next_streams(10s);
  if (!stream) return std::unexpected("no stream: " + stream.error().to_string());

  hs::HandshakeRuntime runtime(
      hs::config_for_quic(*out.connection, hs::Role::Client, request.source, request.server.to_string()), app,
      out.connection->protocol(), hs::quic_handshake_stream(std::move(*stream)), request.state, request.keys);
  // Polled every 100 ms; only Complete or an error ends the loop, and the sockets are finalized
  // only after Complete.
  while (true) {
    auto status = runtime.check_state();
    if (!status) return std::unexpected("handshake failed: " + status.error().to_string());
    if (*status == hs::HandshakeStatus::Complete) break;
    std::this_thread::sleep_for(100ms);
  }
  // Finalizing takes the runtime as an rvalue, so it comes last and the runtime is not used again.
  auto done = std::move(runtime).finalize_connected_socket();
  if (!done) return std::unexpected(done.error().to_string());
  out.finalized.emplace(std::move(*done));
  return out;
}

std::optional<Handshaken> handshake_first(const std::vector<tessa_sync_quic::SocketAddress>& servers,
                                          HandshakeRequest request, const tessa_identity::AppInfo& app) {
  return first_answering(servers, [&](const tessa_sync_quic::SocketAddress& server) {
    // `request` is this function's own copy, so setting the server leaves the caller's request
    // alone; the attempts share the same keys and state.
    request.server = server;
    auto joined = handshake(request, app);
    if (joined) fmt::print(stderr, "tablet-sim: connected to {}\n", server.to_string());
    return joined;
  });
}

sorvik_net::session::RunningSession start_client_session(hs::FinalizedSocket finalized) {
  sorvik_net::session::ConnectedSession connected(sorvik_net::session::Role::Client, std::move(finalized.session_socket),
                                                  std::move(finalized.coordinator_socket), finalized.agreed_interface);
  // The read-ahead has to be handed over before the start, because `connected` is given up there.
  connected.set_read_ahead(std::move(finalized.read_ahead));
  return std::move(connected).start_session_runtimes(std::nullopt, std::nullopt);
}

}  // namespace tablet_sim
