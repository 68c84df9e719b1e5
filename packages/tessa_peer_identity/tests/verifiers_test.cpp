#include "tessa_peer_identity/verifiers.h"

#include "cert_builder.h"
#include "sorvik_utils/log.h"
#include "tessa_peer_identity/certificate.h"

#include <gnutls/crypto.h>
#include <gtest/gtest.h>

namespace tessa_peer_identity::verifiers {
namespace {

using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

std::vector<std::uint8_t> transcript_hash(std::string_view transcript) {
  std::vector<std::uint8_t> digest(32);
  gnutls_hash_fast(GNUTLS_DIG_SHA256, transcript.data(), transcript.size(), digest.data());
  return digest;
}

bool logged(const ScopedCapture& capture, Level level, std::string_view prefix) {
  for (const auto& r : capture.records())
    if (r.level == level && r.message.starts_with(prefix)) return true;
  return false;
}

TEST(CertificateVerifyContent, IsSpacesContextZeroAndTranscriptHash) {
  const auto hash = transcript_hash("ClientHello..Certificate");
  const auto content = tls13_client_certificate_verify_content(hash);
  ASSERT_EQ(content.size(), 64u + 33u + 1u + 32u);
  EXPECT_TRUE(std::all_of(content.begin(), content.begin() + 64, [](std::uint8_t b) { return b == 0x20; }));
  EXPECT_EQ(std::string(content.begin() + 64, content.begin() + 97), "TLS 1.3, client CertificateVerify");
  EXPECT_EQ(content[97], 0);
  EXPECT_TRUE(std::equal(hash.begin(), hash.end(), content.begin() + 98));
}

class Tls13Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    auto generated = generate_certificate_and_key(PeerId::new_random(), "tablet");
    ASSERT_TRUE(generated.has_value());
    peer_ = std::move(*generated);
    content_ = tls13_client_certificate_verify_content(transcript_hash("ClientHello ServerHello EncryptedExtensions CertificateRequest Certificate"));
  }
  CertifiedKey peer_;
  std::vector<std::uint8_t> content_;
};

TEST_F(Tls13Signature, AcceptsTheClientsOwnSignature) {
  const DigitallySigned signed_struct{SignatureScheme::EcdsaSecp256r1Sha256, test_certs::sign_sha256(peer_.key_pair.pkcs8_pem, content_)};
  EXPECT_TRUE(verify_tls13_signature(content_, peer_.certificate.der, signed_struct).has_value());
}

TEST_F(Tls13Signature, RefusesAnotherKeysSignatureOrAnotherMessage) {
  auto other = generate_certificate_and_key(PeerId::new_random(), "intruder");
  ASSERT_TRUE(other.has_value());
  const auto own = test_certs::sign_sha256(peer_.key_pair.pkcs8_pem, content_);
  auto other_message = content_;
  other_message.back() ^= 1;
  auto truncated = own;
  truncated.pop_back();

  struct Case {
    const char* what;
    std::vector<std::uint8_t> message;
    std::vector<std::uint8_t> signature;
  };
  const Case cases[] = {
      {"signed with another key", content_, test_certs::sign_sha256(other->key_pair.pkcs8_pem, content_)},
      {"signature over another message", other_message, own},
      {"malformed signature", content_, truncated},
  };
  for (const auto& c : cases) {
    ScopedCapture capture;
    auto result = verify_tls13_signature(c.message, peer_.certificate.der, {SignatureScheme::EcdsaSecp256r1Sha256, c.signature});
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().detail, TlsError::Case::BadSignature) << c.what;
    EXPECT_EQ(result.error().alert(), 51) << c.what;
    EXPECT_TRUE(logged(capture, Level::Error, "Failed to verify signature: ")) << c.what;
  }
}

TEST_F(Tls13Signature, OtherSchemesAreRefusedBeforeTheCertificateIsRead) {
  const std::vector<std::uint8_t> not_a_certificate = {1, 2, 3};
  for (auto scheme : {SignatureScheme::RsaPssRsaeSha256, SignatureScheme::Ed25519, SignatureScheme::EcdsaSecp384r1Sha384,
                      SignatureScheme::RsaPkcs1Sha256}) {
    ScopedCapture capture(Level::Error);
    auto result = verify_tls13_signature(content_, not_a_certificate, {scheme, {0x30, 0x00}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TlsError::Kind::PeerMisbehaved);
    EXPECT_EQ(result.error().alert(), 47);
    EXPECT_TRUE(capture.records().empty());
  }
}

TEST_F(Tls13Signature, KeysOtherThanP256FailAsBadSignature) {
  for (auto key : {test_certs::KeyType::Rsa2048, test_certs::KeyType::P384}) {
    test_certs::Options o;
    o.dns_name = PeerId::new_random().to_string();
    o.key = key;
    const auto built = test_certs::build(o);
    ScopedCapture capture;
    auto result = verify_tls13_signature(content_, built.der, {SignatureScheme::EcdsaSecp256r1Sha256, test_certs::sign_sha256(built.key_pkcs8_pem, content_)});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().alert(), 51);
    EXPECT_TRUE(logged(capture, Level::Error, "Failed to verify signature: "));
  }
}

