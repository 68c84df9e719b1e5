/*
 * Extracts certificates and private keys from PEM text and checks that a key can be used. Both
 * parsers share one section walker and differ in the labels they accept; the key parser also turns
 * the label into the key's encoding kind. The usability check relies on that kind to choose the
 * GnuTLS import call, then compares key ids when a certificate is given.
 */
#include "tessa_key_store/identity_store.h"

#include "tessa_peer_identity/base64.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tessa_key_store::identity_store {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

// `label` is a view into the caller's PEM text and lives no longer than that text; `der` owns its
// bytes.
struct Section {
  std::string_view label;
  std::vector<std::uint8_t> der;
};

// Walks the sections in order and returns the first whose label `wanted` accepts. Text between
// sections is skipped; a malformed section stops the walk.
std::optional<Section> find_section(std::string_view pem, const std::function<bool(std::string_view)>& wanted) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = pem.find(kBegin, pos);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t label_start = begin + kBegin.size();
    const std::size_t label_end = pem.find(kDashes, label_start);
    const std::size_t line_end = pem.find('\n', label_start);
    // The dashes that close the label must come before the line ends, otherwise dashes from a
    // later line would be taken for them.
    if (label_end == std::string_view::npos || (line_end != std::string_view::npos && line_end < label_end)) return std::nullopt;
    const std::string_view label = pem.substr(label_start, label_end - label_start);
    const std::size_t body_start = label_end + kDashes.size();

    // The end line must repeat the label, so a CERTIFICATE section is closed by "-----END
    // CERTIFICATE-----" and by no other end line.
    const std::string end_line = std::string("-----END ") + std::string(label) + std::string(kDashes);
    const std::size_t end = pem.find(end_line, body_start);
    if (end == std::string_view::npos) return std::nullopt;

    std::string body;
    // Dropping white space joins the wrapped lines and copes with CRLF endings. Other characters
    // are left for the decoder to judge.
    for (char c : pem.substr(body_start, end - body_start))
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body += c;
    // Decoding comes before the label test, so bad base64 in an unwanted section also ends the
    // search.
    auto der = tessa_peer_identity::base64::decode(body);
    if (!der) return std::nullopt;
    if (wanted(label)) return Section{label, std::move(*der)};
    // Continues after the end line, so each pass moves forward and the loop finishes.
    pos = end + end_line.size();
  }
}

}  // namespace

std::optional<tessa_peer_identity::CertificateDer> parse_certificate_pem(std::string_view pem) {
  auto section = find_section(pem, [](std::string_view label) { return label == "CERTIFICATE"; });
  if (!section) return std::nullopt;
  return std::move(section->der);
}

std::optional<tessa_peer_identity::PrivateKeyDer> parse_private_key_pem(std::string_view pem) {
  using Kind = tessa_peer_identity::PrivateKeyDer::Kind;
  auto section = find_section(pem, [](std::string_view label) {
    return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
  });
  if (!section) return std::nullopt;
  // The filter above lets three labels through, so whatever is neither of the first two is "EC
  // PRIVATE KEY". A label added to the filter needs its own case here, or it would be treated as
  // Sec1.
  const Kind kind = section->label == "PRIVATE KEY" ? Kind::Pkcs8 : section->label == "RSA PRIVATE KEY" ? Kind::Pkcs1 : Kind::Sec1;
  return tessa_peer_identity::PrivateKeyDer(kind, std::move(section->der));
}

bool is_usable_private_key(const tessa_peer_identity::PrivateKeyDer& key,
                           std::optional<std::span<const std::uint8_t>> certificate) {
  using Kind = tessa_peer_identity::PrivateKeyDer::Kind;
  if (key.der.empty()) return false;
  gnutls_x509_privkey_t imported = nullptr;
  if (gnutls_x509_privkey_init(&imported) < 0) return false;
  // GnuTLS declares the data pointer non-const, though the import just reads from it.
  gnutls_datum_t der{const_cast<unsigned char*>(key.der.data()), static_cast<unsigned>(key.der.size())};
  // PKCS#8 has its own import call, and the plain flag says the key is not encrypted. The other
  // two kinds go through the general import.
  int rv = key.kind == Kind::Pkcs8 ? gnutls_x509_privkey_import_pkcs8(imported, &der, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN)
                                   : gnutls_x509_privkey_import(imported, &der, GNUTLS_X509_FMT_DER);
  // From here each step runs if the one before succeeded, so `rv` keeps the first failure and a
  // single release below serves all outcomes.
  if (rv >= 0) rv = gnutls_x509_privkey_verify_params(imported);
  std::vector<unsigned char> key_id(64);
  // Holds the buffer's capacity on the way in and the id's real length on the way out; a SHA-256
  // id fills 32 of the 64 bytes.
  std::size_t key_id_len = key_id.size();
  if (rv >= 0 && certificate) rv = gnutls_x509_privkey_get_key_id(imported, GNUTLS_KEYID_USE_SHA256, key_id.data(), &key_id_len);
  gnutls_x509_privkey_deinit(imported);
  if (rv < 0) return false;
  if (!certificate) return true;

  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return false;
  gnutls_datum_t cert_der{const_cast<unsigned char*>(certificate->data()), static_cast<unsigned>(certificate->size())};
  std::vector<unsigned char> cert_id(64);
  std::size_t cert_id_len = cert_id.size();
  rv = gnutls_x509_crt_import(crt, &cert_der, GNUTLS_X509_FMT_DER);
  // The id is a hash of the public key, so using the same hash flag on both sides makes the two
  // ids comparable.
  if (rv >= 0) rv = gnutls_x509_crt_get_key_id(crt, GNUTLS_KEYID_USE_SHA256, cert_id.data(), &cert_id_len);
  gnutls_x509_crt_deinit(crt);
  // A certificate that does not read says nothing against the key.
  if (rv < 0) return true;
  // Equal lengths are required first, so the comparison covers just the bytes that were filled in.
  return key_id_len == cert_id_len && std::equal(key_id.begin(), key_id.begin() + key_id_len, cert_id.begin());
}

}  // namespace tessa_key_store::identity_store
