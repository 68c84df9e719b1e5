// Input: a first byte choosing the check; then, for the verifier (even byte), the certificate's DER
// bytes; for the signature check (odd byte), a 2-byte little-endian certificate length, the
// certificate, a 2-byte little-endian signature scheme and the signature.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "platform/security/recording_key_item_store.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/base64.h"
#include "tessa_peer_identity/peer_info.h"
#include "tessa_peer_identity/verifiers.h"

namespace {

namespace pi = tessa_peer_identity;
using sorvik_fuzz::require;

// The peer ids of the seed certificates: the first authorised (under another certificate's hash),
// the second denied.
constexpr std::string_view kAuthorised = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kDenied = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Held through a shared pointer, so calls made on a copy of the approver still reach the count
// that verify_client reads.
struct Outcome {
  int calls = 0;
};

// Receives what the verifier reports about a peer. Each of the three callbacks adds one to the
// same count, whichever way the decision went.
struct CountingApprover {
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
  void mismatched(pi::MismatchInfo mismatch) {
    require(mismatch.known != mismatch.current, "a mismatch of equal hashes");
    ++outcome->calls;
  }
  void needs_approval(const pi::PeerInfo& presented, std::vector<std::uint8_t> der) {
    require(!der.empty() && presented.hash.size() == 44, "an approval asked for without a certificate");
    ++outcome->calls;
  }
  void approved(const pi::PeerInfo&) { ++outcome->calls; }
};

// Seeds a temporary store with one authorised and one denied peer, so that inputs carrying those
// ids can reach more than the unknown-peer path. The hashes are 44 characters long, like real
// ones. The Base64 of 32 bytes ends in "=", so a certificate with such a hash and a known id still
// differs from the stored one.
std::shared_ptr<tessa_key_store::TessaKeyStorage> make_store() {
  auto store = tessa_key_store::TessaKeyStorage::temporary("FuzzPeerCertificate",
                                                           std::make_shared<platform::security::RecordingKeyItemStore>());
  require(store.has_value(), "the temporary store opens");
  const auto authorised = pi::PeerId::from_str(kAuthorised).value();
  const auto denied = pi::PeerId::from_str(kDenied).value();
  require((*store)->authorize_peer(pi::PeerInfo{authorised, "Pad", std::string(44, 'A'), 1}, pi::AuthorizationKind::Authorized).has_value(),
          "authorising the first peer");
  require((*store)->authorize_peer(pi::PeerInfo{denied, "Phone", std::string(44, 'B'), 1}, pi::AuthorizationKind::Denied).has_value(),
          "denying the second peer");
  return *store;
}

// Puts the same certificate to the parser, the store and the verifier, and requires their results
// to agree. The store is built on the first call and kept for later inputs.
void verify_client(std::span<const std::uint8_t> der) {
  static const auto store = make_store();
  const auto info = pi::PeerInfo::from_certificate(der);
  if (info) {
    // Base64 turns a 32-byte digest into 44 characters: 40 for the first 30 bytes, 4 for the last
    // 2 with padding.
    require(info->hash.size() == 44, "a certificate hash is 44 characters");
    const auto facts = pi::CertInfo::from_data(der);
    require(facts.has_value() && pi::base64::encode(facts->digest) == info->hash, "the hash is the certificate's digest");
  }
  const auto decision = store->validate_peer_certificate(der);
  // A certificate that does not read must give an error, not a refusal, and one that reads must
  // get some decision.
  require(decision.has_value() == info.has_value(), "the store decides exactly on certificates that read");

  CountingApprover approver;
  pi::verifiers::ClientVerifier verifier(store, approver);
  const auto verdict = verifier.verify_client_cert(der);
  if (verdict) {
    // Checked one way only: acceptance by the verifier needs the store's approval, found above by
    // asking the store directly.
    require(decision && std::holds_alternative<pi::validation::Approved>(*decision), "only an approved peer is let in");
  } else {
    require(verdict.error().text == pi::verifiers::kNotApproved || verdict.error().text == pi::verifiers::kPendingApproval,
            "a refusal is one of the two texts");
  }
  require(approver.outcome->calls <= 1, "one decision reported at most");
}

// Cuts the input into certificate, scheme and signature. Input too short for a length or a scheme
// is dropped, while an empty certificate or signature still goes to the check.
void verify_signature(std::span<const std::uint8_t> in) {
  if (in.size() < 2) return;
  // Bytes 10 01 ask for 272 bytes. If only 100 follow, all 100 become the certificate and the
  // missing scheme ends the run below.
  const std::size_t cert_len = std::min<std::size_t>(in[0] | static_cast<std::size_t>(in[1]) << 8, in.size() - 2);
  const auto der = in.subspan(2, cert_len);
  auto rest = in.subspan(2 + cert_len);
  if (rest.size() < 2) return;
  // Any 16-bit value is let through, including ones the enum does not name, so that unknown
  // schemes are tried too. Bytes 03 04 give 0x0403.
  const auto scheme = static_cast<pi::verifiers::SignatureScheme>(rest[0] | rest[1] << 8);
  const pi::verifiers::DigitallySigned signed_struct{scheme, std::vector<std::uint8_t>(rest.begin() + 2, rest.end())};
  // Constant across runs, so a signature made once over the resulting message stays valid for its
  // seed input.
  static const std::vector<std::uint8_t> transcript(32, 0x5A);
  const auto message = pi::verifiers::tls13_client_certificate_verify_content(transcript);
  const auto valid = pi::verifiers::verify_tls13_signature(message, der, signed_struct);
  if (valid) require(scheme == pi::verifiers::SignatureScheme::EcdsaSecp256r1Sha256, "only the one scheme verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  // Only the lowest bit counts: 0 and 2 both choose the verifier, 1 and 3 the signature check.
  if ((data[0] & 1) == 0) {
    verify_client(rest);
  } else {
    verify_signature(rest);
  }
  return 0;
}
