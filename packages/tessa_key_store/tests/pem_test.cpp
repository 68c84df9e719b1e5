#include "tessa_key_store/identity_store.h"

#include "tessa_peer_identity/certificate.h"

#include <gtest/gtest.h>

namespace tessa_key_store::identity_store {
namespace {

using Kind = tessa_peer_identity::PrivateKeyDer::Kind;

// "AQID" is the bytes 1 2 3; "BAUG" 4 5 6.
constexpr std::string_view kPublicKey = "-----BEGIN PUBLIC KEY-----\nBAUG\n-----END PUBLIC KEY-----\n";
constexpr std::string_view kCertificate = "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n";

TEST(Pem, CertificateAfterOtherSectionsIsFound) {
  const std::string text = std::string("preamble text\n") + std::string(kPublicKey) + std::string(kCertificate);
  EXPECT_EQ(parse_certificate_pem(text).value(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(parse_private_key_pem(text).has_value());
}

TEST(Pem, KeyKindsByLabel) {
  struct Case {
    std::string_view label;
    Kind kind;
  };
  for (const Case& c : {Case{"PRIVATE KEY", Kind::Pkcs8}, Case{"RSA PRIVATE KEY", Kind::Pkcs1}, Case{"EC PRIVATE KEY", Kind::Sec1}}) {
    const std::string text = std::string(kCertificate) + "-----BEGIN " + std::string(c.label) + "-----\r\nBAUG\r\n-----END " +
                             std::string(c.label) + "-----\r\n";
    auto key = parse_private_key_pem(text);
    ASSERT_TRUE(key.has_value()) << c.label;
    EXPECT_EQ(key->kind, c.kind);
    EXPECT_EQ(key->der, (std::vector<std::uint8_t>{4, 5, 6}));
  }
  const std::string only_key = "-----BEGIN PRIVATE KEY-----\nBAUG\n-----END PRIVATE KEY-----\n";
  EXPECT_FALSE(parse_certificate_pem(only_key).has_value());
}

TEST(Pem, MalformedSectionsYieldNothing) {
  const std::string_view texts[] = {
      "-----BEGIN CERTIFICATE-----\nAQID\n",                                       // no END line
      "-----BEGIN CERTIFICATE-----\nAQ!D\n-----END CERTIFICATE-----\n",            // not Base64
      "-----BEGIN CERTIFICATE\nAQID\n-----END CERTIFICATE-----\n",                 // unreadable BEGIN line
      "-----BEGIN PUBLIC KEY-----\nBAU\n-----END PUBLIC KEY-----\n"
      "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n",            // bad section stops the walk
      "not pem at all",
      "",
  };
  for (auto text : texts) {
    EXPECT_FALSE(parse_certificate_pem(text).has_value()) << text;
    EXPECT_FALSE(parse_private_key_pem(text).has_value()) << text;
  }
}

TEST(Pem, ReadsWhatTheGeneratorWrites) {
  auto generated = tessa_peer_identity::generate_certificate_and_key(tessa_peer_identity::PeerId::new_random(), "host");
  ASSERT_TRUE(generated.has_value());
  EXPECT_EQ(parse_certificate_pem(generated->certificate.pem).value(), generated->certificate.der);
  auto key = parse_private_key_pem(generated->key_pair.pkcs8_pem);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->kind, Kind::Pkcs8);
  EXPECT_EQ(key->der, generated->key_pair.pkcs8_der);
}

}  // namespace
}  // namespace tessa_key_store::identity_store
