/*
 * Checks the proof of key possession in a TLS 1.3 client handshake and words the refusals. The
 * scheme is tested first, then the DER certificate is parsed, its P-256 key extracted and the
 * signature verified with GnuTLS. A failure at any of these steps becomes a TlsError, whose detail
 * case picks both the alert number and the text. The functions share no mutable state, so
 * handshakes may run them side by side.
 */
#include "tessa_peer_identity/verifiers.h"

#include "tessa_peer_identity/internal/gnutls.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <cstdlib>

namespace tessa_peer_identity::verifiers {
namespace {

using namespace internal;
constexpr std::string_view kVerifiersTarget = detail::kTarget;

TlsError invalid_certificate(TlsError::Case detail) { return {TlsError::Kind::InvalidCertificate, detail, {}}; }

// The certificate's key as a GnuTLS public key, or why it is unusable for ecdsa_secp256r1_sha256.
std::expected<Pubkey, std::string> p256_public_key(gnutls_x509_crt_t crt) {
  gnutls_pubkey_t raw = nullptr;
  if (int rc = gnutls_pubkey_init(&raw); rc < 0) return std::unexpected(error_text(rc));
  // Ownership moves to the wrapper before the import, so none of the returns below has to release
  // the raw handle by hand.
  Pubkey key(raw);
  if (int rc = gnutls_pubkey_import_x509(raw, crt, 0); rc < 0) return std::unexpected(error_text(rc));
  unsigned int bits = 0;
  const int algorithm = gnutls_pubkey_get_pk_algorithm(raw, &bits);
  // GnuTLS reports a failed lookup as a negative number, which also differs from ECDSA and so is
  // refused here.
  if (algorithm != GNUTLS_PK_ECDSA)
    return std::unexpected(fmt::format("unsupported public key algorithm {}, expected an EC key on P-256",
                                       gnutls_pk_algorithm_get_name(static_cast<gnutls_pk_algorithm_t>(algorithm))));
  gnutls_ecc_curve_t curve{};
  OwnedDatum x, y;
  if (int rc = gnutls_pubkey_export_ecc_raw2(raw, &curve, x.out(), y.out(), 0); rc < 0) return std::unexpected(error_text(rc));
  // The algorithm test passes for ECDSA on other curves too, and the GnuTLS constant used for
  // verifying names only ECDSA with SHA-256. This test is what ties the key to P-256; the exported
  // coordinates are not used.
  if (curve != GNUTLS_ECC_CURVE_SECP256R1)
    return std::unexpected(fmt::format("unsupported curve {}, expected P-256", gnutls_ecc_curve_get_name(curve)));
  return key;
}

}  // namespace

std::string signature_scheme_name(SignatureScheme scheme) {
  switch (scheme) {
    case SignatureScheme::RsaPkcs1Sha256: return "RSA_PKCS1_SHA256";
    case SignatureScheme::EcdsaSecp256r1Sha256: return "ECDSA_NISTP256_SHA256";
    case SignatureScheme::RsaPkcs1Sha384: return "RSA_PKCS1_SHA384";
    case SignatureScheme::EcdsaSecp384r1Sha384: return "ECDSA_NISTP384_SHA384";
    case SignatureScheme::RsaPkcs1Sha512: return "RSA_PKCS1_SHA512";
    case SignatureScheme::EcdsaSecp521r1Sha512: return "ECDSA_NISTP521_SHA512";
    case SignatureScheme::RsaPssRsaeSha256: return "RSA_PSS_SHA256";
    case SignatureScheme::RsaPssRsaeSha384: return "RSA_PSS_SHA384";
    case SignatureScheme::RsaPssRsaeSha512: return "RSA_PSS_SHA512";
    case SignatureScheme::Ed25519: return "ED25519";
    case SignatureScheme::Ed448: return "ED448";
  }
  // Reached when a number outside the enumerators was cast to the type; 0x0201, for example, gives
  // "Unknown(0x0201)".
  return fmt::format("Unknown(0x{:04x})", static_cast<std::uint16_t>(scheme));
}

// Chosen by the detail case alone, without looking at the kind. General refusals, approved or
// pending, carry no case and so end in 40.
std::uint8_t TlsError::alert() const {
  switch (detail) {
    case Case::SignedHandshakeWithUnadvertisedSigScheme: return 47;
    case Case::BadEncoding: return 42;
    case Case::BadSignature: return 51;
    case Case::None: break;
  }
  return 40;
}

std::string TlsError::to_string() const {
  switch (detail) {
    case Case::SignedHandshakeWithUnadvertisedSigScheme:
      return "peer misbehaved: SignedHandshakeWithUnadvertisedSigScheme";
    case Case::BadEncoding:
      return "invalid peer certificate: BadEncoding";
    case Case::BadSignature:
      return "invalid peer certificate: BadSignature";
    case Case::None:
      break;
  }
  // Only an error without a case shows its own text; for the others the field is ignored.
  return text;
}

// With a 32-byte SHA-256 transcript hash the result is 64 + 33 + 1 + 32 = 130 bytes. The signature
// covers these exact bytes, so any change in layout makes valid signatures fail.
std::vector<std::uint8_t> tls13_client_certificate_verify_content(std::span<const std::uint8_t> transcript_hash) {
  static constexpr std::string_view kContext = "TLS 1.3, client CertificateVerify";
  std::vector<std::uint8_t> content(64, 0x20);
  content.insert(content.end(), kContext.begin(), kContext.end());
  // The string view leaves out the literal's terminator, so the separator byte has to be added
  // explicitly.
  content.push_back(0);
  content.insert(content.end(), transcript_hash.begin(), transcript_hash.end());
  return content;
}

std::expected<HandshakeSignatureValid, TlsError> verify_tls13_signature(std::span<const std::uint8_t> signed_message,
                                                                        std::span<const std::uint8_t> certificate_der,
                                                                        const DigitallySigned& signed_struct) {
  // The test spares building the scheme name on every handshake when tracing is off.
  if (sorvik_utils::log::enabled(sorvik_utils::log::Level::Trace))
    sorvik_utils::log::trace(kVerifiersTarget, "Signature({}) [{}]", signature_scheme_name(signed_struct.scheme), fmt::join(signed_struct.signature, ", "));

  // Comes before any parsing, so a wrong scheme with a malformed certificate is reported as 47,
  // not 42.
  if (signed_struct.scheme != SignatureScheme::EcdsaSecp256r1Sha256)
    return std::unexpected(TlsError{TlsError::Kind::PeerMisbehaved, TlsError::Case::SignedHandshakeWithUnadvertisedSigScheme, {}});

  Crt crt;
  if (int rc = import_der_certificate(certificate_der, crt); rc < 0) {
    sorvik_utils::log::error(kVerifiersTarget, "Error parsing end entity cert: {}", error_text(rc));
    return std::unexpected(invalid_certificate(TlsError::Case::BadEncoding));
  }
  auto key = p256_public_key(crt.get());
  // An unsuitable key is reported to the peer like a failed signature, alert 51; only the log
  // tells the two apart.
  if (!key) {
    sorvik_utils::log::error(kVerifiersTarget, "Failed to verify signature: {}", key.error());
    return std::unexpected(invalid_certificate(TlsError::Case::BadSignature));
  }
  const gnutls_datum_t data = borrow(signed_message);
  const gnutls_datum_t signature = borrow(signed_struct.signature);
  // GnuTLS hashes the data itself, so the message is passed whole, not as a digest. A negative
  // result means failure.
  if (int rc = gnutls_pubkey_verify_data2(key->get(), GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &signature); rc < 0) {
    sorvik_utils::log::error(kVerifiersTarget, "Failed to verify signature: {}", error_text(rc));
    return std::unexpected(invalid_certificate(TlsError::Case::BadSignature));
  }
  return HandshakeSignatureValid{};
}

// Lives outside the class template so that its instantiations share one body. It is declared
// noreturn, so it must end the process rather than return.
void abort_tls12_reached() {
  fmt::print(stderr, "internal error: the QUIC transport does not use TLS 1.2, yet a TLS 1.2 signature was to be verified\n");
  std::abort();
}

}  // namespace tessa_peer_identity::verifiers
