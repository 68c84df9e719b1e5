// Input: the file's text, any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_peer_identity/base64.h"

namespace {

using Kind = tessa_peer_identity::PrivateKeyDer::Kind;
using sorvik_fuzz::require;

// One section, its Base64 in lines of 64 characters.
std::string section(std::string_view label, const std::vector<std::uint8_t>& der) {
  const std::string body = tessa_peer_identity::base64::encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // A body of 100 characters becomes lines of 64 and 36; an empty body adds no line between the
  // markers.
  for (std::size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  return out + "-----END " + std::string(label) + "-----\n";
}

// Each label must be the one the parser reads back as the same kind, since the round trip below
// compares kinds as well as bytes. The return after the switch serves only values outside the
// enumerators.
std::string_view label_of(Kind kind) {
  switch (kind) {
    case Kind::Pkcs8: return "PRIVATE KEY";
    case Kind::Pkcs1: return "RSA PRIVATE KEY";
    case Kind::Sec1: return "EC PRIVATE KEY";
  }
  return "";
}

}  // namespace

// Both parsers run on the same text independently, because one file may hold a certificate and a
// key. What each finds is written as a single section and read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  namespace store = tessa_key_store::identity_store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto certificate = store::parse_certificate_pem(text)) {
    const auto again = store::parse_certificate_pem(section("CERTIFICATE", *certificate));
    require(again.has_value() && *again == *certificate, "a found certificate, written alone, is not found again");
    // The same bytes under a certificate label must not pass as a key, so the label has to count
    // and not just the content.
    require(!store::parse_private_key_pem(section("CERTIFICATE", *certificate)), "a certificate read as a key");
  }
  if (const auto key = store::parse_private_key_pem(text)) {
    const std::string alone = section(label_of(key->kind), key->der);
    const auto again = store::parse_private_key_pem(alone);
    require(again.has_value() && again->kind == key->kind && again->der == key->der,
            "a found key, written alone, is not found again");
    require(!store::parse_certificate_pem(alone), "a key read as a certificate");
  }
  return 0;
}
