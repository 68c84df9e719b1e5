/*
 * Saves a store to its file and backup, and guards the step from a failed load to a fresh store.
 * Saving encodes once and writes the same bytes to both places. before_rebuild is called by
 * load_or_rebuild between load and rebuild: an error from it stops the rebuild, and nullopt means
 * the old files are out of the way.
 */
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"

#include "sorvik_runtime/kv_db/flusher.h"
#include "sorvik_utils/log.h"

namespace sorvik_statesync_utils {
namespace {
constexpr std::string_view kStateSyncUtilsTarget = "sorvik_statesync_utils";
}

std::expected<void, kv_db::error::Error> save_store_as_json(const StateStore& store, const std::filesystem::path& path) {
  // Encoded before either file is touched, so an encoding failure leaves both as they were.
  auto bytes = store.inner()->as_encoded(sorvik_runtime_core::store::StorageKind::Persistent, false);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto main = kv_db::flusher::Flusher::flush_bytes(path, *bytes);
  if (!main) sorvik_utils::log::error(kStateSyncUtilsTarget, "failed to save StateSync main file: {}", kv_db::error::Error(main.error()).text());
  // Written even when the main file failed, so the current content still reaches the disk in one
  // place. Both failures are logged, though only one can be returned.
  auto backup = kv_db::flusher::Flusher::flush_bytes(backup_filename(path), *bytes);
  if (!backup) {
    sorvik_utils::log::error(kStateSyncUtilsTarget, "failed to save StateSync backup file: {}", kv_db::error::Error(backup.error()).text());
  }
  if (!main) return std::unexpected(kv_db::error::Error(std::move(main.error())));
  if (!backup) return std::unexpected(kv_db::error::Error(std::move(backup.error())));
  return {};
}

std::expected<void, kv_db::error::Error> StateSyncUtils::save_as_json(tessa_identity::AppIdentity identity,
                                                                      Origin origin) const {
  return save_store_as_json(store_ref(), obj_safe_default_path(identity, origin));
}

namespace detail {

// The two refusals come before the moves, so a newer schema or an unreadable file leaves
// everything in place. The backup is moved before the store file: if that fails, the damaged store
// is still at its path.
std::optional<sorvik_runtime_core::Error> before_rebuild(const LoadError& failure, const std::filesystem::path& path) {
  sorvik_utils::log::error(kStateSyncUtilsTarget, "fatal StateSync error: {}", failure.log_text());
  // A needed downgrade implies that a migration error is held, so the dereference is valid.
  if (failure.is_downgrade_needed()) return sorvik_runtime_core::Error(*failure.migration_error());
  if (const auto* unreadable = failure.unreadable()) return sorvik_runtime_core::Error(kv_db::error::Error(unreadable->error));
  // The backup could not stand in, but what it holds may still be recovered by hand; the next
  // save would replace it with the rebuilt store.
  const auto backup = backup_filename(path);
  std::error_code ec;
  // A missing backup sets `ec` instead of throwing, and an empty one has nothing to keep; both go
  // straight on to the store file.
  if (const auto size = std::filesystem::file_size(backup, ec); !ec && size > 0) {
    if (auto moved = move_aside(backup); !moved) {
      sorvik_utils::log::error(kStateSyncUtilsTarget, "failed to move the StateSync backup aside, not rebuilding: {}",
                               kv_db::error::Error(moved.error()).text());
      return sorvik_runtime_core::Error(kv_db::error::Error(moved.error()));
    }
  }
  // The rebuild replaces the file: keep what it held.
  if (auto moved = move_aside(path); !moved) {
    sorvik_utils::log::error(kStateSyncUtilsTarget, "failed to move the StateSync file aside, it is left as it is: {}",
                             kv_db::error::Error(moved.error()).text());
    return sorvik_runtime_core::Error(kv_db::error::Error(moved.error()));
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace sorvik_statesync_utils
