/*
 * Sends each operation to one of two databases by storage kind, with a single notifier for both.
 * Both write paths first run a check that can refuse the bytes, then meet in store_checked, which
 * stores and only then notifies, so a refused write leaves no trace. Removals go straight to the
 * database and bypass the notifier. Iteration and encoding of both kinds read the databases one
 * after the other, so they do not show a single moment if another thread is writing.
 */
#include "sorvik_runtime/sorvik_runtime_core/store/inner_store.h"

#include "sorvik_runtime/kv_db/write_check.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::store::inner_store {
namespace {
constexpr std::string_view kInnerStoreTarget = "sorvik_runtime_core::store::inner_store";
}

// The order of the array must follow StorageKind: Persistent is 0 and Temporary is 1, and db()
// indexes by that number alone.
Store::Store(kv_db::KvDb persistent, kv_db::KvDb temporary)
    : dbs_{std::optional<kv_db::KvDb>(std::move(persistent)), std::optional<kv_db::KvDb>(std::move(temporary))},
      notifier_(std::make_shared<observe::Notifier>()) {}

std::expected<std::shared_ptr<Store>, Error> Store::open(const std::filesystem::path& path) {
  auto db = kv_db::KvDb::open(path);
  // On failure no Store is made, so its destructor does not run and nothing is written to the path
  // from here.
  if (!db) return std::unexpected(std::move(db.error()));
  return with_persistent_db(std::move(*db));
}

std::shared_ptr<Store> Store::with_persistent_db(kv_db::KvDb persistent) {
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  return std::shared_ptr<Store>(new Store(std::move(persistent), kv_db::KvDb::in_memory()));
}

std::shared_ptr<Store> Store::in_memory() {
  return std::shared_ptr<Store>(new Store(kv_db::KvDb::in_memory(), kv_db::KvDb::in_memory()));
}

Store::~Store() {
  sorvik_utils::log::info(kInnerStoreTarget, "closing StateSync store");
  // Must run before the resets below, because db() dereferences the optional. A destructor has no
  // way to return the error, so it is only logged.
  if (auto synced = sync_persistent(); !synced) {
    sorvik_utils::log::error(kInnerStoreTarget, "failed to sync StateSync to disk: {}", synced.error().log_text());
  }
  // Left to themselves, members would go in reverse order, the notifier first; the resets close
  // the persistent database, then the temporary one, then release the notifier.
  dbs_[0].reset();
  dbs_[1].reset();
  notifier_.reset();
}

bool Store::contains_key(std::string_view keypath, StorageKind kind) const { return db(kind).contains_key(keypath); }

std::expected<std::string, Error> Store::raw_value_for_key(std::string_view keypath, StorageKind kind) const {
  return db(kind).raw_value_for_key(keypath);
}

std::expected<std::optional<std::string>, Error> Store::set_raw_value_for_key(std::string_view keypath,
                                                                              std::string_view bytes,
                                                                              StorageKind kind) {
  // One bad value would otherwise make every later flush of the database fail, or the file unreadable.
  if (auto checked = kv_db::write_check::check_raw(keypath, bytes); !checked) return std::unexpected(checked.error());
  return store_checked(keypath, bytes, kind);
}

std::expected<std::optional<std::string>, Error> Store::store_and_notify(std::string_view keypath,
                                                                         std::string_view bytes, StorageKind kind) {
  if (auto checked = kv_db::write_check::check_encoded(keypath, bytes); !checked) {
    return std::unexpected(checked.error());
  }
  return store_checked(keypath, bytes, kind);
}

std::optional<std::string> Store::store_checked(std::string_view keypath, std::string_view bytes, StorageKind kind) {
  auto previous = db(kind).set_raw_value_for_key(keypath, bytes);
  // Storing first means that an observer reading the store on this event no longer finds the
  // previous bytes. Two threads writing the same keypath may still notify in a different order
  // than they stored.
  notifier_->notify(observe::Event{std::string(keypath), std::string(bytes)});
  return previous;
}

std::expected<std::string, Error> Store::remove_key_raw(std::string_view keypath, StorageKind kind) {
  return db(kind).remove_key_raw(keypath);
}

void Store::remove_prefix(std::string_view prefix, StorageKind kind) { db(kind).remove_prefix(prefix); }

keypath::Iter Store::prefix_iter(std::string_view prefix, StorageKind kind) const {
  return keypath::Iter(db(kind).entries(), std::string(prefix));
}

keypath::Iter Store::iter_for_storage(StorageKind kind) const { return keypath::Iter(db(kind).entries()); }

keypath::Iter Store::iter() const {
  auto pairs = db(StorageKind::Persistent).entries();
  auto temporary = db(StorageKind::Temporary).entries();
  pairs.insert(pairs.end(), std::make_move_iterator(temporary.begin()), std::make_move_iterator(temporary.end()));
  return keypath::Iter(std::move(pairs));
}

std::expected<std::string, Error> Store::as_encoded(std::optional<StorageKind> kind, bool pretty) const {
  const auto format = pretty ? sorvik_utils::json::Format::Indented : sorvik_utils::json::Format::Compact;
  if (kind) return db(*kind).as_encoded(format);
  // iter() puts the temporary pairs last, and this order must stay for the temporary value to win
  // when a keypath is in both. The pairs also have to outlive the refs built from them.
  auto pairs = iter().collect();
  std::vector<kv_db::KvPairRef> refs;
  refs.reserve(pairs.size());
  for (const auto& p : pairs) refs.push_back(kv_db::KvPairRef{p.key, p.value});
  return kv_db::KvDb::encode_iter(refs, format);
}

observe::Observer Store::observe_prefix(std::string_view prefix) { return notifier_->register_observer(prefix); }

std::expected<void, Error> Store::sync_persistent() const { return db(StorageKind::Persistent).flush(); }

}  // namespace sorvik_runtime_core::store::inner_store
