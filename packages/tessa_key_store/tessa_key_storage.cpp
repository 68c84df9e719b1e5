/*
 * Keeps one application identity and its approved and denied peers, split between a JSON record on
 * disk and a private key in the keychain. open() loads the record or starts from defaults, setup()
 * makes what is missing of id, certificate and key, and save() then writes the record. The
 * keychain account is the current peer id, so a change of id also changes which key item later
 * calls reach. Peer decisions go into the record or into two in-memory maps that are not written
 * to disk, and validate_peer_certificate() weighs both. Write guards on the record must be
 * released before save(), which takes the read lock itself.
 */
#include "tessa_key_store/tessa_key_storage.h"


#include "platform/security/file_key_item_store.h"
#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/fs/abandoned.h"
#include "sorvik_utils/fs/aside.h"
#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_sysinfo/dirs.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessa_key_store {
namespace {

namespace log = sorvik_utils::log;
namespace fs = std::filesystem;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

constexpr std::string_view kTessaKeyStorageTarget = "tessa_key_store";

// Reads errno, so it has to be called straight after the failing system call, before anything else
// can change it.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The user's data folder (the application-support folder of the store's layout).
std::expected<std::string, Error> host_name() {
  char buf[256] = {};
  // One byte less than the zeroed buffer is offered, so the text ends in a NUL even if the name is
  // cut: at most 255 bytes are used.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::unexpected(Error::io(last_error(), "reading the host name"));
  std::string name(buf);
  if (!sorvik_utils::utf8::is_valid(name)) return std::unexpected(Error::cert_gen({"the host name is not valid UTF-8"}));
  return name;
}

// The file's whole content; an error code when it cannot be opened (`opened` false) or read.
struct FileRead {
  // Tells the two failures apart: with `opened` false the error is from open(), with `opened` true
  // it is from read() and `bytes` may hold only the first part of the file. Callers must check
  // both before using `bytes`.
  bool opened = false;
  std::error_code error;
  std::string bytes;
};
FileRead read_file(const fs::path& path) {
  FileRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = last_error();
    return out;
  }
  out.opened = true;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before it delivers data; that is not a failure, so the same
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = last_error();
      break;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Where a key item lives, for a log line: its file when the keychain keeps items as files.
std::string item_location(const platform::security::KeyItemStore& items, std::string_view service, std::string_view account) {
  // The store answers with a path only when it keeps the item as a file; otherwise service and
  // account identify it. The key itself is never part of this text.
  if (auto path = items.item_file(service, account)) return path->string();
  return fmt::format("keychain item {}/{}", service, account);
}

}  // namespace

