// Owning handles for the GnuTLS objects this package uses, and small conversions. Internal:
// other packages never see GnuTLS types through tessa_peer_identity's headers.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509-ext.h>
#include <gnutls/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessa_peer_identity::internal {

struct CrtDeleter { void operator()(gnutls_x509_crt_int* p) const { gnutls_x509_crt_deinit(p); } };
struct X509KeyDeleter { void operator()(gnutls_x509_privkey_int* p) const { gnutls_x509_privkey_deinit(p); } };
struct PubkeyDeleter { void operator()(gnutls_pubkey_st* p) const { gnutls_pubkey_deinit(p); } };
struct PrivkeyDeleter { void operator()(gnutls_privkey_st* p) const { gnutls_privkey_deinit(p); } };
struct SansDeleter { void operator()(gnutls_subject_alt_names_st* p) const { gnutls_subject_alt_names_deinit(p); } };

using Crt = std::unique_ptr<gnutls_x509_crt_int, CrtDeleter>;
using X509Key = std::unique_ptr<gnutls_x509_privkey_int, X509KeyDeleter>;
using Pubkey = std::unique_ptr<gnutls_pubkey_st, PubkeyDeleter>;
using Privkey = std::unique_ptr<gnutls_privkey_st, PrivkeyDeleter>;
using Sans = std::unique_ptr<gnutls_subject_alt_names_st, SansDeleter>;

// A datum whose memory GnuTLS allocated; freed with gnutls_free.
class OwnedDatum {
 public:
  OwnedDatum() = default;
  ~OwnedDatum() { gnutls_free(datum_.data); }
  OwnedDatum(const OwnedDatum&) = delete;
  OwnedDatum& operator=(const OwnedDatum&) = delete;

  gnutls_datum_t* out() { return &datum_; }
  std::span<const std::uint8_t> bytes() const { return {datum_.data, datum_.size}; }
  std::string text() const { return std::string(reinterpret_cast<const char*>(datum_.data), datum_.size); }
  std::vector<std::uint8_t> to_vector() const { return {datum_.data, datum_.data + datum_.size}; }

 private:
  gnutls_datum_t datum_{nullptr, 0};
};

// A non-owning datum over caller memory (GnuTLS takes non-const pointers but does not write).
inline gnutls_datum_t borrow(std::span<const std::uint8_t> bytes) {
  return gnutls_datum_t{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

inline std::string error_text(int code) { return gnutls_strerror(code); }

// Parses DER bytes as an X.509 certificate; the GnuTLS error code on failure.
int import_der_certificate(std::span<const std::uint8_t> der, Crt& out);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace tessa_peer_identity::internal
