// The QUIC server's client-certificate verifier: who may connect is the identity store's decision
// (no chain of trust, no dates); proof of key possession is the TLS 1.3 CertificateVerify check.
// The verifier is called by the TLS stack on its own threads, possibly for several handshakes at
// once; it holds no state beyond its fields and relies on the store's locks.
#pragma once

#include "sorvik_utils/log.h"
#include "tessa_peer_identity/identity_store.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessa_peer_identity::verifiers {

// TLS SignatureScheme code points (RFC 8446 4.2.3).
enum class SignatureScheme : std::uint16_t {
  RsaPkcs1Sha256 = 0x0401,
  EcdsaSecp256r1Sha256 = 0x0403,
  RsaPkcs1Sha384 = 0x0501,
  EcdsaSecp384r1Sha384 = 0x0503,
  RsaPkcs1Sha512 = 0x0601,
  EcdsaSecp521r1Sha512 = 0x0603,
  RsaPssRsaeSha256 = 0x0804,
  RsaPssRsaeSha384 = 0x0805,
  RsaPssRsaeSha512 = 0x0806,
  Ed25519 = 0x0807,
  Ed448 = 0x0808,
};
std::string signature_scheme_name(SignatureScheme scheme);

// The signed part of a CertificateVerify message.
struct DigitallySigned {
  SignatureScheme scheme;
  std::vector<std::uint8_t> signature;  // DER ECDSA-Sig-Value for the ECDSA schemes
};

// A refusal of the handshake, with the fatal alert the TLS stack sends for it.
struct TlsError {
  enum class Kind { General, PeerMisbehaved, InvalidCertificate };
  enum class Case { None, SignedHandshakeWithUnadvertisedSigScheme, BadEncoding, BadSignature };
  Kind kind = Kind::General;
  Case detail = Case::None;
  std::string text;  // the refusal text of a general error ("Not Approved", "Pending Approval")

  static TlsError general(std::string text) { return {Kind::General, Case::None, std::move(text)}; }
  std::uint8_t alert() const;  // handshake_failure 40, illegal_parameter 47, bad_certificate 42, decrypt_error 51
  std::string to_string() const;
  friend bool operator==(const TlsError&, const TlsError&) = default;
};

inline constexpr std::string_view kNotApproved = "Not Approved";
inline constexpr std::string_view kPendingApproval = "Pending Approval";

struct ClientCertVerified {};
struct HandshakeSignatureValid {};

// The content a TLS 1.3 client signs in CertificateVerify (RFC 8446 4.4.3): 64 spaces, the
// context string "TLS 1.3, client CertificateVerify", one zero byte, then the transcript hash.
std::vector<std::uint8_t> tls13_client_certificate_verify_content(std::span<const std::uint8_t> transcript_hash);

// Checks `signed_message` (the content above) against the certificate's key: only
// ecdsa_secp256r1_sha256 is accepted. Nothing but the key is taken from the certificate.
std::expected<HandshakeSignatureValid, TlsError> verify_tls13_signature(std::span<const std::uint8_t> signed_message,
                                                                        std::span<const std::uint8_t> certificate_der,
                                                                        const DigitallySigned& signed_struct);

// Receives the outcome of a certificate decision. Called on the TLS stack's threads.
class PeerApprover {
 public:
  virtual ~PeerApprover() = default;
  virtual void mismatched(MismatchInfo mismatch) = 0;
  virtual void needs_approval(const PeerInfo& presented, std::vector<std::uint8_t> certificate_der) = 0;
  virtual void approved(const PeerInfo& stored) = 0;
};

namespace detail {
inline constexpr std::string_view kTarget = "tessa_peer_identity::verifiers";
}

// `Store` is an `IdentityStore<E>` (held shared), `Approver` a `PeerApprover` (held by value).
template <typename Store, typename Approver>
class ClientVerifier {
 public:
  ClientVerifier(std::shared_ptr<Store> store, Approver approver) : store_(std::move(store)), approver_(std::move(approver)) {
    root_hints_.push_back({'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'});
  }

  bool offer_client_auth() const { return true; }
  bool client_auth_mandatory() const { return true; }
  // The one hint: the 9 ASCII bytes "localhost", as they stand (not a DER name).
  const std::vector<std::vector<std::uint8_t>>& root_hint_subjects() const { return root_hints_; }

  std::expected<ClientCertVerified, TlsError> verify_client_cert(
      std::span<const std::uint8_t> end_entity, std::span<const std::vector<std::uint8_t>> /*intermediates*/ = {},
      std::chrono::system_clock::time_point /*now*/ = {}) {
    namespace log = sorvik_utils::log;
    log::info(detail::kTarget, "Verifying client cert...");
    auto decision = store_->validate_peer_certificate(end_entity);
    if (!decision) {
      log::error(detail::kTarget, "Error validating peer cert: {}", decision.error().to_string());
      return std::unexpected(TlsError::general(std::string(kNotApproved)));
    }
    if (auto* denied = std::get_if<validation::Denied>(&*decision)) {
      log::warn(detail::kTarget, "Peer {} is not approved for connecting", denied->presented.peer_id.to_string());
      return std::unexpected(TlsError::general(std::string(kNotApproved)));
    }
    if (auto* approved = std::get_if<validation::Approved>(&*decision)) {
      approver_.approved(approved->stored);
      return ClientCertVerified{};
    }
    if (auto* mismatched = std::get_if<validation::Mismatched>(&*decision)) {
      log::error(detail::kTarget, "{} != {} for known peer hash", mismatched->mismatch.known, mismatched->mismatch.current);
      approver_.mismatched(std::move(mismatched->mismatch));
      return std::unexpected(TlsError::general(std::string(kNotApproved)));
    }
    auto& needs = std::get<validation::NeedsApproval>(*decision);
    approver_.needs_approval(needs.presented, std::vector<std::uint8_t>(end_entity.begin(), end_entity.end()));
    return std::unexpected(TlsError::general(std::string(kPendingApproval)));
  }

  // QUIC runs TLS 1.3 only; reaching this is a broken invariant.
  [[noreturn]] void verify_tls12_signature(std::span<const std::uint8_t>, std::span<const std::uint8_t>, const DigitallySigned&) const {
    tls12_unreachable();
  }

  std::expected<HandshakeSignatureValid, TlsError> verify_tls13_signature(std::span<const std::uint8_t> message,
                                                                          std::span<const std::uint8_t> certificate_der,
                                                                          const DigitallySigned& signed_struct) const {
    return verifiers::verify_tls13_signature(message, certificate_der, signed_struct);
  }

  std::vector<SignatureScheme> supported_verify_schemes() const { return {SignatureScheme::EcdsaSecp256r1Sha256}; }
  bool requires_raw_public_keys() const { return false; }

  const Approver& approver() const { return approver_; }
  std::string debug_string() const { return "ClientVerifier"; }

 private:
  [[noreturn]] static void tls12_unreachable();

  std::vector<std::vector<std::uint8_t>> root_hints_;
  std::shared_ptr<Store> store_;
  Approver approver_;
};

[[noreturn]] void abort_tls12_reached();

template <typename Store, typename Approver>
void ClientVerifier<Store, Approver>::tls12_unreachable() {
  abort_tls12_reached();
}

}  // namespace tessa_peer_identity::verifiers
