/*
 * Opens client connections and decides whether the server's certificate is accepted. connect
 * checks its options, builds credentials that carry the certificate check, binds an endpoint of
 * its own and waits for the handshake. During the handshake the check runs the caller's validation
 * and tells a ServerApprover the outcome. An approval saves the server's name in the shared
 * lookup, where the next connect to that address finds it.
 */
#include "tessa_sync_quic/client/client_manager.h"

#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"
#include "tessa_peer_identity/verifiers.h"
#include "tessa_sync_quic/client/server_approver.h"
#include "tessa_sync_quic/internal/connection_core.h"
#include "tessa_sync_quic/internal/endpoint.h"
#include "tessa_sync_quic/internal/tls.h"

#include <variant>

namespace tessa_sync_quic::client {
namespace {

constexpr std::string_view kTarget = "tessa_sync_quic::client";
namespace validation = tessa_peer_identity::validation;
using tessa_peer_identity::verifiers::kNotApproved;
using tessa_peer_identity::verifiers::kPendingApproval;

// Both kinds of refusal carry the same code, so only the text tells a pending approval from a
// final no.
internal::CertificateRefusal refusal(std::string_view text) { return internal::CertificateRefusal{std::string(text), 40}; }

// The same decisions as the server's client-certificate verifier, for the server's certificate.
internal::CertificateCheck server_check(ServerValidation validate, ServerApprover approver) {
  // The function owns the validation and the approver, so it does not depend on the caller's
  // options staying alive. No value means the certificate is accepted; a refusal carries the text
  // to report.
  return [validate = std::move(validate), approver = std::move(approver)](
             std::span<const std::uint8_t> der) mutable -> std::optional<internal::CertificateRefusal> {
    sorvik_utils::log::info(kTarget, "Verifying server cert...");
    auto decision = validate(der);
    // A validation that fails counts as a refusal; its error text goes only to the log.
    if (!decision) {
      sorvik_utils::log::error(kTarget, "Error validating server cert: {}", decision.error());
      return refusal(kNotApproved);
    }
    if (auto* approved = std::get_if<validation::Approved>(&*decision)) {
      // The approver gets the stored record and not the presented one, so the name saved for this
      // address is the stored name.
      approver.approved(approved->stored);
      return std::nullopt;
    }
    if (auto* needs = std::get_if<validation::NeedsApproval>(&*decision)) {
      // The span only borrows the certificate, so the approver is given its own copy of the bytes.
      approver.needs_approval(needs->presented, std::vector<std::uint8_t>(der.begin(), der.end()));
      return refusal(kPendingApproval);
    }
    if (auto* mismatched = std::get_if<validation::Mismatched>(&*decision)) {
      sorvik_utils::log::error(kTarget, "{} != {} for known server hash", mismatched->mismatch.known, mismatched->mismatch.current);
      approver.mismatched(mismatched->mismatch);
      return refusal(kNotApproved);
    }
    // Only Denied is left after the branches above; a further alternative in the decision would
    // make std::get throw here.
    sorvik_utils::log::warn(kTarget, "Server {} is not approved", std::get<validation::Denied>(*decision).presented.peer_id.to_string());
    return refusal(kNotApproved);
  };
}

internal::TlsIdentity tls_identity(const ClientIdentity& identity) {
  internal::TlsIdentity out;
  out.certificate_chain = identity.certificate_chain;
  // The kind must travel with the key bytes, since the same DER field serves all three encodings.
  switch (identity.private_key.kind) {
    case tessa_peer_identity::PrivateKeyDer::Kind::Pkcs8: out.key_kind = internal::TlsIdentity::KeyKind::Pkcs8; break;
    case tessa_peer_identity::PrivateKeyDer::Kind::Pkcs1: out.key_kind = internal::TlsIdentity::KeyKind::Pkcs1; break;
    case tessa_peer_identity::PrivateKeyDer::Kind::Sec1: out.key_kind = internal::TlsIdentity::KeyKind::Sec1; break;
  }
  out.key_der = identity.private_key.der;
  return out;
}

}  // namespace

ServerValidation pinned_server(tessa_peer_identity::PeerInfo expected) {
  return [expected = std::move(expected)](std::span<const std::uint8_t> der) -> std::expected<tessa_peer_identity::CertificateValidation, std::string> {
    auto presented = tessa_peer_identity::PeerInfo::from_certificate(der);
    if (!presented) return std::unexpected(presented.error().to_string());
    // The peer id is compared first. Another id is an unknown server and needs approval; the same
    // id with another hash is a known server whose certificate changed, which is a mismatch.
    if (presented->peer_id != expected.peer_id) return validation::NeedsApproval{*presented};
    if (presented->hash != expected.hash) return validation::Mismatched{tessa_peer_identity::MismatchInfo{expected.hash, presented->hash}};
    return validation::Approved{expected};
  };
}

std::expected<QuicClientManager, Error> QuicClientManager::create() { return QuicClientManager(); }

std::expected<QuicConnection, Error> QuicClientConnector::connect(const ConnectOptions& options) const {
  const auto* server = options.server.ipv4();
  if (server == nullptr) return std::unexpected(Error::connect("only IPv4 servers can be reached"));
  // Calling an empty std::function throws, so a missing validation is turned into an error before
  // any handshake starts.
  if (!options.validation) return std::unexpected(Error::connect("no check of the server's certificate was given"));
  auto ip = IpAddr::parse(options.server.ip_text());
  if (!ip) return std::unexpected(Error::connect("invalid server address " + options.server.to_string()));
  // Before any approval for this address the name is just the address as text.
  const std::string server_name = name_lookup_->name_for_ip(*ip);
  sorvik_utils::log::debug(kTarget, "quic_connect socket={} name_lookup={}", options.server.to_string(),
                           sorvik_utils::escaped_text::escaped(server_name));

  // The approver gets the same address that the name was looked up with, so a name saved now is
  // found by the next connect.
  auto credentials = internal::TlsCredentials::create(internal::TlsCredentials::Side::Client, tls_identity(options.identity),
                                                      server_check(options.validation, ServerApprover(name_lookup_, *ip)));
  if (!credentials) return std::unexpected(credentials.error());
  // The zeroed address and port mean the IPv4 wildcard and a port picked by the system.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  auto endpoint = internal::Endpoint::bind(any, std::nullopt, internal::TransportSettings{});
  if (!endpoint) return std::unexpected(endpoint.error());
  internal::SessionOptions tls{false, options.protocols, server_name};
  auto core = (*endpoint)->connect(*server, *credentials, tls);
  if (!core) return std::unexpected(core.error());
  // The container exists before the wait, so on a failed handshake its destructor closes the
  // connection and shuts the endpoint down.
  auto container = std::make_shared<QuicConnectionContainer>(*core, *endpoint);
  // The time limit counts from here, not from the start of connect.
  if (auto established = (*core)->wait_established(internal::Clock::now() + options.timeout); !established) {
    return std::unexpected(Error::connection(established.error()));
  }
  // The protocol is read only now because the handshake settles it.
  return QuicConnection(container, SocketAddress::from((*endpoint)->local_addr()), tessa_sysinfo::network::AdapterType::Unknown,
                        (*core)->alpn());
}

}  // namespace tessa_sync_quic::client
