// `IdentityStore`: the interface of the store that keeps our own identity and the decisions about
// other peers; `TessaKeyStorage` implements it. Generic over the store's error type, which must
// have `to_string()` (its display text). Implementations are shared between threads and lock
// internally; every operation may be called from any thread.
#pragma once

#include "tessa_peer_identity/peer_id.h"
#include "tessa_peer_identity/peer_info.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessa_peer_identity {

// A recorded decision about a peer, and where it is kept.
enum class AuthorizationKind : std::uint8_t { Authorized = 0, TemporarilyAuthorized = 1, TemporarilyDenied = 2, Denied = 3 };
std::string_view authorization_kind_name(AuthorizationKind kind);

struct PeerAuthorizationInfo {
  PeerInfo peer;
  AuthorizationKind authorization;
  friend bool operator==(const PeerAuthorizationInfo&, const PeerAuthorizationInfo&) = default;
};

// A known peer presented another certificate: the stored hash and the presented one.
struct MismatchInfo {
  std::string known;
  std::string current;
  friend bool operator==(const MismatchInfo&, const MismatchInfo&) = default;
};

namespace validation {
struct NeedsApproval { PeerInfo presented; };  // no record of the peer
struct Approved { PeerInfo stored; };          // authorised, same certificate hash
struct Mismatched { MismatchInfo mismatch; };  // authorised, another certificate hash
struct Denied { PeerInfo presented; };         // denied for now or for good
}  // namespace validation
using CertificateValidation = std::variant<validation::NeedsApproval, validation::Approved, validation::Mismatched, validation::Denied>;

// A private key in DER form with its encoding. Secret: wiped when destroyed, never logged.
struct PrivateKeyDer {
  enum class Kind { Pkcs8, Pkcs1, Sec1 };
  Kind kind = Kind::Pkcs8;
  std::vector<std::uint8_t> der;

  PrivateKeyDer() = default;
  PrivateKeyDer(Kind k, std::vector<std::uint8_t> bytes) : kind(k), der(std::move(bytes)) {}
  PrivateKeyDer(const PrivateKeyDer&) = default;
  PrivateKeyDer(PrivateKeyDer&&) = default;
  PrivateKeyDer& operator=(const PrivateKeyDer&) = default;
  PrivateKeyDer& operator=(PrivateKeyDer&&) = default;
  ~PrivateKeyDer();
};

using CertificateDer = std::vector<std::uint8_t>;

template <typename E>
class IdentityStore {
 public:
  using Error = E;
  virtual ~IdentityStore() = default;

  virtual PeerId our_peer_id() const = 0;
  virtual std::expected<PeerInfo, E> our_peer_info() const = 0;
  // Records `peer` (a copy, keyed by its id and carrying its certificate hash) under `kind`.
  virtual std::expected<void, E> authorize_peer(const PeerInfo& peer, AuthorizationKind kind) = 0;
  virtual std::expected<PrivateKeyDer, E> our_private_key() const = 0;
  virtual std::expected<std::vector<CertificateDer>, E> our_certificates() const = 0;
  virtual std::expected<void, E> override_peer_name(std::optional<std::string> name) = 0;
  virtual std::expected<void, E> reset_our_identity(bool new_peer_id) = 0;
  virtual std::optional<PeerInfo> authorized_peer_info(const PeerId& peer_id) const = 0;
  virtual std::optional<std::string> overridden_peer_name() const = 0;
  virtual std::expected<void, E> reset_authorizations() = 0;
  virtual void remove_peer_authorization(const PeerId& peer_id, std::optional<AuthorizationKind> kind) = 0;
  virtual void reset_temp_authorizations() = 0;
  // The decision on a presented certificate; changes nothing.
  virtual std::expected<CertificateValidation, E> validate_peer_certificate(std::span<const std::uint8_t> der) const = 0;
  virtual std::vector<PeerAuthorizationInfo> peer_list() const = 0;
};

}  // namespace tessa_peer_identity
