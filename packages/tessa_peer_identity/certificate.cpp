/*
 * Makes a new P-256 key and a certificate signed with that same key, then serialises both as DER
 * and PEM. The public point is exported first because the serial number is derived from it. The
 * certificate's fields are then filled in, and signing comes after them because the signature
 * covers them. The first GnuTLS call that fails ends the work with an error naming its step, and
 * the owning handles free whatever exists by then.
 */
#include "tessa_peer_identity/certificate.h"

#include "sorvik_utils/log.h"
#include "tessa_peer_identity/internal/gnutls.h"

#include <chrono>

namespace tessa_peer_identity {
namespace {

constexpr std::string_view kTarget = "tessa_peer_identity";

using namespace internal;

std::unexpected<CertGenError> fail(std::string_view step, int rc) {
  return std::unexpected(CertGenError{std::string(step) + ": " + error_text(rc)});
}

std::int64_t utc_seconds(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Counts from 1970-01-01 UTC: 1975-01-01 is 1826 days later, so 157766400 seconds.
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch() / seconds{1};
}

// Right-aligns a big-endian coordinate into a 32-byte field of the uncompressed point.
void put_coordinate(std::vector<std::uint8_t>& point, const OwnedDatum& coord) {
  // An exported coordinate may be short or carry an extra leading zero byte. 31 bytes get one zero
  // in front, and 33 bytes lose the first, so each coordinate takes exactly 32.
  auto bytes = coord.bytes();
  if (bytes.size() < 32) point.insert(point.end(), 32 - bytes.size(), 0);
  point.insert(point.end(), bytes.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 32)), bytes.end());
}

}  // namespace

std::expected<CertifiedKey, CertGenError> generate_certificate_and_key(const PeerId& peer_id, std::string name) {
  const std::string alt_name = peer_id.to_string();
  sorvik_utils::log::trace(kTarget, "Creating certificate with subject alt names: [\"{}\"] and distinguished name: CN={}", alt_name, name);

  gnutls_x509_privkey_t raw_key = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) return fail("key init", rc);
  // Takes ownership at once, so the returns below free the key; raw_key stays usable as a borrowed
  // pointer.
  X509Key key(raw_key);
  if (int rc = gnutls_x509_privkey_generate(raw_key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0); rc < 0)
    return fail("key generation", rc);

  // Serial from the public point, so a certificate's serial is tied to its key.
  std::vector<std::uint8_t> point{0x04};
  {
    gnutls_ecc_curve_t curve{};
    OwnedDatum x, y, k;
    if (int rc = gnutls_x509_privkey_export_ecc_raw(raw_key, &curve, x.out(), y.out(), k.out()); rc < 0)
      return fail("public point export", rc);
    // x must come before y: the hashed buffer is 0x04, x, y, 65 bytes in all, and any other layout
    // would change the serial.
    put_coordinate(point, x);
    put_coordinate(point, y);
  }
  const auto digest = sha256(point);
  std::array<std::uint8_t, 20> serial{};
  std::copy_n(digest.begin(), serial.size(), serial.begin());
  // DER integers are signed, so a set top bit would make the serial negative or need a 21st byte.
  serial[0] &= 0x7f;

  gnutls_x509_crt_t raw_crt = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return fail("certificate init", rc);
  Crt crt(raw_crt);
  if (int rc = gnutls_x509_crt_set_version(raw_crt, 3); rc < 0) return fail("version", rc);
  if (int rc = gnutls_x509_crt_set_serial(raw_crt, serial.data(), serial.size()); rc < 0) return fail("serial", rc);
  if (int rc = gnutls_x509_crt_set_activation_time(raw_crt, static_cast<time_t>(utc_seconds(1975, 1, 1))); rc < 0) return fail("notBefore", rc);
  // This date does not fit in 32-bit seconds, so time_t must have 64 bits.
  if (int rc = gnutls_x509_crt_set_expiration_time(raw_crt, static_cast<time_t>(utc_seconds(4096, 1, 1))); rc < 0) return fail("notAfter", rc);
  if (int rc = gnutls_x509_crt_set_dn_by_oid(raw_crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), static_cast<unsigned>(name.size())); rc < 0)
    return fail("subject", rc);
  if (int rc = gnutls_x509_crt_set_subject_alt_name(raw_crt, GNUTLS_SAN_DNSNAME, alt_name.data(), static_cast<unsigned>(alt_name.size()), GNUTLS_FSAN_SET); rc < 0)
    return fail("subject alternative name", rc);
  if (int rc = gnutls_x509_crt_set_key(raw_crt, raw_key); rc < 0) return fail("public key", rc);
  // Passing the certificate as its own issuer copies its subject into the issuer field. Any field
  // set after this call would not be covered by the signature.
  if (int rc = gnutls_x509_crt_sign2(raw_crt, raw_crt, raw_key, GNUTLS_DIG_SHA256, 0); rc < 0) return fail("signature", rc);

  CertifiedKey out;
  {
    OwnedDatum der, pem;
    if (int rc = gnutls_x509_crt_export2(raw_crt, GNUTLS_X509_FMT_DER, der.out()); rc < 0) return fail("certificate export", rc);
    if (int rc = gnutls_x509_crt_export2(raw_crt, GNUTLS_X509_FMT_PEM, pem.out()); rc < 0) return fail("certificate export", rc);
    out.certificate = GeneratedCertificate{der.to_vector(), pem.text()};
  }
  {
    OwnedDatum der, pem;
    // A null password with GNUTLS_PKCS_PLAIN leaves the key unencrypted, so the DER is as secret
    // as the PEM.
    if (int rc = gnutls_x509_privkey_export2_pkcs8(raw_key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, der.out()); rc < 0)
      return fail("key export", rc);
    if (int rc = gnutls_x509_privkey_export2_pkcs8(raw_key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, pem.out()); rc < 0)
      return fail("key export", rc);
    out.key_pair = GeneratedKeyPair{der.to_vector(), pem.text()};
  }
  return out;
}

}  // namespace tessa_peer_identity
