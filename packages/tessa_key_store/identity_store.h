// PEM readers of the key store (RFC 7468): the first certificate, or the first private key, of a
// PEM text, in DER form. A malformed section before the wanted one ends the search with nothing.
#pragma once

#include "tessa_peer_identity/identity_store.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessa_key_store::identity_store {

// The first "CERTIFICATE" section.
std::optional<tessa_peer_identity::CertificateDer> parse_certificate_pem(std::string_view pem);

// The first "PRIVATE KEY" (PKCS#8), "RSA PRIVATE KEY" (PKCS#1) or "EC PRIVATE KEY" (SEC1) section.
std::optional<tessa_peer_identity::PrivateKeyDer> parse_private_key_pem(std::string_view pem);

// Whether `key` is a private key TLS can sign with and, when `certificate` (DER) is given, the one
// whose public key that certificate carries. A PEM block of zeros parses, but fails here.
bool is_usable_private_key(const tessa_peer_identity::PrivateKeyDer& key,
                           std::optional<std::span<const std::uint8_t>> certificate);

}  // namespace tessa_key_store::identity_store
