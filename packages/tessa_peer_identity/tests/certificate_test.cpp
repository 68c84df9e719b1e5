#include "tessa_peer_identity/base64.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_peer_identity/peer_info.h"

#include "cert_builder.h"
#include "sorvik_utils/log.h"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessa_peer_identity {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = pclose(pipe);
  if (status != 0) out += "\n<exit status " + std::to_string(status) + ">";
  return out;
}

bool contains_bytes(const std::vector<std::uint8_t>& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "peer-cert-XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Serial as the profile defines it: SHA-256 of the uncompressed public point, first 20 bytes,
// top bit cleared; printed the way certtool prints it.
std::string expected_serial_hex(const std::vector<std::uint8_t>& der) {
  gnutls_x509_crt_t crt;
  gnutls_x509_crt_init(&crt);
  gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  EXPECT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  gnutls_ecc_curve_t curve;
  gnutls_datum_t x, y;
  EXPECT_EQ(gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y), 0);
  std::vector<std::uint8_t> point{0x04};
  for (gnutls_datum_t* c : {&x, &y}) {
    std::vector<std::uint8_t> v(c->data, c->data + c->size);
    while (v.size() > 32) v.erase(v.begin());
    while (v.size() < 32) v.insert(v.begin(), 0);
    point.insert(point.end(), v.begin(), v.end());
    gnutls_free(c->data);
  }
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, point.data(), point.size(), digest);
  digest[0] &= 0x7f;
  gnutls_x509_crt_deinit(crt);
  // A DER integer drops leading zero bytes that carry no sign, and certtool prints what is encoded.
  int first = 0;
  while (first < 19 && digest[first] == 0 && digest[first + 1] < 0x80) ++first;
  std::string hex;
  static const char* kHex = "0123456789abcdef";
  for (int i = first; i < 20; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

TEST(GeneratedCertificate, CerttoolReadsTheWholeProfile) {
  const PeerId id = PeerId::new_random();
  auto generated = generate_certificate_and_key(id, "host");
  ASSERT_TRUE(generated.has_value()) << generated.error().text;
  TempDir dir;
  const auto pem_path = dir.path / "cert.pem";
  std::ofstream(pem_path) << generated->certificate.pem;

  const std::string info = run("certtool --certificate-info --infile '" + pem_path.string() + "' 2>&1");
  for (const std::string& expected : {
           std::string("Version: 3"),
           "Serial Number (hex): " + expected_serial_hex(generated->certificate.der),
           std::string("Issuer: CN=host"),
           std::string("Subject: CN=host"),
           std::string("Not Before: Wed Jan 01 00:00:00 UTC 1975"),
           std::string("Not After: Sun Jan 01 00:00:00 UTC 4096"),
           std::string("Subject Public Key Algorithm: EC/ECDSA"),
           std::string("Curve:\tSECP256R1"),
           std::string("Subject Alternative Name (not critical):"),
           "DNSname: " + id.to_string(),
           std::string("Signature Algorithm: ECDSA-SHA256"),
       }) {
    EXPECT_NE(info.find(expected), std::string::npos) << "missing \"" << expected << "\" in:\n" << info;
  }
  EXPECT_EQ(info.find("<exit status"), std::string::npos) << info;
  // Exactly one extension: the alternative name.
  const auto extensions = info.substr(info.find("Extensions:"), info.find("Signature Algorithm:") - info.find("Extensions:"));
  EXPECT_EQ(std::count(extensions.begin(), extensions.end(), ':'), 3) << extensions;  // header, SAN, DNSname

  // Validity encodings: UTCTime for 1975, GeneralizedTime for 4096.
  EXPECT_TRUE(contains_bytes(generated->certificate.der, "\x17\x0d" "750101000000Z"));
  EXPECT_TRUE(contains_bytes(generated->certificate.der, "\x18\x0f" "40960101000000Z"));
  // The private key is PKCS#8 and stays out of the certificate's PEM.
  EXPECT_TRUE(generated->key_pair.pkcs8_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_TRUE(generated->certificate.pem.starts_with("-----BEGIN CERTIFICATE-----"));
}

TEST(GeneratedCertificate, IsSignedByItsOwnKey) {
  auto generated = generate_certificate_and_key(PeerId::new_random(), "host");
  ASSERT_TRUE(generated.has_value());
  gnutls_x509_crt_t crt;
  gnutls_x509_crt_init(&crt);
  gnutls_datum_t d{generated->certificate.der.data(), static_cast<unsigned>(generated->certificate.der.size())};
  ASSERT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  unsigned status = 1;
  ASSERT_EQ(gnutls_x509_crt_verify(crt, &crt, 1, GNUTLS_VERIFY_DISABLE_CA_SIGN, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(gnutls_x509_crt_get_version(crt), 3);
  gnutls_x509_crt_deinit(crt);
}

TEST(PeerInfoFromCertificate, ReadsBackIdNameAndHash) {
  for (const std::string name : {"host", "Jürgen’s MacBook Pro", "a"}) {
    const PeerId id = PeerId::new_random();
    auto generated = generate_certificate_and_key(id, name);
    ASSERT_TRUE(generated.has_value());
    auto first = PeerInfo::from_certificate(generated->certificate.der);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(first->peer_id, id);
    EXPECT_EQ(first->name, name);
    EXPECT_EQ(first->hash.size(), 44u);
    EXPECT_EQ(first->hash.back(), '=');
    // The same clock as the record's: time() reads the coarse clock, which can trail it by a tick.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    EXPECT_LE(first->last_seen, now);
    EXPECT_GE(first->last_seen + 5, now);
    auto second = PeerInfo::from_certificate(generated->certificate.der);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->peer_id, first->peer_id);
    EXPECT_EQ(second->name, first->name);
    EXPECT_EQ(second->hash, first->hash);
  }
}

TEST(PeerInfoFromCertificate, HashIsBase64OfTheDigestCerttoolReports) {
  auto generated = generate_certificate_and_key(PeerId::new_random(), "host");
  ASSERT_TRUE(generated.has_value());
  TempDir dir;
  std::ofstream(dir.path / "cert.pem") << generated->certificate.pem;
  const std::string info = run("certtool --certificate-info --infile '" + (dir.path / "cert.pem").string() + "' 2>&1");
  const auto at = info.find("sha256:");
  ASSERT_NE(at, std::string::npos) << info;
  const std::string hex = info.substr(at + 7, 64);  // certtool's SHA-256 fingerprint of the DER bytes
  std::vector<std::uint8_t> digest;
  for (std::size_t i = 0; i < hex.size(); i += 2) digest.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  auto record = PeerInfo::from_certificate(generated->certificate.der);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->hash, base64::encode(digest));
}

TEST(PeerInfoFromCertificate, RefusesCertificatesWithoutUsableNames) {
  const std::string valid_id = PeerId::new_random().to_string();
  struct Case {
    const char* what;
    test_certs::Options options;
    Error::Kind expected;
  };
  std::vector<Case> cases;
  {
    test_certs::Options o;
    o.alt_names = test_certs::AltNames::None;
    cases.push_back({"no alternative name", o, Error::Kind::InvalidCertificate});
  }
  {
    test_certs::Options o;
    o.alt_names = test_certs::AltNames::Empty;
    cases.push_back({"empty alternative name", o, Error::Kind::InvalidCertificate});
  }
  {
    test_certs::Options o;
    o.alt_names = test_certs::AltNames::IpThenDns;
    o.dns_name = valid_id;
    cases.push_back({"IP address first", o, Error::Kind::InvalidPeerId});
  }
  {
    test_certs::Options o;
    o.alt_names = test_certs::AltNames::EmailThenDns;
    o.dns_name = valid_id;
    cases.push_back({"e-mail address first", o, Error::Kind::InvalidPeerId});
  }
  {
    test_certs::Options o;
    o.dns_name = "tablet.local";
    cases.push_back({"dNSName not a UUID", o, Error::Kind::InvalidPeerId});
  }
  {
    test_certs::Options o;
    o.dns_name = valid_id;
    o.common_name.reset();
    cases.push_back({"no common name", o, Error::Kind::InvalidCertificate});
  }
  {
    test_certs::Options o;
    o.dns_name = valid_id;
    o.raw_common_name = {0x1e, 0x08, 0x00, 'h', 0x00, 'o', 0x00, 's', 0x00, 't'};  // BMPString "host"
    cases.push_back({"BMPString common name", o, Error::Kind::InvalidCertificate});
  }
  for (const auto& c : cases) {
    const auto built = test_certs::build(c.options);
    auto info = PeerInfo::from_certificate(built.der);
    ASSERT_FALSE(info.has_value()) << c.what;
    EXPECT_EQ(info.error().kind(), c.expected) << c.what;
    if (c.expected == Error::Kind::InvalidPeerId) {
      EXPECT_TRUE(info.error().to_string().starts_with("Error parsing PeerId: ")) << c.what;
    }
  }
}

TEST(PeerInfoFromCertificate, BytesThatAreNoCertificateAreLogged) {
  sorvik_utils::log::ScopedCapture capture;
  const std::vector<std::uint8_t> garbage = {0x30, 0x03, 0x02, 0x01, 0x01, 0xff};
  auto info = PeerInfo::from_certificate(garbage);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind(), Error::Kind::InvalidCertificate);
  EXPECT_EQ(info.error().to_string(), "Certificate had an invalid subject name or X509 format");
  bool logged = false;
  for (const auto& r : capture.records())
    logged |= r.level == sorvik_utils::log::Level::Error && r.message.starts_with("Error parsing certificate: ");
  EXPECT_TRUE(logged);
}

TEST(PeerInfoFromCertificate, ForeignCertificateWithValidIdReads) {
  test_certs::Options o;
  o.dns_name = "67E55044-10B1-426F-9247-BB680E5FE0C8";
  o.common_name = "tablet";
  auto info = PeerInfo::from_certificate(test_certs::build(o).der);
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->peer_id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(info->name, "tablet");
}

}  // namespace
}  // namespace tessa_peer_identity
