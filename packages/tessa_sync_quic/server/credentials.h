// The server identity that the QUIC listener's TLS configuration needs: our certificate chain and
// private key, read from the pairing store before the listener starts. Any store error (a keychain
// failure above all) is returned, and the listener must not start without them.
#pragma once

#include "sorvik_utils/log.h"
#include "tessa_peer_identity/identity_store.h"

#include <expected>
#include <vector>

namespace tessa_sync_quic::server {

struct ServerCredentials {
  std::vector<tessa_peer_identity::CertificateDer> certificate_chain;
  tessa_peer_identity::PrivateKeyDer private_key;  // secret: never logged
};

template <typename E>
std::expected<ServerCredentials, E> load_server_credentials(const tessa_peer_identity::IdentityStore<E>& store) {
  auto certificates = store.our_certificates();
  if (!certificates) {
    sorvik_utils::log::error("tessa_sync_quic::server", "Unable to load the server certificate, not starting the listener: {}",
                             certificates.error().to_string());
    return std::unexpected(certificates.error());
  }
  auto key = store.our_private_key();
  if (!key) {
    sorvik_utils::log::error("tessa_sync_quic::server", "Unable to load the server private key, not starting the listener: {}",
                             key.error().to_string());
    return std::unexpected(key.error());
  }
  return ServerCredentials{std::move(*certificates), std::move(*key)};
}

}  // namespace tessa_sync_quic::server