// These names end up in the store's file name through path(), so changing one would make existing
// stores of that variant look absent.
std::string_view variant_debug_name(Variant variant) {
  switch (variant) {
    case Variant::None: return "None";
    case Variant::Server: return "Server";
    case Variant::Client: return "Client";
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return "None";
}

std::string Persistence::debug_string() const {
  if (!path) return "Temporary";
  return fmt::format("Path(\"{}\")", path->string());
}

// Only takes over its arguments. The store has no complete identity until setup() has succeeded,
// which is why open() and temporary() call it before handing the store out.
TessaKeyStorage::TessaKeyStorage(Persistence persistence, std::string identity_filename, TessaKeyData data,
                                 std::shared_ptr<platform::security::KeyItemStore> keychain)
    : persistence_(std::move(persistence)),
      identity_filename_(std::move(identity_filename)),
      keychain_(std::move(keychain)),
      data_(std::move(data)) {}

TessaKeyStorage::~TessaKeyStorage() {
  // A file-backed store leaves its key item in place, since the next open() needs it to go with
  // the saved certificate.
  if (persistence_.path) return;
  log::trace(kTessaKeyStorageTarget, "Temporary store dropping, deleting keyring item");
  // A destructor cannot return an error, so a failed cleanup is only logged. The members are still
  // alive in this body, so the peer id that names the item can still be read.
  if (auto deleted = delete_from_keyring(); !deleted) log::error(kTessaKeyStorageTarget, "Failed to cleanup keyring on drop: {}", deleted.error().to_string());
}

std::expected<fs::path, Error> TessaKeyStorage::path(std::string_view identity_filename, Variant variant) {
  auto dir = tessa_sysinfo::dirs::data_dir();
  // No system call failed here, so a fitting error code is made up for the Io error.
  if (!dir) return std::unexpected(Error::io(std::make_error_code(std::errc::no_such_file_or_directory), "Unable to get OS data directory"));
  // Variant::None gets a name without a suffix instead of "-None". For the identity
  // "TessaronDrennor", None gives TessaronDrennor/TessaPeerData.json and Server gives
  // TessaronDrennor/TessaPeerData-Server.json.
  const std::string file = variant == Variant::None ? std::string("TessaPeerData.json")
                                                    : fmt::format("TessaPeerData-{}.json", variant_debug_name(variant));
  return *dir / "Tessaron" / std::string(identity_filename) / file;
}

// Answers false also when there is no data directory or the file's status cannot be read. True
// says only that something is at the path, not that it parses.
bool TessaKeyStorage::exists(std::string_view identity_filename, Variant variant) {
  auto p = path(identity_filename, variant);
  if (!p) return false;
  std::error_code ec;
  return fs::exists(*p, ec);
}

std::expected<std::shared_ptr<TessaKeyStorage>, Error> TessaKeyStorage::open(std::string identity_filename, Variant variant) {
  return open(std::move(identity_filename), variant, platform::security::default_key_item_store());
}

std::expected<std::shared_ptr<TessaKeyStorage>, Error> TessaKeyStorage::open(std::string identity_filename, Variant variant,
                                                                             std::shared_ptr<platform::security::KeyItemStore> keychain) {
  // Worked out first, because `identity_filename` is moved into the store further down.
  auto file = path(identity_filename, variant);
  if (!file) {
    log::error(kTessaKeyStorageTarget, "{}", file.error().to_string());
    return std::unexpected(file.error());
  }
  log::info(kTessaKeyStorageTarget, "Opening key store @ {}", file->string());
  sorvik_utils::fs::remove_abandoned_temp_files(*file);

  TessaKeyData data;
  struct stat st{};
  if (::stat(file->c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot be there either.
    // It counts as absent here, and creating the folders in save() then reports the problem.
    if (errno != ENOENT && errno != ENOTDIR) {
      // Not "absent": something we cannot see through; writing a new identity over it could
      // unpair every tablet.
      return std::unexpected(Error::io(last_error(), fmt::format("reading the metadata of {}", file->string()), *file));
    }
    log::trace(kTessaKeyStorageTarget, "Store does not exist yet, defaults used");
    data = TessaKeyData::new_default();
  } else {
    FileRead read = read_file(*file);
    // The file can vanish or refuse access between stat() and open(). That is returned as an error
    // instead of being treated as a new store.
    if (!read.opened) return std::unexpected(Error::io(read.error, fmt::format("opening {}", file->string()), *file));
    // A file that cannot be read (a folder in its place, a failing disk) says nothing about its
    // content: it is left as it is, never taken for damage and replaced by a new identity.
    if (read.error) return std::unexpected(Error::io(read.error, fmt::format("reading {}", file->string()), *file));
    std::expected<TessaKeyData, std::string> parsed = TessaKeyData::from_json(read.bytes);
    if (parsed) {
      data = std::move(*parsed);
    } else {
      log::error(kTessaKeyStorageTarget, "Failed to read file: {}, resetting to defaults", parsed.error());
      // Never overwritten: the new identity written in its place must not destroy what may still
      // be recovered by hand.
      auto aside = sorvik_utils::fs::move_aside(*file);
      // Two outcomes stop the opening: the move failed, or there was nothing to move. Going on
      // would let the save() below write over a file that is still in place.
      if (!aside || !*aside) {
        const Error error = Error::io(aside ? std::make_error_code(std::errc::no_such_file_or_directory) : aside.error(),
                                      fmt::format("moving {} aside", file->string()), *file);
        log::error(kTessaKeyStorageTarget, "Unable to move the unreadable key store aside: {}", error.to_string());
        return std::unexpected(error);
      }
      log::error(kTessaKeyStorageTarget, "Moved the unreadable key store aside to {}", (*aside)->string());
      data = TessaKeyData::new_default();
    }
  }

  // The constructor is private, so std::make_shared cannot reach it and the object is created with
  // new.
  std::shared_ptr<TessaKeyStorage> store(new TessaKeyStorage(Persistence{*file}, std::move(identity_filename), std::move(data), std::move(keychain)));
  // setup() must come before save(): it changes only memory and the keychain, and save() then puts
  // the resulting id and certificate on disk. If it fails, the store file is not written.
  if (auto ok = store->setup(false, false); !ok) {
    log::error(kTessaKeyStorageTarget, "Critical failure to generate cert & key: {}", ok.error().to_string());
    return std::unexpected(ok.error());
  }
  // Runs even when setup() had nothing to do, so a successful open() always rewrites the file in
  // the current format.
  if (auto ok = store->save(); !ok) {
    log::error(kTessaKeyStorageTarget, "Failed to save tessa key data: {}", ok.error().to_string());
    return std::unexpected(ok.error());
  }
  return store;
}

std::expected<std::shared_ptr<TessaKeyStorage>, Error> TessaKeyStorage::temporary(std::string identity_filename,
                                                                                  std::shared_ptr<platform::security::KeyItemStore> keychain) {
  std::shared_ptr<TessaKeyStorage> store(
      new TessaKeyStorage(Persistence{std::nullopt}, std::move(identity_filename), TessaKeyData::new_default(), std::move(keychain)));
  // When this fails, returning drops the last reference, and the destructor then tries to delete
  // whatever key item was already stored.
  if (auto ok = store->setup(false, false); !ok) {
    log::error(kTessaKeyStorageTarget, "Critical failure to generate cert & key: {}", ok.error().to_string());
    return std::unexpected(ok.error());
  }
  return store;
}

std::string TessaKeyStorage::debug_string() const { return "TessaKeyStorage(" + persistence_.debug_string() + ")"; }

// Service name shared by the key item and its set-aside copies, for example
// "TessaronDrennor-PrivateKey". The variant is not part of it; items are told apart by their
// account, the peer id.
std::string TessaKeyStorage::keychain_service() const { return identity_filename_ + "-PrivateKey"; }

std::expected<void, Error> TessaKeyStorage::save() const {
  if (!persistence_.path) {
    // Reported as success, so that methods ending in save(), such as authorize_peer(), work the
    // same on a temporary store.
    log::warn(kTessaKeyStorageTarget, "Unable to save key store, temporary in-memory store in use, should only be used for testing");
    return {};
  }
  const fs::path& file = *persistence_.path;
  std::error_code ec;
  // Folders that already exist are not an error; missing ones are created along the whole path.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(Error::io(ec, fmt::format("creating {}", file.parent_path().string()), file.parent_path()));
  log::trace(kTessaKeyStorageTarget, "Saving store to {}", file.string());
  // The read lock stays held while the file is written, so the file never lags a later change.
  auto data = data_.read();
  const auto text = data->to_file_json();
  if (!text) return std::unexpected(Error::serialization(text.error()));
  if (auto written = sorvik_utils::fs::write_atomically(file, *text, 0600); !written)
    return std::unexpected(Error::io(written.error(), fmt::format("writing {}", file.string()), file));
  return {};
}

// Looks up the key first, then decides. An unset peer id or `new_peer_id` gives a new id,
// certificate and key; a forced renewal, a missing certificate or a missing key gives a new
// certificate and key under the same id. For example, setup(true, false) on a complete store keeps
// the id, while setup(false, false) on it returns without changing anything.
std::expected<void, Error> TessaKeyStorage::setup(bool force_new_certificate, bool new_peer_id) {
  auto key = fetch_private_key_pem();
  if (!key) {
    // Only a missing item means there is no identity; any other keychain failure must stop
    // us, since a new identity would unpair every tablet.
    log::error(kTessaKeyStorageTarget, "Error fetching private key: {}", key.error().to_string());
    return std::unexpected(key.error());
  }
  bool have_key = key->has_value();
  if (have_key && !usable_key(**key)) {
    // Failing to keep the old key ends setup() here, before generate_identity() could replace the
    // item. After success the item is gone, so the rest runs as if no key had been found.
    if (auto aside = set_aside_unusable_key(**key); !aside) return std::unexpected(aside.error());
    have_key = false;
  }
  bool renew = new_peer_id;
  bool generate = false;
  {
    // The guard lives only in this block, because the steps below take the write lock on the same
    // record and call the keychain.
    auto data = data_.read();
    renew = renew || data->peer_id.is_nil();
    generate = renew || force_new_certificate || !data->our_certificate || !have_key;
  }
  if (!generate) return {};

  if (renew) {
    // The old item must go before the id changes: delete_from_keyring() looks it up by the current
    // peer id and could no longer find it afterwards. A failure is only logged, since the new key
    // is stored under another account and does not collide with it.
    if (have_key) {
      if (auto deleted = delete_from_keyring(); !deleted)
        log::error(kTessaKeyStorageTarget, "Failed to cleanup keyring on reset: {}", deleted.error().to_string());
    }
    const PeerId fresh = PeerId::new_random();
    data_.write()->peer_id = fresh;
    log::info(kTessaKeyStorageTarget, "PeerId reset, new ID: {}", fresh.to_string());
  }
  return generate_identity();
}

bool TessaKeyStorage::usable_key(const std::string& pem) const {
  auto key = identity_store::parse_private_key_pem(pem);
  if (!key) return false;
  std::optional<tessa_peer_identity::CertificateDer> certificate;
  // Copies the certificate text, so the read lock is released before any parsing starts.
  if (std::optional<std::string> certificate_pem = data_.read()->our_certificate) {
    certificate = identity_store::parse_certificate_pem(*certificate_pem);
  }
  // With no certificate, or one that does not parse, the key is judged without one. This lets
  // setup() keep a good key and still go on to make the missing certificate.
  return identity_store::is_usable_private_key(*key, certificate ? std::optional<std::span<const std::uint8_t>>(*certificate)
                                                                 : std::nullopt);
}

// Copies first and deletes second: if adding the copy fails, the original item is untouched, and
// if the delete fails, both exist. An error from either step makes setup() stop.
std::expected<void, Error> TessaKeyStorage::set_aside_unusable_key(const std::string& pem) const {
  namespace security = platform::security;
  const std::string service = keychain_service();
  const std::string account = our_peer_id().to_string();
  const std::string suffix = sorvik_utils::fs::corrupt_suffix();
  std::optional<std::string> aside;
  // The suffix stays the same for the whole loop and `attempt` varies the name, from 0 up to 99.
  // Only a name already taken leads to another try; another keychain error returns at once.
  for (int attempt = 0; attempt < 100 && !aside; ++attempt) {
    const std::string name = sorvik_utils::fs::corrupt_name(account, suffix, attempt);
    auto added = keychain_->add(security::ItemQuery{service, name, security::Synchronizable::No}, pem);
    if (added) {
      aside = name;
    } else if (added.error().kind != security::ItemError::Kind::DuplicateItem) {
      return std::unexpected(Error::keychain(keychain::KeychainError::platform(added.error().message)));
    }
  }
  if (!aside) return std::unexpected(Error::keychain(keychain::KeychainError::platform("no free name to keep the unusable key under")));
  if (auto deleted = delete_from_keyring(); !deleted) return std::unexpected(deleted.error());
  log::warn(kTessaKeyStorageTarget, "The private key in {} is not a usable key: moved it aside to {}, making a new identity",
            item_location(*keychain_, service, account), item_location(*keychain_, service, *aside));
  return {};
}

// Makes a certificate and key for the current peer id, so setup() has to settle the id before
// calling this. The certificate goes into the record in memory and the key into the keychain; the
// file is left to save().
std::expected<void, Error> TessaKeyStorage::generate_identity() {
  log::info(kTessaKeyStorageTarget, "Generating certificate & key");
  const PeerId id = our_peer_id();
  auto name = host_name();
  if (!name) return std::unexpected(name.error());
  auto generated = tessa_peer_identity::generate_certificate_and_key(id, std::move(*name));
  if (!generated) {
    log::error(kTessaKeyStorageTarget, "Error generating certificate, can't continue: {}", generated.error().text);
    return std::unexpected(Error::cert_gen(generated.error()));
  }
  data_.write()->our_certificate = generated->certificate.pem;
  // store_private_key_pem
  auto stored = keychain::imp::set_password(*keychain_, keychain_service(), id.to_string(), generated->key_pair.pkcs8_pem);
  if (!stored) {
    const Error error = Error::keychain(stored.error());
    log::error(kTessaKeyStorageTarget, "Failed to save via keyring: {}", error.to_string());
    return std::unexpected(error);
  }
  return {};
}

// Has three results that callers must keep apart: the text, an empty optional when there is no
// item, and an error when the keychain could not answer. Treating the last as the second would
// make setup() replace a key that may still exist.
std::expected<std::optional<std::string>, Error> TessaKeyStorage::fetch_private_key_pem() const {
  // fetch_from_keyring
  auto pem = keychain::imp::get_password(*keychain_, keychain_service(), our_peer_id().to_string());
  if (pem) return std::optional<std::string>(std::move(*pem));
  if (pem.error().kind == keychain::KeychainError::Kind::NoEntry) return std::optional<std::string>();
  // Named, so that whoever reads the failure knows which item to look at.
  auto failure = pem.error();
  // An error that already names its file needs no more; otherwise the item's location is put in
  // front of the message.
  if (!failure.file) failure.message = item_location(*keychain_, keychain_service(), our_peer_id().to_string()) + ": " + failure.message;
  log::error(kTessaKeyStorageTarget, "Error retrieving Private Key: {}", failure.to_string());
  return std::unexpected(Error::keychain(failure));
}

// Deletes the item of the current peer id. A missing item comes back as an error too, so setup()
// calls this only when it has found a key.
std::expected<void, Error> TessaKeyStorage::delete_from_keyring() const {
  auto deleted = keychain::imp::delete_credential(*keychain_, keychain_service(), our_peer_id().to_string());
  if (!deleted) return std::unexpected(Error::keychain(deleted.error()));
  return {};
}

namespace {

// The record without any private key, members sorted by name at every level.
std::expected<std::string, Error> export_record(const TessaKeyData& data) {
  namespace json = sorvik_utils::json;
  const auto compact = data.to_compact_json();
  if (!compact) return std::unexpected(Error::serialization(compact.error()));
  auto generic = json::decode_from<json::Value>(*compact);
  // Stays null both when the text did not parse and when it parsed to something other than an
  // object, so one check covers both.
  json::Object* members = generic ? std::get_if<json::Object>(&generic->data()) : nullptr;
  if (!members) return std::unexpected(Error::serialization("the record did not read back as a JSON object"));
  // Works on the parsed copy, so the record itself is unchanged. Only a member at the top level is
  // removed.
  members->erase("our_private_key");
  // A parsed value keeps its members sorted by name at every level, and is written so.
  auto sorted = json::encode(*generic);
  if (!sorted) return std::unexpected(Error::serialization(sorted.error()));
  return std::move(*sorted);
}

}  // namespace

// The read guard lasts until the whole expression is done, so the record cannot change while it is
// being encoded.
std::expected<std::string, Error> TessaKeyStorage::safe_export() const { return export_record(*data_.read()); }

std::expected<std::string, Error> TessaKeyStorage::export_file(std::string_view identity_filename, Variant variant) {
  auto file = path(identity_filename, variant);
  if (!file) return std::unexpected(file.error());
  FileRead read = read_file(*file);
  if (!read.opened || read.error) return std::unexpected(Error::io(read.error, fmt::format("reading {}", file->string())));
  auto data = TessaKeyData::from_json(read.bytes);
  // Unlike open(), a file that does not parse is only reported here and stays where it is.
  if (!data) return std::unexpected(Error::serialization(data.error()));
  return export_record(*data);
}

// Sets both under one write lock, so whoever holds the lock sees a matching pair. Later keychain
// calls look for the key under the imported id.
void TessaKeyStorage::import_id_and_cert(const PeerId& peer_id, std::string certificate_pem) {
  auto data = data_.write();
  data->peer_id = peer_id;
  data->our_certificate = std::move(certificate_pem);
}

// Returns a copy and releases the lock on return, which lets callers pass the id to the keychain
// without holding it.
PeerId TessaKeyStorage::our_peer_id() const { return data_.read()->peer_id; }

// Gives exactly one certificate on success. A missing certificate and one that does not parse both
// give the missing-data error.
std::expected<std::vector<tessa_peer_identity::CertificateDer>, Error> TessaKeyStorage::our_certificates() const {
  std::optional<std::string> pem = data_.read()->our_certificate;
  if (!pem) return std::unexpected(Error::missing_data());
  auto der = identity_store::parse_certificate_pem(*pem);
  if (!der) return std::unexpected(Error::missing_data());
  std::vector<tessa_peer_identity::CertificateDer> out;
  out.push_back(std::move(*der));
  return out;
}

// Asks the keychain on each call; the key is not cached in the store. Keychain failures pass
// through, while an absent item or unparsable text becomes the missing-data error.
std::expected<tessa_peer_identity::PrivateKeyDer, Error> TessaKeyStorage::our_private_key() const {
  auto pem = fetch_private_key_pem();
  if (!pem) return std::unexpected(pem.error());
  if (!pem->has_value()) return std::unexpected(Error::missing_data());
  auto key = identity_store::parse_private_key_pem(**pem);
  if (!key) return std::unexpected(Error::missing_data());
  return std::move(*key);
}

// Derives the peer info from our certificate rather than from the record's peer id. Only the name
// can differ from the certificate, when an override is set.
std::expected<PeerInfo, Error> TessaKeyStorage::our_peer_info() const {
  auto certificates = our_certificates();
  if (!certificates) return std::unexpected(certificates.error());
  if (certificates->empty()) return std::unexpected(Error::peer_identity(tessa_peer_identity::Error::invalid_certificate()));
  auto info = PeerInfo::from_certificate(certificates->front());
  if (!info) return std::unexpected(Error::peer_identity(info.error()));
  if (auto name = overridden_peer_name()) info->name = std::move(*name);
  return std::move(*info);
}

std::expected<void, Error> TessaKeyStorage::override_peer_name(std::optional<std::string> name) {
  // An empty optional removes the override, and the certificate's name is used again. The change
  // in memory stays even if the save() after it fails.
  data_.write()->our_name = std::move(name);
  return save();
}

std::optional<std::string> TessaKeyStorage::overridden_peer_name() const { return data_.read()->our_name; }

// Always makes a new certificate and key; the flag decides only whether the peer id changes as
// well. The result is in memory and the keychain until save() is called.
std::expected<void, Error> TessaKeyStorage::reset_our_identity(bool new_peer_id) { return setup(true, new_peer_id); }

// Files the peer under its id, replacing an earlier entry of the same kind. Each write guard ends
// with its own statement, so no lock is still held when save() takes the read lock.
std::expected<void, Error> TessaKeyStorage::authorize_peer(const PeerInfo& peer, AuthorizationKind kind) {
  switch (kind) {
    case AuthorizationKind::Authorized:
      log::info(kTessaKeyStorageTarget, "Storing peer as authorized");
      data_.write()->authorized_peers.insert_or_assign(peer.peer_id, peer);
      break;
    case AuthorizationKind::TemporarilyAuthorized:
      temp_authorized_peers_.write()->insert_or_assign(peer.peer_id, peer);
      break;
    case AuthorizationKind::TemporarilyDenied:
      log::info(kTessaKeyStorageTarget, "{} temporarily blocked until next launch", peer.peer_id.to_string());
      temp_denied_peers_.write()->insert_or_assign(peer.peer_id, peer);
      // The stored approval goes as well. Otherwise the peer would be approved again after a
      // restart, when the in-memory denial is gone.
      data_.write()->authorized_peers.erase(peer.peer_id);
      break;
    case AuthorizationKind::Denied:
      log::info(kTessaKeyStorageTarget, "{} forever blocked", peer.peer_id.to_string());
      data_.write()->denied_peers.insert_or_assign(peer.peer_id, peer);
      break;
  }
  return save();
}

// A temporary approval wins over a stored one. If a peer is stored with hash A and temporarily
// approved with hash B, the entry with B is returned, and validation then compares against B.
std::optional<PeerInfo> TessaKeyStorage::authorized_peer_info(const PeerId& peer_id) const {
  {
    // Released before the record is locked: holding it while taking the record's lock would
    // reverse the lock order and could deadlock with peer_list().
    auto temp = temp_authorized_peers_.read();
    if (auto it = temp->find(peer_id); it != temp->end()) return it->second;
  }
  auto data = data_.read();
  if (auto it = data->authorized_peers.find(peer_id); it != data->authorized_peers.end()) return it->second;
  return std::nullopt;
}

std::expected<void, Error> TessaKeyStorage::reset_authorizations() {
  {
    // This block ends the write lock before save() reads the same record.
    auto data = data_.write();
    data->authorized_peers.clear();
    data->denied_peers.clear();
  }
  temp_authorized_peers_.write()->clear();
  temp_denied_peers_.write()->clear();
  return save();
}

// With a kind given, only that list loses the peer; without one, the four lists all do. An id that
// is not listed is no error. Only memory changes: a stored entry leaves the file with the next
// save().
void TessaKeyStorage::remove_peer_authorization(const PeerId& peer_id, std::optional<AuthorizationKind> kind) {
  if (kind) {
    switch (*kind) {
      case AuthorizationKind::Authorized: data_.write()->authorized_peers.erase(peer_id); break;
      case AuthorizationKind::Denied: data_.write()->denied_peers.erase(peer_id); break;
      case AuthorizationKind::TemporarilyAuthorized: temp_authorized_peers_.write()->erase(peer_id); break;
      case AuthorizationKind::TemporarilyDenied: temp_denied_peers_.write()->erase(peer_id); break;
    }
    return;
  }
  log::trace(kTessaKeyStorageTarget, "Removing all denials or approvals for {}", peer_id.to_string());
  // Held to the end while the temporary maps are locked after it, in the agreed order. peer_list()
  // takes this lock first, so it sees the peer either before or after the whole removal.
  auto data = data_.write();
  data->authorized_peers.erase(peer_id);
  data->denied_peers.erase(peer_id);
  temp_authorized_peers_.write()->erase(peer_id);
  temp_denied_peers_.write()->erase(peer_id);
}

void TessaKeyStorage::reset_temp_authorizations() {
  log::info(kTessaKeyStorageTarget, "Clearing temporary peer authorizations");
  // Temporary denials are kept; reset_authorizations() clears those too.
  temp_authorized_peers_.write()->clear();
}

// Checks in a fixed order: temporary denial, stored denial, approval, then unknown. A denial
// therefore wins over any approval of the same peer id. Nothing is stored here; a peer that needs
// approval is recorded only by a later authorize_peer().
std::expected<tessa_peer_identity::CertificateValidation, Error> TessaKeyStorage::validate_peer_certificate(
    std::span<const std::uint8_t> der) const {
  namespace v = tessa_peer_identity::validation;
  auto presented = PeerInfo::from_certificate(der);
  if (!presented) return std::unexpected(Error::peer_identity(presented.error()));
  // Only the answer is kept, so the lock is already free when the log lines are written.
  const bool temporarily_denied = temp_denied_peers_.read()->contains(presented->peer_id);
  if (temporarily_denied) {
    // The name comes from the peer's own certificate and may hold any characters, so it is escaped
    // for the log.
    log::info(kTessaKeyStorageTarget, "Peer {} ({}) is temporarily denied", presented->peer_id.to_string(), sorvik_utils::escaped_text::escaped(presented->name));
    log::trace(kTessaKeyStorageTarget, "Denied peer info: {}", presented->debug_string());
    return v::Denied{std::move(*presented)};
  }
  const bool denied = data_.read()->denied_peers.contains(presented->peer_id);
  if (denied) {
    log::info(kTessaKeyStorageTarget, "Peer {} ({}) is denied access", presented->peer_id.to_string(), sorvik_utils::escaped_text::escaped(presented->name));
    log::trace(kTessaKeyStorageTarget, "Denied peer info: {}", presented->debug_string());
    return v::Denied{std::move(*presented)};
  }
  if (auto stored = authorized_peer_info(presented->peer_id)) {
    // The peer id alone is not enough: the certificate's hash has to match too. The stored info is
    // returned, not the presented one. Same id with another hash gives Mismatched, with the stored
    // hash first and the presented one second.
    if (stored->hash == presented->hash) return v::Approved{std::move(*stored)};
    log::warn(kTessaKeyStorageTarget, "Peer is authorized with a different hash, did they partially reset or MITM?");
    return v::Mismatched{tessa_peer_identity::MismatchInfo{stored->hash, presented->hash}};
  }
  return v::NeedsApproval{std::move(*presented)};
}

std::vector<tessa_peer_identity::PeerAuthorizationInfo> TessaKeyStorage::peer_list() const {
  std::vector<tessa_peer_identity::PeerAuthorizationInfo> rows;
  // The three guards are held together, in the order record, approvals, denials, so the rows show
  // one moment. A peer found in several maps gets one row for each.
  auto data = data_.read();
  auto temp_authorized = temp_authorized_peers_.read();
  auto temp_denied = temp_denied_peers_.read();
  for (const auto& [id, info] : data->authorized_peers) rows.push_back({info, AuthorizationKind::Authorized});
  for (const auto& [id, info] : data->denied_peers) rows.push_back({info, AuthorizationKind::Denied});
  for (const auto& [id, info] : *temp_authorized) rows.push_back({info, AuthorizationKind::TemporarilyAuthorized});
  for (const auto& [id, info] : *temp_denied) rows.push_back({info, AuthorizationKind::TemporarilyDenied});
  return rows;
}

}  // namespace tessa_key_store
