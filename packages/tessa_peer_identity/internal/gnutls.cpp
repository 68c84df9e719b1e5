/*
 * Parses DER certificates into owning handles and computes SHA-256 digests, both through GnuTLS.
 */
#include "tessa_peer_identity/internal/gnutls.h"

namespace tessa_peer_identity::internal {

int import_der_certificate(std::span<const std::uint8_t> der, Crt& out) {
  gnutls_x509_crt_t crt = nullptr;
  if (int rc = gnutls_x509_crt_init(&crt); rc < 0) return rc;
  // Owned before the import, so a parse failure frees the handle. `out` is replaced only on
  // success and otherwise keeps what it held.
  Crt owned(crt);
  const gnutls_datum_t datum = borrow(der);
  if (int rc = gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER); rc < 0) return rc;
  out = std::move(owned);
  return 0;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  // Only fails for an unknown algorithm; SHA-256 is always built into GnuTLS.
  gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), digest.data());
  return digest;
}

}  // namespace tessa_peer_identity::internal
