/*
 * Turns certificates, a private key and a peer check into GnuTLS credentials, then builds the TLS
 * session of each QUIC connection from them. TlsCredentials::create loads the material and
 * registers the hooks; make_session attaches the credentials to a session and points it at a
 * TlsBinding. During the handshake GnuTLS calls the hooks with just the session, and they go
 * through its pointer to the ngtcp2 reference and from there to the binding. Refusals come back
 * through the binding's verdict, setup failures as Error::tls. The binding needs its credentials
 * before make_session runs, and must keep its address while the session lives.
 */
#include "tessa_sync_quic/internal/tls.h"

#include "sorvik_utils/log.h"
#include "tessa_peer_identity/certificate.h"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tessa_sync_quic::internal {
namespace {

constexpr std::string_view kTlsTarget = "tessa_sync_quic::tls";

// The crypto helper calls this whenever it needs the connection behind a session. It reads `conn`
// at that moment, so the owner may create the session first and fill in `conn` before the
// handshake starts.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<TlsBinding*>(ref->user_data)->conn; }

// Wraps DER bytes in PEM text under `label`. A failed encoding gives an empty string, not an
// error.
std::string pem_of(const char* label, std::span<const std::uint8_t> der) {
  gnutls_datum_t in{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  gnutls_datum_t out{};
  if (gnutls_pem_base64_encode2(label, &in, &out) != GNUTLS_E_SUCCESS) return {};
  std::string pem(reinterpret_cast<const char*>(out.data), out.size);
  // The input may be a private key, so GnuTLS's buffer is zeroed before it is freed. The returned
  // string is a second copy, which the caller has to wipe.
  gnutls_memset(out.data, 0, out.size);
  gnutls_free(out.data);
  return pem;
}

// Clearing a string just resets its length and leaves the bytes in memory, so they are overwritten
// first. gnutls_memset is used because an optimizer may drop a plain memset whose result is not
// read.
void wipe(std::string& secret) {
  if (!secret.empty()) gnutls_memset(secret.data(), 0, secret.size());
  secret.clear();
}

// Every peer-certificate decision goes through the owner's check; GnuTLS has already verified
// CertificateVerify with the certificate's key when this runs (TLS 1.3).
int verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* binding = static_cast<TlsBinding*>(ref->user_data);
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (certs == nullptr || count == 0) {
    binding->verdict.refusal = CertificateRefusal{"No certificate", 116};  // certificate_required
    return -1;
  }
  // The end-entity certificate comes first in the peer's list; further certificates are not looked
  // at.
  std::span<const std::uint8_t> der(certs[0].data, certs[0].size);
  if (auto refusal = binding->credentials->check()(der)) {
    // GnuTLS learns only that verification failed and ends the handshake; the reason has to be
    // stored in the verdict for the connection to find it.
    binding->verdict.refusal = std::move(refusal);
    return -1;
  }
  // `certs` points into memory that belongs to the session, so the accepted certificate is copied
  // out.
  binding->verdict.peer_certificate.assign(der.begin(), der.end());
  return 0;
}

// QUIC requires an application protocol (RFC 9001 8.1): a client that offers none is refused in
// the handshake with no_application_protocol, like one whose offers all miss.
int require_alpn(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  gnutls_datum_t selected{};
  // An empty selected name counts as no protocol. A server configured with an empty `alpn` list
  // selects nothing, so this hook then refuses every client.
  if (gnutls_alpn_get_selected_protocol(session, &selected) == GNUTLS_E_SUCCESS && selected.size > 0) return 0;
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  static_cast<TlsBinding*>(ref->user_data)->verdict.refusal = CertificateRefusal{"No application protocol", 120};
  return GNUTLS_E_NO_APPLICATION_PROTOCOL;
}

// GnuTLS names the subject of every CA it trusts in a certificate request (certificate_authorities,
// one DER distinguished name each); a trust entry whose subject is CN=<hint> is how a hint is sent.
// The entry decides nothing: `verify_peer` judges every peer certificate without a chain of trust.
std::expected<void, Error> add_root_hint(gnutls_certificate_credentials_t cred, std::span<const std::uint8_t> hint) {
  // The peer id is random and the generated key is dropped on return; only the certificate, for
  // its subject, goes into the credentials.
  auto named = tessa_peer_identity::generate_certificate_and_key(tessa_peer_identity::PeerId::new_random(),
                                                                 std::string(hint.begin(), hint.end()));
  if (!named) return std::unexpected(Error::tls(named.error().text));
  gnutls_datum_t der{named->certificate.der.data(), static_cast<unsigned>(named->certificate.der.size())};
  // On success the call returns the number of certificates added, 1 here, so only a negative value
  // is an error.
  if (int rv = gnutls_certificate_set_x509_trust_mem(cred, &der, GNUTLS_X509_FMT_DER); rv < 0) {
    return std::unexpected(Error::tls(gnutls_error_text(rv)));
  }
  return {};
}

// GnuTLS's default key log writes every session's secrets to the file named by SSLKEYLOGFILE.
int discard_secrets(gnutls_session_t, const char*, const gnutls_datum_t*) { return 0; }

// Only the exact value "1" turns the log on: "true", "01" or an empty value leave it off. The
// variable is read again for each session.
bool key_log_wanted() {
  const char* wanted = std::getenv("TESSA_QUIC_KEYLOG");
  return wanted != nullptr && std::string_view(wanted) == "1";
}

}  // namespace

