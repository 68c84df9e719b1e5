/*
 * Creates handles over file-backed or in-memory stores and controls how they let go of them. The
 * destructor and move assignment share one release routine, so both give up the members in the
 * same order. New handles start without a flusher link.
 */
#include "sorvik_runtime/sorvik_runtime_core/store.h"

#include "sorvik_runtime/sorvik_runtime_core/store/flusher.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::store {
namespace {
constexpr std::string_view kStoreTarget = "sorvik_runtime_core::store";
}

std::expected<StateStore, Error> StateStore::open(const std::filesystem::path& path) {
  auto store = inner_store::Store::open(path);
  if (!store) return std::unexpected(std::move(store.error()));
  return StateStore(std::move(*store), path);
}

StateStore StateStore::in_memory() { return StateStore(inner_store::Store::in_memory(), std::nullopt); }

// Default destruction would run in reverse declaration order and drop flusher_ first; the explicit
// resets put the store first. If this is the last link to the flusher, resetting it stops and
// joins the flusher thread.
void StateStore::release() noexcept {
  store_.reset();
  path_.reset();
  flusher_.reset();
}

StateStore::~StateStore() { release(); }

StateStore& StateStore::operator=(StateStore&& other) noexcept {
  // Without this check a self-move would release the members and then move from the emptied ones.
  if (this != &other) {
    release();
    store_ = std::move(other.store_);
    path_ = std::move(other.path_);
    flusher_ = std::move(other.flusher_);
  }
  return *this;
}

std::expected<void, Error> StateStore::force_flush() const {
  sorvik_utils::log::info(kStoreTarget, "force-flushing StateSync's store...");
  return store_->sync_persistent();
}

std::expected<StateStore, Error> StateStore::rebuild_from_backup(const std::filesystem::path& path,
                                                                 sorvik_utils::json::Object map) {
  std::error_code ec;
  // symlink_status examines the link itself, so a dangling symlink also counts as existing and is
  // removed.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    // remove returns false without an error code when the file has meanwhile vanished, so only
    // false together with an error is a failure.
    if (!std::filesystem::remove(path, ec) && ec) {
      return std::unexpected(Error(kv_db::error::IoError::os(ec)));
    }
  }
  auto handle = open(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  for (auto& [keypath, value] : map) {
    auto bytes = kv_db::KvDb::encode(value);
    auto stored = bytes ? handle->store_->store_and_notify(keypath, *bytes, StorageKind::Persistent)
                        : std::unexpected(Error(std::move(bytes.error())));
    // A property that cannot be encoded or stored is logged and skipped; the others are still
    // restored and the caller still gets a handle.
    if (!stored) {
      sorvik_utils::log::error(kStoreTarget, "failed to recover property {} from backup: {}", keypath,
                               stored.error().log_text());
    }
  }
  return handle;
}

}  // namespace sorvik_runtime_core::store
