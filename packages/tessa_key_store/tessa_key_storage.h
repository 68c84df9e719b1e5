// `TessaKeyStorage`: the pairing store of one application identity. It keeps our own identity
// (peer id and certificate in a JSON file, private key in a keychain item) and the authorised and
// denied peers, and decides on the certificates that connecting peers present.
//
// Shared by reference counting between threads (TLS verifier, handshake worker, C interface).
// Three reader-writer locks guard the record and the two in-memory maps; when more than one is
// held they are taken in the order data, temp_authorized, temp_denied. The keychain is never
// called under a lock.
#pragma once

#include "platform/security/key_item.h"
#include "sorvik_utils/sync/rwlock.h"
#include "tessa_key_store/error.h"
#include "tessa_key_store/tessa_key_data.h"
#include "tessa_peer_identity/identity_store.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessa_key_store {

// Which store of an application identity is meant; its debug text is part of the file name.
enum class Variant : std::uint8_t { None = 0, Server = 1, Client = 2 };
std::string_view variant_debug_name(Variant variant);

// Where the store lives: a file, or memory only (`Temporary`, which never writes its file).
struct Persistence {
  std::optional<std::filesystem::path> path;
  std::string debug_string() const;  // "Temporary" or "Path(\"...\")"
};

class TessaKeyStorage final : public tessa_peer_identity::IdentityStore<Error> {
 public:
  using PeerId = tessa_peer_identity::PeerId;
  using PeerInfo = tessa_peer_identity::PeerInfo;
  using AuthorizationKind = tessa_peer_identity::AuthorizationKind;

  // Opens (or creates) the file store of `identity_filename` (the identity's file-name stem, e.g.
  // "TessaronDrennor" or "TessaronDrennor-beta") and `variant`, completes our identity and saves.
  // A file that cannot be parsed is moved aside (never overwritten); a keychain failure other than
  // "no such item" is returned and no new identity is made.
  static std::expected<std::shared_ptr<TessaKeyStorage>, Error> open(std::string identity_filename, Variant variant,
                                                                     std::shared_ptr<platform::security::KeyItemStore> keychain);
  static std::expected<std::shared_ptr<TessaKeyStorage>, Error> open(std::string identity_filename, Variant variant);

  // A memory-only store with a new identity; its keychain item is deleted when it is released.
  static std::expected<std::shared_ptr<TessaKeyStorage>, Error> temporary(std::string identity_filename,
                                                                          std::shared_ptr<platform::security::KeyItemStore> keychain);

  // The store file: <data dir>/Tessaron/<identity_filename>/TessaPeerData[-<Variant>].json, the data
  // dir being $XDG_DATA_HOME or ~/.local/share. Fails only when no data dir is known.
  static std::expected<std::filesystem::path, Error> path(std::string_view identity_filename, Variant variant);
  static bool exists(std::string_view identity_filename, Variant variant);

  ~TessaKeyStorage() override;
  TessaKeyStorage(const TessaKeyStorage&) = delete;
  TessaKeyStorage& operator=(const TessaKeyStorage&) = delete;

  // Writes the record atomically (mode 0600); a temporary store only logs a warning.
  std::expected<void, Error> save() const;
  // Completes or renews our identity; never writes the file. A stored key that is text but no
  // usable key (cut short, a block of zeros, another identity's) is kept aside under a corrupt
  // name, and a new identity is made as if there were none.
  std::expected<void, Error> setup(bool force_new_certificate, bool new_peer_id);
  // Our key's PEM text, none when the keychain has no item. Secret: never log it.
  std::expected<std::optional<std::string>, Error> fetch_private_key_pem() const;
  std::expected<void, Error> delete_from_keyring() const;
  // The record as compact JSON with members sorted by name, for a diagnostics report.
  std::expected<std::string, Error> safe_export() const;
  // The same bytes for the store file of (identity_filename, variant), read as it is on disk:
  // nothing is created, completed or saved and the keychain is not asked, so a report never changes
  // the user's pairings.
  static std::expected<std::string, Error> export_file(std::string_view identity_filename, Variant variant);
  // Replaces our peer id and certificate in memory only (neither saved nor in the keychain).
  void import_id_and_cert(const PeerId& peer_id, std::string certificate_pem);

  const Persistence& persistence() const { return persistence_; }
  std::string debug_string() const;  // "TessaKeyStorage(<persistence>)"

  // IdentityStore
  PeerId our_peer_id() const override;
  std::expected<PeerInfo, Error> our_peer_info() const override;
  std::expected<void, Error> authorize_peer(const PeerInfo& peer, AuthorizationKind kind) override;
  std::expected<tessa_peer_identity::PrivateKeyDer, Error> our_private_key() const override;
  std::expected<std::vector<tessa_peer_identity::CertificateDer>, Error> our_certificates() const override;
  std::expected<void, Error> override_peer_name(std::optional<std::string> name) override;
  std::expected<void, Error> reset_our_identity(bool new_peer_id) override;
  std::optional<PeerInfo> authorized_peer_info(const PeerId& peer_id) const override;
  std::optional<std::string> overridden_peer_name() const override;
  std::expected<void, Error> reset_authorizations() override;
  void remove_peer_authorization(const PeerId& peer_id, std::optional<AuthorizationKind> kind) override;
  void reset_temp_authorizations() override;
  std::expected<tessa_peer_identity::CertificateValidation, Error> validate_peer_certificate(
      std::span<const std::uint8_t> der) const override;
  std::vector<tessa_peer_identity::PeerAuthorizationInfo> peer_list() const override;

 private:
  TessaKeyStorage(Persistence persistence, std::string identity_filename, TessaKeyData data,
                  std::shared_ptr<platform::security::KeyItemStore> keychain);

  std::string keychain_service() const;
  std::expected<void, Error> generate_identity();
  // Whether our key's PEM text holds a key TLS can use with our certificate.
  bool usable_key(const std::string& pem) const;
  // Keeps an unusable key under "<peer id>.corrupt-<time>" and deletes our item; one Warn line.
  std::expected<void, Error> set_aside_unusable_key(const std::string& pem) const;

  Persistence persistence_;
  std::string identity_filename_;
  std::shared_ptr<platform::security::KeyItemStore> keychain_;
  sorvik_utils::sync::RwLocked<TessaKeyData> data_;
  sorvik_utils::sync::RwLocked<PeerMap> temp_authorized_peers_;
  sorvik_utils::sync::RwLocked<PeerMap> temp_denied_peers_;
};

}  // namespace tessa_key_store
