// How the migration steps rewrite one value of the persistent database: read it in place (the
// stored bytes stay until a replacement has been decoded, converted and written over them), then
// store the new encoding under the same keypath. A value that does not decode is left exactly as
// it was; only its keypath and length are logged, never its bytes. Internal to the migrations.
#pragma once

#include <expected>
#include <string_view>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::migrations::persistent_value {

using kv_db::error::Error;
using sorvik_runtime_core::store::StateStore;
using sorvik_runtime_core::store::StorageKind;

// The value under `keypath` decoded as T; the stored bytes are not touched.
template <typename T>
std::expected<T, Error> read(const StateStore& store, std::string_view keypath) {
  return store.inner()->db(StorageKind::Persistent).value_for_key<T>(keypath);
}

// Encodes `value` and stores it under `keypath`, replacing the old bytes in one step. A value the
// writer or the store refuses (SerializationError) stores nothing, so the old bytes stay.
template <typename T>
std::expected<void, Error> write(const StateStore& store, std::string_view keypath, const T& value) {
  auto bytes = kv_db::KvDb::encode(value);
  if (!bytes) return std::unexpected(Error(std::move(bytes.error())));
  auto stored = store.inner()->store_and_notify(keypath, *bytes, StorageKind::Persistent);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

// After a failed read: when the value is there but does not decode, says that it was kept.
inline void log_if_kept(std::string_view target, std::string_view keypath, const Error& error) {
  if (const auto* d = error.deserialization()) {
    sorvik_utils::log::warn(target, "{} kept as stored ({} bytes): it does not decode as the current model", keypath,
                            d->raw_data.size());
  }
}

}  // namespace sorvik_runtime::store::migrations::persistent_value
