/*
 * Turns a peer's DER certificate into a record of its id, name, certificate hash and the time of
 * reading. The certificate step hashes the raw bytes, parses them, and takes the first subject
 * alternative name and the first common name. The record step then parses the alternative name as
 * a peer id and encodes the hash as Base64. A failure at either step returns an error, not a
 * partly filled result. Signature and validity dates play no part here.
 */
#include "tessa_peer_identity/peer_info.h"

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"
#include "tessa_peer_identity/base64.h"
#include "tessa_peer_identity/internal/gnutls.h"

#include <fmt/core.h>

#include <chrono>
#include <optional>

namespace tessa_peer_identity {
namespace {

constexpr std::string_view kPeerInfoTarget = "tessa_peer_identity";
constexpr const char* kSubjectAltNameOid = "2.5.29.17";

using namespace internal;

// The DER value of the subject's first commonName (tag, length, content), or nothing.
std::optional<std::vector<std::uint8_t>> first_common_name_der(gnutls_x509_crt_t crt) {
  size_t size = 0;
  // Called without a buffer to learn the size, so the short-buffer error is the expected answer.
  // Any other result, such as no common name, means there is nothing to read.
  int rc = gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 1, nullptr, &size);
  if (rc != GNUTLS_E_SHORT_MEMORY_BUFFER) return std::nullopt;
  std::vector<std::uint8_t> buf(size);
  // The flag 1 asks for the raw DER value, whose tag common_name_text needs to tell the string
  // type.
  rc = gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 1, buf.data(), &size);
  if (rc < 0) return std::nullopt;
  buf.resize(size);
  return buf;
}

// The content of a DER string value whose tag is one of the text types a name may use.
std::optional<std::string> common_name_text(std::span<const std::uint8_t> der) {
  if (der.size() < 2) return std::nullopt;
  const std::uint8_t tag = der[0];
  if (tag != 12 && tag != 19 && tag != 22 && tag != 18) return std::nullopt;  // UTF8, Printable, IA5, Numeric
  std::size_t length = der[1];
  std::size_t header = 2;
  // The high bit marks the long form, and the low seven bits count the length bytes that follow:
  // 0x81 0xc8 gives length 200 and header 3. A count of 0 is the indefinite form, which DER does
  // not allow; the limit of four keeps the length within 32 bits.
  if (length & 0x80) {
    const std::size_t count = length & 0x7f;
    if (count == 0 || count > 4 || der.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | der[2 + i];
    header += count;
  }
  // An exact match refuses both cut-off content and trailing bytes, and keeps the copy below
  // inside the input.
  if (der.size() != header + length) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(der.data() + header), length);
  // Applied whatever the tag says, so a returned name is valid UTF-8 even if it was declared as
  // another type.
  if (!sorvik_utils::utf8::is_valid(text)) return std::nullopt;
  return text;
}

