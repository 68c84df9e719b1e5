// `generate_certificate_and_key`: the self-signed certificate (ECDSA P-256, SHA-256) that carries
// a peer's id as its only subject alternative name and a display name as its common name.
#pragma once

#include "tessa_peer_identity/peer_id.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tessa_peer_identity {

// The certificate generator's own error, passed through unchanged.
struct CertGenError {
  std::string text;
  const std::string& to_string() const { return text; }
};

struct GeneratedCertificate {
  std::vector<std::uint8_t> der;
  std::string pem;  // "CERTIFICATE" section
};

// The new key pair; only its PKCS#8 serialisations are kept. The PEM is a secret: never log it.
struct GeneratedKeyPair {
  std::vector<std::uint8_t> pkcs8_der;
  std::string pkcs8_pem;  // "PRIVATE KEY" section
};

struct CertifiedKey {
  GeneratedCertificate certificate;
  GeneratedKeyPair key_pair;
};

// Version 3; serial = first 20 bytes of SHA-256 of the public point, top bit cleared; subject and
// issuer CN=`name`; valid from 1975-01-01 to 4096-01-01 UTC; one non-critical subjectAltName
// dNSName holding `peer_id`'s text. Thread-safe.
std::expected<CertifiedKey, CertGenError> generate_certificate_and_key(const PeerId& peer_id, std::string name);

}  // namespace tessa_peer_identity
