// StateStore: the handle of one opened store: the shared inner store, the path of its file (none
// in memory) and the link to the background flusher, released in that order, so a store's final
// write comes before the flusher that served it stops. Moved to its owner; share() makes a second
// handle of the same store.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime_core/store/inner_store.h"

namespace sorvik_runtime_core::store {

namespace flusher {
class Flusher;
}

using kv_db::error::Error;

class StateStore {
 public:
  // Opens the store file at `path` (a missing file: an empty store, nothing written).
  static std::expected<StateStore, Error> open(const std::filesystem::path& path);
  static StateStore in_memory();
  // Deletes any file at `path`, opens an empty store there and fills its persistent database
  // with `map`, in ascending keypath order; the file is written by the first flush, not here.
  static std::expected<StateStore, Error> rebuild_from_backup(const std::filesystem::path& path,
                                                              sorvik_utils::json::Object map);

  StateStore(StateStore&&) noexcept = default;
  StateStore& operator=(StateStore&& other) noexcept;
  // A copy is another handle of the same store, as share() gives.
  StateStore(const StateStore& other) : store_(other.store_), path_(other.path_), flusher_(other.flusher_) {}
  StateStore& operator=(const StateStore& other) {
    if (this != &other) *this = other.share();
    return *this;
  }
  ~StateStore();

  // Another handle of the same store: the same inner store, path and flusher link. Each node of a
  // state tree holds one.
  StateStore share() const {
    StateStore other(store_, path_);
    other.flusher_ = flusher_;
    return other;
  }

  // Writes the persistent database now, on the calling thread, without the flusher thread.
  std::expected<void, Error> force_flush() const;

  const std::shared_ptr<inner_store::Store>& inner() const { return store_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  const std::shared_ptr<flusher::Flusher>& flusher_link() const { return flusher_; }

  template <typename T>
  static std::expected<std::string, Error> encode(const T& value) {
    auto e = kv_db::KvDb::encode(value);
    if (!e) return std::unexpected(Error(std::move(e.error())));
    return std::move(*e);
  }
  template <typename T>
  static std::expected<T, Error> decode(std::string_view bytes) {
    auto d = kv_db::KvDb::decode<T>(bytes);
    if (!d) return std::unexpected(Error(std::move(d.error())));
    return std::move(*d);
  }

 private:
  friend class flusher::Flusher;
  StateStore(std::shared_ptr<inner_store::Store> store, std::optional<std::filesystem::path> path)
      : store_(std::move(store)), path_(std::move(path)) {}
  void release() noexcept;

  std::shared_ptr<inner_store::Store> store_;
  std::optional<std::filesystem::path> path_;
  std::shared_ptr<flusher::Flusher> flusher_;
};

}  // namespace sorvik_runtime_core::store
