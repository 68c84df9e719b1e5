// The store proper behind every StateStore: the persistent database (backed by the store file
// when opened from a path) and the temporary one (memory only), indexed by StorageKind, and one
// Notifier for both. Shared by reference counting; made behind a shared_ptr. Every operation may
// run on any thread; the databases and the notifier lock for themselves, and no lock spans a
// write and its notification. The last holder to let go closes it, writing the persistent
// database a final time on that holder's thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath/iter.h"
#include "sorvik_runtime/sorvik_runtime_core/observe/notifier.h"

namespace sorvik_runtime_core::store::inner_store {

using kv_db::error::Error;

enum class StorageKind : std::uint8_t { Persistent = 0, Temporary = 1 };

class Store {
 public:
  // Opens the file database at `path` (a missing file: empty, nothing written).
  static std::expected<std::shared_ptr<Store>, Error> open(const std::filesystem::path& path);
  static std::shared_ptr<Store> with_persistent_db(kv_db::KvDb persistent);
  static std::shared_ptr<Store> in_memory();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The database of `kind`, for the typed reads (KvDb::value_for_key) and typed removals.
  const kv_db::KvDb& db(StorageKind kind) const { return *dbs_[index(kind)]; }
  kv_db::KvDb& db(StorageKind kind) { return *dbs_[index(kind)]; }

  bool contains_key(std::string_view keypath, StorageKind kind) const;
  std::expected<std::string, Error> raw_value_for_key(std::string_view keypath, StorageKind kind) const;
  // Stores `bytes` and sends one event to the matching observers, even when the bytes are
  // unchanged; returns the previous bytes. Bytes that are not one JSON value, or that the store
  // file could not hold (kv_db::write_check::check_raw), are refused: nothing is stored and
  // nothing is sent.
  std::expected<std::optional<std::string>, Error> set_raw_value_for_key(std::string_view keypath,
                                                                         std::string_view bytes, StorageKind kind);
  // Removals send no event.
  std::expected<std::string, Error> remove_key_raw(std::string_view keypath, StorageKind kind);
  void remove_prefix(std::string_view prefix, StorageKind kind);

  keypath::Iter prefix_iter(std::string_view prefix, StorageKind kind) const;
  keypath::Iter iter_for_storage(StorageKind kind) const;
  // Persistent pairs first, then temporary ones.
  keypath::Iter iter() const;
  // One JSON object of the given database, or of both (a keypath in both: the temporary value).
  std::expected<std::string, Error> as_encoded(std::optional<StorageKind> kind, bool pretty) const;

  observe::Observer observe_prefix(std::string_view prefix);
  // Writes the persistent database to its file now; an in-memory one succeeds without writing.
  std::expected<void, Error> sync_persistent() const;

  // Typed write: encodes `value`, stores and notifies; returns the previous value, decoded as T.
  // SerializationError (a non-finite float, text that is not UTF-8, a keypath that is not UTF-8,
  // nesting the file could not hold) stores and sends nothing. DeserializationError when the
  // previous bytes do not read as T: the new value is stored and notified all the same.
  template <typename T>
  std::expected<std::optional<T>, Error> set_value_for_key(std::string_view keypath, T value, StorageKind kind) {
    auto encoded = kv_db::KvDb::encode(value);
    if (!encoded) return std::unexpected(Error(std::move(encoded.error())));
    auto previous = store_and_notify(keypath, *encoded, kind);
    if (!previous) return std::unexpected(std::move(previous.error()));
    if (!*previous) return std::optional<T>{};
    auto decoded = kv_db::KvDb::decode<T>(**previous);
    if (!decoded) return std::unexpected(Error(std::move(decoded.error())));
    return std::optional<T>(std::move(*decoded));
  }

  // Stores bytes of one JSON value written by the store's own writer and notifies; returns the
  // previous bytes. What the store file could not hold is refused as SerializationError
  // (kv_db::write_check::check_encoded), storing and sending nothing.
  std::expected<std::optional<std::string>, Error> store_and_notify(std::string_view keypath, std::string_view bytes,
                                                                    StorageKind kind);

 private:
  std::optional<std::string> store_checked(std::string_view keypath, std::string_view bytes, StorageKind kind);
  explicit Store(kv_db::KvDb persistent, kv_db::KvDb temporary);
  static std::size_t index(StorageKind kind) { return static_cast<std::size_t>(kind); }

  std::array<std::optional<kv_db::KvDb>, 2> dbs_;  // optional only to close them in order
  std::shared_ptr<observe::Notifier> notifier_;
};

}  // namespace sorvik_runtime_core::store::inner_store

namespace sorvik_runtime_core::store {
using inner_store::StorageKind;
}
