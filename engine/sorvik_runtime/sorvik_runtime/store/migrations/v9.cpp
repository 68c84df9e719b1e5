// The move of the pairing data (run by the schema step from 10 to 11): the Mac's own peer id
// and certificate and the paired and denied peers move from the state store into the key store of
// the running identity. The stored "connectivity.crypto" keys stay (none of them is a secret: the
// private key was never among them). Nothing read here is logged but keypaths, peer ids and lengths.
#include <algorithm>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
#include "sorvik_runtime/sorvik_runtime/store/migrations/persistent_value.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"
#include "tessa_identity/global_identity.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/json.h"

namespace sorvik_runtime::store::migrations::v9 {

namespace {

namespace log = sorvik_utils::log;
namespace value = persistent_value;
using tessa_key_store::TessaKeyStorage;
using tessa_key_store::Variant;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

constexpr std::string_view kV9Target = "sorvik_runtime::store::migrations::v9";
constexpr std::string_view kPeerId = "connectivity.crypto.peer_id";
constexpr std::string_view kCertificate = "connectivity.crypto.certificate";
// Plain text prefixes: no separator is required after them.
constexpr std::string_view kAuthorizedPeers = "connectivity.crypto.authorized_peers";
constexpr std::string_view kDeniedPeers = "connectivity.crypto.denied_peers";

// What one stored peer entry asks of the key store.
struct Authorize {
  PeerInfo peer;
};
struct Deny {
  PeerInfo peer;
};
struct Unreadable {
  std::string keypath;
  kv_db::error::Error error;
};
using PeerAction = std::variant<Authorize, Deny, Unreadable>;

Variant key_store_side(const tessa_identity::TessaIdentity& identity) {
  return identity.app_identity == tessa_identity::AppIdentity::VexaSecondary ? Variant::Client : Variant::Server;
}

struct OwnIdentity {
  PeerId peer_id;
  std::string certificate_pem;
};

// Our stored peer id and certificate, or the error and its causes joined by ": ".
std::expected<OwnIdentity, std::string> read_own_identity(const StateStore& store) {
  auto peer_id = value::read<PeerId>(store, kPeerId);
  if (!peer_id) {
    return std::unexpected("stored info for `connectivity.crypto.peer_id` couldn't be retrieved: " +
                           peer_id.error().log_text());
  }
  auto certificate = value::read<std::vector<std::uint8_t>>(store, kCertificate);
  if (!certificate) {
    return std::unexpected("stored info for `connectivity.crypto.certificate` couldn't be retrieved: " +
                           certificate.error().log_text());
  }
  std::string pem(certificate->begin(), certificate->end());
  if (!sorvik_utils::utf8::is_valid(pem)) {
    return std::unexpected(fmt::format("failed to get PEM string from stored certificate: {} bytes are not valid UTF-8",
                                       pem.size()));
  }
  return OwnIdentity{*peer_id, std::move(pem)};
}

// The entries under `prefix` at this moment, in keypath order, each turned into its action.
template <typename Make>
std::vector<PeerAction> peer_actions(const StateStore& store, std::string_view prefix, Make make) {
  std::vector<kv_db::KvPair> entries;
  auto it = store.inner()->prefix_iter(prefix, sorvik_runtime_core::store::StorageKind::Persistent);
  while (auto pair = it.next()) {
    if (pair->key.starts_with(prefix)) entries.push_back(std::move(*pair));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });

  std::vector<PeerAction> actions;
  actions.reserve(entries.size());
  for (auto& entry : entries) {
    auto peer = StateStore::decode<PeerInfo>(entry.value);
    if (peer) {
      actions.push_back(make(std::move(*peer)));
    } else {
      actions.push_back(Unreadable{std::move(entry.key), std::move(peer.error())});
    }
  }
  return actions;
}

void apply(TessaKeyStorage& keys, const PeerAction& action) {
  if (const auto* a = std::get_if<Authorize>(&action)) {
    if (auto ok = keys.authorize_peer(a->peer, AuthorizationKind::Authorized); !ok) {
      log::error(kV9Target, "failed to authorize {} in TessaKeyStorage: {}", a->peer.peer_id.to_string(),
                 ok.error().to_string());
    }
  } else if (const auto* d = std::get_if<Deny>(&action)) {
    if (auto ok = keys.authorize_peer(d->peer, AuthorizationKind::Denied); !ok) {
      log::error(kV9Target, "failed to add {} to the persistently denied peers in TessaKeyStorage: {}",
                 d->peer.peer_id.to_string(), ok.error().to_string());
    }
  } else {
    const auto& u = std::get<Unreadable>(action);
    log::error(kV9Target, "stored info for {} couldn't be retrieved: {}", u.keypath, u.error.log_text());
  }
}

}  // namespace

void migrate_crypto_to_tessa_key_storage(StateStore& store) {
  const tessa_identity::TessaIdentity identity = tessa_identity::global_identity();
  const Variant side = key_store_side(identity);
  log::info(kV9Target, "migrating crypto info for {} ({})", identity.filename(), tessa_key_store::variant_debug_name(side));

  auto keys = TessaKeyStorage::open(identity.filename(), side);
  if (!keys) {
    log::error(kV9Target, "failed to migrate authorized peers, the TessaKeyStorage couldn't be loaded: {}",
               keys.error().to_string());
    return;
  }

  // In memory only: the identity reaches the file with the first peer written below.
  if (auto own = read_own_identity(store)) {
    (*keys)->import_id_and_cert(own->peer_id, std::move(own->certificate_pem));
  } else {
    log::error(kV9Target, "failed to migrate own peer_id and certificate: {}", own.error());
  }

  // Both snapshots are taken before any entry is handed to the key store.
  const auto authorized = peer_actions(store, kAuthorizedPeers, [](PeerInfo p) -> PeerAction { return Authorize{std::move(p)}; });
  const auto denied = peer_actions(store, kDeniedPeers, [](PeerInfo p) -> PeerAction { return Deny{std::move(p)}; });
  for (const auto& action : authorized) apply(**keys, action);
  for (const auto& action : denied) apply(**keys, action);
}

}  // namespace sorvik_runtime::store::migrations::v9
