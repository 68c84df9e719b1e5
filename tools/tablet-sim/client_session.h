// The tablet's way into a session: its identity, QUIC to the server (retried while the server waits
// for its user to approve us), the server's handshake stream taken, the handshake run in the
// Client role, the session started.
#pragma once

#include <fmt/core.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sorvik_net/handshake/runtime.h"
#include "sorvik_net/session/session.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_identity/app_info.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_sync_quic/client/client_manager.h"

namespace tablet_sim {

// Prints "tablet-sim: " and `what` on standard error; the exit code of a failure, 1.
int fail(const std::string& what);

// The tablet that `run` and `video` play: the lasting identity (file-name stem "TabletSim", under
// <data dir>/Tessaron/TabletSim/, so a tablet approved once is let in), the application it claims,
// and a fresh state tree that carries that application.
struct Tablet {
  std::shared_ptr<tessa_key_store::TessaKeyStorage> keys;
  tessa_identity::AppInfo app;
  std::shared_ptr<sorvik_runtime::store::GlobalState> state;
};
// The text of the first failure otherwise.
std::expected<Tablet, std::string> open_tablet();

struct Handshaken {
  // Kept for the session's life: the coordinator runs on one of its streams.
  std::optional<tessa_sync_quic::QuicConnection> connection;
  std::optional<sorvik_net::handshake::FinalizedSocket> finalized;
};

struct HandshakeRequest {
  tessa_sync_quic::SocketAddress server;
  sorvik_net::handshake::ConnectivitySource source = sorvik_net::handshake::ConnectivitySource::ClientManual;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> keys;
  std::shared_ptr<sorvik_runtime::store::GlobalState> state;
  std::vector<std::string> protocols;  // empty: the connector's own
};

// The QUIC connection alone, retried while the server waits for its user to approve us.
std::expected<tessa_sync_quic::QuicConnection, std::string> connect_quic(const HandshakeRequest& request);

// The text of the first failure otherwise.
std::expected<Handshaken, std::string> handshake(const HandshakeRequest& request, const tessa_identity::AppInfo& app);

// `attempt` (giving std::expected<T, std::string>) on each server in turn until one succeeds, each
// failure printed; none: nullopt.
template <typename Attempt>
auto first_answering(const std::vector<tessa_sync_quic::SocketAddress>& servers, Attempt attempt)
    -> std::optional<typename std::invoke_result_t<Attempt&, const tessa_sync_quic::SocketAddress&>::value_type> {
  for (const auto& server : servers) {
    auto answered = attempt(server);
    if (answered) return std::move(*answered);
    fmt::print(stderr, "tablet-sim: {}: {}\n", server.to_string(), answered.error());
  }
  return std::nullopt;
}

// The handshake with each server in turn until one answers; `request.server` is set for each.
std::optional<Handshaken> handshake_first(const std::vector<tessa_sync_quic::SocketAddress>& servers,
                                          HandshakeRequest request, const tessa_identity::AppInfo& app);

// The client side of the session that a handshake finalized, started with its read-ahead.
sorvik_net::session::RunningSession start_client_session(sorvik_net::handshake::FinalizedSocket finalized);

}  // namespace tablet_sim
