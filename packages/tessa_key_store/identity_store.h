// PEM readers of the key store (RFC 7468): the first certificate, or the first private key, of a
// PEM text, in DER form. A malformed section before the wanted one ends the search with nothing.
#pragma once

#include "tessa_peer_identity/identity_store.h"

#include <optional>
#include <string_view>

namespace tessa_key_store::identity_store {

// The first "CERTIFICATE" section.
std::optional<tessa_peer_identity::CertificateDer> parse_certificate_pem(std::string_view pem);

// The first "PRIVATE KEY" (PKCS#8), "RSA PRIVATE KEY" (PKCS#1) or "EC PRIVATE KEY" (SEC1) section.
std::optional<tessa_peer_identity::PrivateKeyDer> parse_private_key_pem(std::string_view pem);

}  // namespace tessa_key_store::identity_store