std::string gnutls_error_text(int code) { return gnutls_strerror(code); }

std::expected<std::shared_ptr<TlsCredentials>, Error> TlsCredentials::create(Side side, const TlsIdentity& identity, CertificateCheck check,
                                                                             std::span<const std::vector<std::uint8_t>> root_hints) {
  if (identity.certificate_chain.empty()) return std::unexpected(Error::tls("no certificate"));
  gnutls_certificate_credentials_t cred = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&cred); rv != GNUTLS_E_SUCCESS) {
    return std::unexpected(Error::tls(gnutls_error_text(rv)));
  }
  std::string chain;
  for (const auto& der : identity.certificate_chain) chain += pem_of("CERTIFICATE", der);
  // The PEM label tells the parser which structure the DER holds, so it has to follow `key_kind`.
  // A Sec1 key, for example, becomes an "EC PRIVATE KEY" block.
  const char* label = identity.key_kind == TlsIdentity::KeyKind::Pkcs8  ? "PRIVATE KEY"
                      : identity.key_kind == TlsIdentity::KeyKind::Pkcs1 ? "RSA PRIVATE KEY"
                                                                          : "EC PRIVATE KEY";
  std::string key = pem_of(label, identity.key_der);
  gnutls_datum_t cert_datum{reinterpret_cast<unsigned char*>(chain.data()), static_cast<unsigned>(chain.size())};
  gnutls_datum_t key_datum{reinterpret_cast<unsigned char*>(key.data()), static_cast<unsigned>(key.size())};
  const int rv = gnutls_certificate_set_x509_key_mem2(cred, &cert_datum, &key_datum, GNUTLS_X509_FMT_PEM, nullptr, 0);
  if (rv < 0) {
    // No TlsCredentials owns `cred` yet, so this path wipes the key and frees the credentials by
    // hand.
    wipe(key);
    gnutls_certificate_free_credentials(cred);
    return std::unexpected(Error::tls(gnutls_error_text(rv)));
  }
  // From here the object owns `cred`, and its destructor releases it on each later error return.
  // The raw pointer stays usable below because `credentials` is still in scope.
  std::shared_ptr<TlsCredentials> credentials(new TlsCredentials(cred, std::move(check)));
  // Only a client needs its own copy of the identity for the retrieve callback. This must run
  // before the wipe below, since it parses the same PEM text.
  auto configured = side == Side::Client ? credentials->present_always(identity, key) : std::expected<void, Error>{};
  wipe(key);
  if (!configured) return std::unexpected(configured.error());
  for (const auto& hint : root_hints) {
    if (auto added = add_root_hint(cred, hint); !added) return std::unexpected(added.error());
  }
  gnutls_certificate_set_verify_function(cred, verify_peer);
  return credentials;
}

// GnuTLS's client picks a certificate whose issuer the server names, and sends none when no name
// fits. Ours are self-signed, so no hint can name their issuer: the certificate goes regardless,
// and the server decides by its pairing store alone.
std::expected<void, Error> TlsCredentials::present_always(const TlsIdentity& identity, std::string_view key_pem) {
  for (const auto& der : identity.certificate_chain) {
    gnutls_pcert_st pcert{};
    gnutls_datum_t datum{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
    if (int rv = gnutls_pcert_import_x509_raw(&pcert, &datum, GNUTLS_X509_FMT_DER, 0); rv < 0) {
      return std::unexpected(Error::tls(gnutls_error_text(rv)));
    }
    // A shallow copy: the vector element takes over what the import allocated, and the destructor
    // releases it once. If a later certificate fails, those already stored are released the same
    // way.
    own_chain_.push_back(pcert);
  }
  if (int rv = gnutls_privkey_init(&own_key_); rv < 0) return std::unexpected(Error::tls(gnutls_error_text(rv)));
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())), static_cast<unsigned>(key_pem.size())};
  if (int rv = gnutls_privkey_import_x509_raw(own_key_, &key, GNUTLS_X509_FMT_PEM, nullptr, 0); rv < 0) {
    return std::unexpected(Error::tls(gnutls_error_text(rv)));
  }
  // Registered last, so the callback can't be installed with a half-loaded chain or key.
  gnutls_certificate_set_retrieve_function2(cred_, present_own_certificate);
  return {};
}

