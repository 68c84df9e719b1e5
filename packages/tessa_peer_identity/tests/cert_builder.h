// Test-only: certificates of any shape (missing or odd names, other key types, other dates),
// built directly with GnuTLS, and signatures made with a PKCS#8 key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_certs {

enum class AltNames { None, Empty, DnsOnly, IpThenDns, EmailThenDns };
enum class KeyType { P256, P384, Rsa2048 };

struct Options {
  std::optional<std::string> common_name = "host";  // none: the subject holds only an O= attribute
  std::vector<std::uint8_t> raw_common_name;        // when set, the CN value's DER (e.g. a BMPString)
  AltNames alt_names = AltNames::DnsOnly;
  std::string dns_name;  // the dNSName text
  KeyType key = KeyType::P256;
  long not_before = 157766400;  // 1975-01-01
  long not_after = 4102444800;  // 2100-01-01
};

struct Built {
  std::vector<std::uint8_t> der;
  std::string pem;
  std::string key_pkcs8_pem;
};

Built build(const Options& options);

// ECDSA/RSA signature with SHA-256 over `content`, as gnutls_privkey_sign_data makes it.
std::vector<std::uint8_t> sign_sha256(std::string_view key_pkcs8_pem, std::span<const std::uint8_t> content);

}  // namespace test_certs