void trace_names(gnutls_x509_crt_t crt) {
  // The names are fetched only for these log lines, so nothing is done when trace output is off.
  if (!sorvik_utils::log::enabled(sorvik_utils::log::Level::Trace)) return;
  OwnedDatum subject, issuer;
  gnutls_x509_crt_get_dn3(crt, subject.out(), 0);
  gnutls_x509_crt_get_issuer_dn3(crt, issuer.out(), 0);
  sorvik_utils::log::trace(kPeerInfoTarget, "X.509 Subject: {}", sorvik_utils::escaped_text::escaped(subject.text()));
  sorvik_utils::log::trace(kPeerInfoTarget, "X.509 Issuer: {}", sorvik_utils::escaped_text::escaped(issuer.text()));
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number if cast to
  // unsigned.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

std::expected<CertInfo, Error> CertInfo::from_data(std::span<const std::uint8_t> der) {
  CertInfo info;
  // The digest covers the bytes as received, so it does not depend on how GnuTLS would encode the
  // certificate again.
  info.digest = sha256(der);

  Crt crt;
  if (int rc = import_der_certificate(der, crt); rc < 0) {
    sorvik_utils::log::error(kPeerInfoTarget, "Error parsing certificate: {}", error_text(rc));
    return std::unexpected(Error::invalid_certificate());
  }
  trace_names(crt.get());

  OwnedDatum extension;
  unsigned int critical = 0;
  int rc = gnutls_x509_crt_get_extension_by_oid2(crt.get(), kSubjectAltNameOid, 0, extension.out(), &critical);
  // A certificate without this extension is refused without a log entry; one that cannot be read
  // is logged as well.
  if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return std::unexpected(Error::invalid_certificate());
  if (rc < 0) {
    sorvik_utils::log::error(kPeerInfoTarget, "Error parsing certificate: {}", error_text(rc));
    return std::unexpected(Error::invalid_certificate());
  }
  {
    OwnedDatum second;
    // Index 1 asks for a second occurrence, so success here is the error case: with two extensions
    // it would be unclear which one names the peer.
    if (gnutls_x509_crt_get_extension_by_oid2(crt.get(), kSubjectAltNameOid, 1, second.out(), &critical) >= 0) {
      sorvik_utils::log::error(kPeerInfoTarget, "Error parsing certificate: duplicate subject alternative name extension");
      return std::unexpected(Error::invalid_certificate());
    }
  }
  gnutls_subject_alt_names_t raw_sans = nullptr;
  if (rc = gnutls_subject_alt_names_init(&raw_sans); rc < 0) {
    sorvik_utils::log::error(kPeerInfoTarget, "Error parsing certificate: {}", error_text(rc));
    return std::unexpected(Error::invalid_certificate());
  }
  Sans sans(raw_sans);
  gnutls_datum_t ext_datum = borrow(extension.bytes());
  if (rc = gnutls_x509_ext_import_subject_alt_names(&ext_datum, raw_sans, 0); rc < 0) {
    // An empty SEQUENCE is a valid extension holding no names, not a malformed one.
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return std::unexpected(Error::invalid_certificate());
    sorvik_utils::log::error(kPeerInfoTarget, "Error parsing certificate: {}", error_text(rc));
    return std::unexpected(Error::invalid_certificate());
  }
  unsigned int san_type = 0;
  gnutls_datum_t san{nullptr, 0};
  // Only the first name is read. `san` points into memory owned by `sans`, so the text is copied
  // while that handle is alive.
  if (gnutls_subject_alt_names_get(raw_sans, 0, &san_type, &san, nullptr) < 0) return std::unexpected(Error::invalid_certificate());
  // A first name of another type, such as an IP address, leaves alt_name empty. This function can
  // still succeed, but PeerInfo::from_certificate then fails with InvalidPeerId, since no id form
  // has length 0.
  if (san_type == GNUTLS_SAN_DNSNAME) info.alt_name.assign(reinterpret_cast<const char*>(san.data), san.size);

  const auto cn_der = first_common_name_der(crt.get());
  if (!cn_der) return std::unexpected(Error::invalid_certificate());
  auto cn = common_name_text(*cn_der);
  if (!cn) return std::unexpected(Error::invalid_certificate());
  info.common_name = std::move(*cn);

  sorvik_utils::log::trace(kPeerInfoTarget, "Alt name: {}", sorvik_utils::escaped_text::escaped(info.alt_name));
  return info;
}

std::expected<PeerInfo, Error> PeerInfo::from_certificate(std::span<const std::uint8_t> der) {
  auto cert = CertInfo::from_data(der);
  if (!cert) return std::unexpected(cert.error());
  auto id = PeerId::from_str(cert->alt_name);
  if (!id) return std::unexpected(id.error());
  // The 32-byte digest becomes 44 characters ending in one '='. Storing the parsed id rather than
  // its text makes ids equal whichever accepted form the certificate used.
  return PeerInfo{*id, std::move(cert->common_name), base64::encode(cert->digest), now_seconds()};
}

std::string PeerInfo::debug_string() const {
  return fmt::format("PeerInfo {{ peer_id: {}, name: {}, hash: {}, last_seen: {} }}", peer_id.debug_string(), sorvik_utils::debug_text::quoted(name), sorvik_utils::debug_text::quoted(hash),
                     last_seen);
}

}  // namespace tessa_peer_identity