// Lends GnuTLS pointers into the credentials instead of copies. They stay valid because the
// binding holds a shared reference and the chain is not changed after create.
int TlsCredentials::present_own_certificate(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                                            gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  const TlsCredentials& self = *static_cast<TlsBinding*>(ref->user_data)->credentials;
  *chain = const_cast<gnutls_pcert_st*>(self.own_chain_.data());
  *length = static_cast<unsigned>(self.own_chain_.size());
  *key = self.own_key_;
  return 0;
}

TlsCredentials::~TlsCredentials() {
  gnutls_certificate_free_credentials(cred_);
  for (auto& pcert : own_chain_) gnutls_pcert_deinit(&pcert);
  // Stays null for a server, and for a client whose chain failed to import.
  if (own_key_ != nullptr) gnutls_privkey_deinit(own_key_);
}

std::expected<gnutls_session_t, Error> make_session(TlsBinding& binding, const SessionOptions& options) {
  gnutls_session_t session = nullptr;
  // QUIC does not use the EndOfEarlyData message (RFC 9001 8.3), so both sides turn it off. A
  // server also keeps GnuTLS from sending session tickets by itself after the handshake.
  const unsigned flags = (options.server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
  if (int rv = gnutls_init(&session, flags); rv != GNUTLS_E_SUCCESS) return std::unexpected(Error::tls(gnutls_error_text(rv)));
  if (!key_log_wanted()) gnutls_session_set_keylog_function(session, discard_secrets);
  // From gnutls_init until the final return nothing else owns the session, so every failure has to
  // release it here.
  const auto fail = [&](int rv) {
    gnutls_deinit(session);
    return std::unexpected(Error::tls(gnutls_error_text(rv)));
  };
  const int configured = options.server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                                        : ngtcp2_crypto_gnutls_configure_client_session(session);
  if (configured != 0) {
    gnutls_deinit(session);
    return std::unexpected(Error::tls("the QUIC crypto helper could not configure the session"));
  }
  if (int rv = gnutls_priority_set_direct(session, kPriority, nullptr); rv != GNUTLS_E_SUCCESS) return fail(rv);
  if (int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, binding.credentials->native()); rv != GNUTLS_E_SUCCESS) {
    return fail(rv);
  }
  // Without this a server would not ask for a client certificate; REQUIRE also fails the handshake
  // of a client that sends none.
  if (options.server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  std::vector<gnutls_datum_t> protocols;
  for (const auto& p : options.alpn) {
    protocols.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())), static_cast<unsigned>(p.size())});
  }
  if (!protocols.empty()) {
    // The server's order wins: with "a", "b" here and a client offering "b", "a", the choice is
    // "a". MANDATORY refuses offers that all miss, and require_alpn covers a client that offers
    // nothing.
    const unsigned alpn_flags = options.server ? GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE : 0;
    if (int rv = gnutls_alpn_set_protocols(session, protocols.data(), static_cast<unsigned>(protocols.size()), alpn_flags);
        rv != GNUTLS_E_SUCCESS) {
      return fail(rv);
    }
  }
  if (options.server) gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, require_alpn);
  if (!options.server && !options.server_name.empty()) {
    if (int rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, options.server_name.data(), options.server_name.size());
        rv != GNUTLS_E_SUCCESS) {
      return fail(rv);
    }
  }
  binding.conn_ref.get_conn = get_conn;
  binding.conn_ref.user_data = &binding;
  // The crypto helper expects the session pointer to be a conn_ref, so the hooks reach the binding
  // through `user_data` and not directly. Both pointers refer into `binding`, so moving it would
  // leave them dangling.
  gnutls_session_set_ptr(session, &binding.conn_ref);
  sorvik_utils::log::trace(kTlsTarget, "TLS session ready ({})", options.server ? "server" : "client");
  return session;
}

std::optional<std::vector<std::uint8_t>> negotiated_alpn(gnutls_session_t session) {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session, &selected) != GNUTLS_E_SUCCESS || selected.size == 0) return std::nullopt;
  // The selected name lies in session memory, so a copy is returned that outlives the session.
  return std::vector<std::uint8_t>(selected.data, selected.data + selected.size);
}

}  // namespace tessa_sync_quic::internal
