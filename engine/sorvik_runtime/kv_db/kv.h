// KvDb: a thread-safe map from keypath (bytes, case-sensitive) to the JSON text of one value,
// optionally bound to a store file. A file database is loaded once when opened, lives in memory,
// and is rewritten whole on each flush and once more when it is destroyed.
//
// Threading: every operation may run on any thread. The map is split into shards, each behind
// its own writer-preferring reader-writer lock; a single-key operation locks only its key's shard,
// whole-database operations visit the shards one at a time and are not atomic across them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/kv_db/error.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/sync/rwlock.h"

namespace kv_db::kv {

using error::Error;

namespace detail {
struct GatherBuffers;
}

// An owned copy of one entry.
struct KvPair {
  std::string key;
  std::string value;
  friend bool operator==(const KvPair&, const KvPair&) = default;
};

// A view of one entry, valid only during the visit that produced it (its shard is read-locked
// for that long).
struct KvPairRef {
  std::string_view key;
  std::string_view value;
  KvPair to_owned() const { return KvPair{std::string(key), std::string(value)}; }
};

// The stored bytes of one entry, read in place: the entry's shard stays read-locked until the
// view is destroyed, so writers of that shard wait. Release it before writing the same database.
class ValueRef {
 public:
  ValueRef(std::shared_lock<sorvik_utils::sync::RwLock> lock, std::string_view bytes)
      : lock_(std::move(lock)), bytes_(bytes) {}
  std::string_view bytes() const { return bytes_; }

 private:
  std::shared_lock<sorvik_utils::sync::RwLock> lock_;
  std::string_view bytes_;
};

class KvDb {
 public:
  // Loads the file at `path`: a missing file gives an empty database (the file appears at the
  // first flush); an unreadable file is IoError; content that is not one JSON object (127 levels
  // of nesting at most, whitespace around it only) is DeserializationError carrying the content.
  // First removes the temporary files that writers killed mid-flush left beside it.
  static std::expected<KvDb, Error> open(const std::filesystem::path& path);
  // An empty database without a file; it is never written.
  static KvDb in_memory();

  KvDb(KvDb&&) noexcept;
  KvDb& operator=(KvDb&&) = delete;
  KvDb(const KvDb&) = delete;
  KvDb& operator=(const KvDb&) = delete;
  // Closes the database: logs "closing KvDb" and flushes (a failure is logged, not reported).
  ~KvDb();

  const std::optional<std::filesystem::path>& path() const { return path_; }

  bool contains_key(std::string_view keypath) const;
  // A read view of the stored bytes (see ValueRef), or InvalidKeypath.
  std::expected<ValueRef, Error> value_ref_for_key(std::string_view keypath) const;
  std::expected<std::string, Error> raw_value_for_key(std::string_view keypath) const;
  // Stores copies of both, replacing any entry; returns the previous bytes. Never fails.
  std::optional<std::string> set_raw_value_for_key(std::string_view keypath, std::string_view bytes);
  std::expected<std::string, Error> remove_key_raw(std::string_view keypath);
  // Removes every entry whose keypath begins with `prefix`, byte for byte (no regard to points).
  void remove_prefix(std::string_view prefix);
  // Copies of every entry, in no particular order.
  std::vector<KvPair> entries() const;
  std::size_t len() const;
  // Calls `visit` for every entry, shard by shard, each shard read-locked while it is visited.
  // `visit` must not write to this database.
  void for_each(const std::function<void(const KvPairRef&)>& visit) const;

  // Parses one JSON object from `buffer` (taken over); on failure the buffer becomes the error's
  // raw_data without a copy.
  static std::expected<json::Object, Error> json_map(std::string buffer);

  // The whole database as one JSON object: members in ascending byte order of their names at
  // every depth. DeserializationError for the first stored value that is not JSON.
  std::expected<std::string, Error> as_encoded(json::Format format) const;
  // The same for any sequence of entries; a keypath seen again replaces the earlier value.
  static std::expected<std::string, Error> encode_iter(std::span<const KvPairRef> pairs, json::Format format);

  // Writes the database to its file now (compact, atomically); an in-memory database succeeds
  // without writing.
  std::expected<void, Error> flush() const;

  // --- typed values ---

  // The compact stored form of `value`, in a buffer that starts with room for 128 bytes.
  template <typename T>
  static std::expected<std::string, error::SerializationError> encode(const T& value) {
    std::string out;
    out.reserve(128);
    if (auto failure = json::encode_into(out, value)) return std::unexpected(error::SerializationError{*failure});
    return out;
  }

  // Reads `bytes` whole as one T; DeserializationError with a copy of the bytes.
  template <typename T>
  static std::expected<T, error::DeserializationError> decode(std::string_view bytes) {
    auto v = json::decode_from<T>(bytes);
    if (!v) return std::unexpected(error::DeserializationError::make(std::move(v.error()), bytes));
    return std::move(*v);
  }

  // Typed read, decoding in place under the entry's read lock. InvalidKeypath when absent (also
  // for optional types); DeserializationError when the bytes do not read as T.
  template <typename T>
  std::expected<T, Error> value_for_key(std::string_view keypath) const {
    auto ref = value_ref_for_key(keypath);
    if (!ref) return std::unexpected(std::move(ref.error()));
    auto v = decode<T>(ref->bytes());
    if (!v) return std::unexpected(Error(std::move(v.error())));
    return std::move(*v);
  }

  // Typed removal: the entry is removed even when its bytes do not read as T.
  template <typename T>
  std::expected<T, Error> remove_key(std::string_view keypath) {
    auto removed = remove_key_raw(keypath);
    if (!removed) return std::unexpected(std::move(removed.error()));
    auto v = decode<T>(*removed);
    if (!v) return std::unexpected(Error(std::move(v.error())));
    return std::move(*v);
  }

 private:
  struct Shard;
  struct EncodeScratch;
  explicit KvDb(std::optional<std::filesystem::path> path);
  // A keypath with its hash, computed once per operation for both the shard and its map.
  struct HashedKey {
    std::string_view key;
    std::size_t hash;
  };
  static HashedKey hashed(std::string_view keypath);
  Shard& shard_for(std::string_view keypath) const;
  Shard& shard_for(const HashedKey& key) const;

  std::optional<std::filesystem::path> path_;
  std::uint64_t seed_ = 0;
  std::size_t shard_count_ = 0;
  std::unique_ptr<Shard[]> shards_;
  std::unique_ptr<EncodeScratch> scratch_;
};

}  // namespace kv_db::kv

namespace kv_db {
using kv::KvDb;
using kv::KvPair;
using kv::KvPairRef;
}  // namespace kv_db
