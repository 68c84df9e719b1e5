// The client side of the QUIC transport: `QuicClientManager` hands out `QuicClientConnector`s that
// share one `ServerNameLookup`. A connector opens a client connection with its own endpoint (an
// ephemeral UDP port on the IPv4 wildcard address) that the connection owns and stops with it.
// The server's certificate is decided by the caller's validation (a pairing store's decision, or
// a pinned server), and its outcome reaches a `ServerApprover`; the server's CertificateVerify is
// checked by GnuTLS with ecdsa_secp256r1_sha256, the only scheme offered.
//
// `connect` blocks the calling thread until the server confirmed the handshake, the connection
// failed, or the time limit passed; call it from ordinary threads.
#pragma once

#include "tessa_peer_identity/identity_store.h"
#include "tessa_sync_quic/client/server_name_lookup.h"
#include "tessa_sync_quic/connection.h"
#include "tessa_sync_quic/error.h"
#include "tessa_sync_quic/socket_address.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessa_sync_quic::client {

// Our own certificate chain and key, presented to the server (the tablet's identity).
struct ClientIdentity {
  std::vector<tessa_peer_identity::CertificateDer> certificate_chain;
  tessa_peer_identity::PrivateKeyDer private_key;  // secret: never logged
};

// The decision on the server's certificate (DER), or an error text.
using ServerValidation =
    std::function<std::expected<tessa_peer_identity::CertificateValidation, std::string>(std::span<const std::uint8_t> der)>;

// The decision of a pairing store (any `IdentityStore`), e.g. the tablet's client store.
template <typename E>
ServerValidation validate_with_store(std::shared_ptr<const tessa_peer_identity::IdentityStore<E>> store) {
  return [store](std::span<const std::uint8_t> der) -> std::expected<tessa_peer_identity::CertificateValidation, std::string> {
    auto decision = store->validate_peer_certificate(der);
    if (!decision) return std::unexpected(decision.error().to_string());
    return std::move(*decision);
  };
}
// Approves exactly the server whose record is `expected` (same peer id and certificate hash).
ServerValidation pinned_server(tessa_peer_identity::PeerInfo expected);

struct ConnectOptions {
  SocketAddress server;
  ClientIdentity identity;
  ServerValidation validation;
  std::vector<std::string> protocols{"tessaron-sorvik/1.1", "tessaron-sorvik/1021"};
  std::chrono::milliseconds timeout{10000};
};

class QuicClientConnector {
 public:
  // The connection, with the protocol the server chose. QuicConnectionError when the server
  // refused us (see `Error::is_rejected` / `is_pending_approval`) or the time limit passed,
  // QuicConnectError for bad options, TlsError for an identity GnuTLS rejects, IoError when no
  // UDP socket could be bound.
  std::expected<QuicConnection, Error> connect(const ConnectOptions& options) const;

  const std::shared_ptr<ServerNameLookup>& name_lookup() const { return name_lookup_; }

 private:
  friend class QuicClientManager;
  explicit QuicClientConnector(std::shared_ptr<ServerNameLookup> lookup) : name_lookup_(std::move(lookup)) {}
  std::shared_ptr<ServerNameLookup> name_lookup_;
};

class QuicClientManager {
 public:
  // Always succeeds.
  static std::expected<QuicClientManager, Error> create();
  QuicClientConnector new_connector() const { return QuicClientConnector(name_lookup_); }
  const std::shared_ptr<ServerNameLookup>& name_lookup() const { return name_lookup_; }

 private:
  QuicClientManager() = default;
  std::shared_ptr<ServerNameLookup> name_lookup_ = std::make_shared<ServerNameLookup>();
};

}  // namespace tessa_sync_quic::client