TEST_F(Tls13Signature, UnreadableCertificateIsBadEncoding) {
  ScopedCapture capture;
  auto result = verify_tls13_signature(content_, std::vector<std::uint8_t>{0x30, 0x01, 0x00},
                                       {SignatureScheme::EcdsaSecp256r1Sha256, test_certs::sign_sha256(peer_.key_pair.pkcs8_pem, content_)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail, TlsError::Case::BadEncoding);
  EXPECT_EQ(result.error().alert(), 42);
  EXPECT_TRUE(logged(capture, Level::Error, "Error parsing end entity cert: "));
}

TEST_F(Tls13Signature, DatesAreNotLookedAt) {
  test_certs::Options o;
  o.dns_name = PeerId::new_random().to_string();
  o.not_before = 946684800;  // 2000
  o.not_after = 978307200;   // 2001: long expired
  const auto built = test_certs::build(o);
  EXPECT_TRUE(verify_tls13_signature(content_, built.der, {SignatureScheme::EcdsaSecp256r1Sha256, test_certs::sign_sha256(built.key_pkcs8_pem, content_)})
                  .has_value());
}

// The verifier's decision table, against a store whose answer the test sets.
struct StoreError {
  std::string text;
  std::string to_string() const { return text; }
};

struct FakeStore {
  std::expected<CertificateValidation, StoreError> answer = std::unexpected(StoreError{"unset"});
  mutable int calls = 0;
  std::expected<CertificateValidation, StoreError> validate_peer_certificate(std::span<const std::uint8_t>) const {
    ++calls;
    return answer;
  }
};

struct Calls {
  std::vector<std::string> log;
  std::vector<std::uint8_t> certificate;
};

struct RecordingApprover {
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  void mismatched(MismatchInfo m) { calls->log.push_back("mismatched " + m.known + " " + m.current); }
  void needs_approval(const PeerInfo& p, std::vector<std::uint8_t> der) {
    calls->log.push_back("needs_approval " + p.name);
    calls->certificate = std::move(der);
  }
  void approved(const PeerInfo& p) { calls->log.push_back("approved " + p.name + " " + std::to_string(p.last_seen)); }
};

TEST(ClientVerifier, AnswersTheTlsStacksFixedQuestions) {
  ClientVerifier verifier(std::make_shared<FakeStore>(), RecordingApprover{});
  EXPECT_TRUE(verifier.offer_client_auth());
  EXPECT_TRUE(verifier.client_auth_mandatory());
  ASSERT_EQ(verifier.root_hint_subjects().size(), 1u);
  EXPECT_EQ(std::string(verifier.root_hint_subjects()[0].begin(), verifier.root_hint_subjects()[0].end()), "localhost");
  EXPECT_EQ(verifier.supported_verify_schemes(), std::vector<SignatureScheme>{SignatureScheme::EcdsaSecp256r1Sha256});
  EXPECT_FALSE(verifier.requires_raw_public_keys());
  EXPECT_EQ(verifier.debug_string(), "ClientVerifier");
}

TEST(ClientVerifier, TurnsEachStoreDecisionIntoAnApproverCallAndAnAnswer) {
  const PeerInfo presented{PeerId::new_random(), "new", "presented-hash", 20};
  const PeerInfo stored{presented.peer_id, "old", "stored-hash", 10};
  struct Case {
    const char* what;
    std::expected<CertificateValidation, StoreError> answer;
    std::vector<std::string> approver_calls;
    std::optional<std::string_view> refusal;  // none: accepted
    Level log_level;
    std::string log_prefix;
  };
  const Case cases[] = {
      {"approved", validation::Approved{stored}, {"approved old 10"}, std::nullopt, Level::Info, "Verifying client cert..."},
      {"needs approval", validation::NeedsApproval{presented}, {"needs_approval new"}, kPendingApproval, Level::Info, "Verifying client cert..."},
      {"mismatched", validation::Mismatched{{"stored-hash", "presented-hash"}}, {"mismatched stored-hash presented-hash"}, kNotApproved,
       Level::Error, "stored-hash != presented-hash for known peer hash"},
      {"denied", validation::Denied{presented}, {}, kNotApproved, Level::Warn, "Peer " + presented.peer_id.to_string() + " is not approved for connecting"},
      {"store error", std::unexpected(StoreError{"broken"}), {}, kNotApproved, Level::Error, "Error validating peer cert: broken"},
  };
  const std::vector<std::uint8_t> certificate = {0xde, 0xad};
  for (const auto& c : cases) {
    auto store = std::make_shared<FakeStore>();
    store->answer = c.answer;
    RecordingApprover approver;
    auto calls = approver.calls;
    ClientVerifier verifier(store, approver);
    ScopedCapture capture;
    auto result = verifier.verify_client_cert(certificate);
    EXPECT_EQ(calls->log, c.approver_calls) << c.what;
    if (c.refusal) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().text, *c.refusal) << c.what;
      EXPECT_EQ(result.error().alert(), 40) << c.what;
    } else {
      EXPECT_TRUE(result.has_value()) << c.what;
    }
    EXPECT_TRUE(logged(capture, c.log_level, c.log_prefix)) << c.what;
    EXPECT_EQ(store->calls, 1) << c.what;
  }
}

TEST(ClientVerifier, HandsTheApproverTheExactPresentedCertificate) {
  auto store = std::make_shared<FakeStore>();
  store->answer = validation::NeedsApproval{PeerInfo{PeerId::new_random(), "new", "h", 1}};
  RecordingApprover approver;
  ClientVerifier verifier(store, approver);
  const std::vector<std::uint8_t> certificate = {1, 2, 3, 4, 5};
  (void)verifier.verify_client_cert(certificate);
  EXPECT_EQ(approver.calls->certificate, certificate);
}

TEST(ClientVerifierDeathTest, Tls12SignatureIsUnreachable) {
  ClientVerifier verifier(std::make_shared<FakeStore>(), RecordingApprover{});
  EXPECT_DEATH(verifier.verify_tls12_signature({}, {}, {SignatureScheme::EcdsaSecp256r1Sha256, {}}), "does not use TLS 1.2");
}

}  // namespace
}  // namespace tessa_peer_identity::verifiers
