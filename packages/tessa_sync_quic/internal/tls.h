// GnuTLS for the QUIC connections: credentials (our certificate chain and key, and the hook that
// sends every peer-certificate decision to our own check) and the per-connection sessions wired to
// ngtcp2's crypto helper. TLS 1.3 only; the only signature scheme offered or accepted is
// ecdsa_secp256r1_sha256, so GnuTLS itself verifies CertificateVerify with that scheme, and the
// peer's certificate is then judged by the check alone (no chain of trust, no dates).
#pragma once

#include "tessa_sync_quic/error.h"
#include "tessa_sync_quic/internal/certificate_check.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessa_sync_quic::internal {

inline constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-SECP256R1:"
    "+GROUP-X25519:+GROUP-SECP384R1:-SIGN-ALL:+SIGN-ECDSA-SECP256R1-SHA256:%DISABLE_TLS13_COMPAT_MODE";

struct TlsIdentity {
  enum class KeyKind { Pkcs8, Pkcs1, Sec1 };
  std::vector<std::vector<std::uint8_t>> certificate_chain;  // DER, end entity first
  KeyKind key_kind = KeyKind::Pkcs8;
  std::vector<std::uint8_t> key_der;  // secret
};

class TlsCredentials {
 public:
  enum class Side { Server, Client };

  // TlsError when GnuTLS rejects the certificate or the key. A server's certificate request names
  // each of `root_hints` (a common name's text) as an acceptable certificate authority; a client
  // presents its certificate whatever authorities the server names.
  static std::expected<std::shared_ptr<TlsCredentials>, Error> create(Side side, const TlsIdentity& identity, CertificateCheck check,
                                                                      std::span<const std::vector<std::uint8_t>> root_hints = {});
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t native() const { return cred_; }
  const CertificateCheck& check() const { return check_; }

 private:
  TlsCredentials(gnutls_certificate_credentials_t cred, CertificateCheck check) : cred_(cred), check_(std::move(check)) {}
  std::expected<void, Error> present_always(const TlsIdentity& identity, std::string_view key_pem);
  static int present_own_certificate(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                                     gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key);

  gnutls_certificate_credentials_t cred_;
  CertificateCheck check_;
  // Client: our chain and key as the certificate callback hands them out.
  std::vector<gnutls_pcert_st> own_chain_;
  gnutls_privkey_t own_key_ = nullptr;
};

struct SessionOptions {
  bool server = true;
  std::vector<std::string> alpn;  // most preferred first
  std::string server_name;        // client: the name presented (SNI); empty: none
};

// The peer-certificate decision of one session, written by the verify hook.
struct SessionVerdict {
  std::optional<CertificateRefusal> refusal;
  std::vector<std::uint8_t> peer_certificate;  // DER of the accepted certificate
};

// What a session's hooks reach through its session pointer: ngtcp2's crypto helper reads the
// pointer as `conn_ref` (whose user_data is this binding), the verify hook writes `verdict`.
// Owned by the connection; outlives its session.
struct TlsBinding {
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_conn* conn = nullptr;
  std::shared_ptr<TlsCredentials> credentials;
  SessionVerdict verdict;
};

// Creates a session bound to `binding` (its conn_ref is set up here; `conn` is set by the owner).
// Its secrets reach GnuTLS's key log (the file named by SSLKEYLOGFILE) only when the environment
// variable TESSA_QUIC_KEYLOG is "1", for decrypting a capture by hand.
std::expected<gnutls_session_t, Error> make_session(TlsBinding& binding, const SessionOptions& options);

// The negotiated ALPN protocol bytes; none when no protocol was negotiated.
std::optional<std::vector<std::uint8_t>> negotiated_alpn(gnutls_session_t session);

std::string gnutls_error_text(int code);

}  // namespace tessa_sync_quic::internal
