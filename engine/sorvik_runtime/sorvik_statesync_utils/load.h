// Opening a store file for a root: the read-back test, recovery from the backup, and moving a
// damaged file aside so that nothing the user had is destroyed. Runs on the caller's thread
// before the store is shared; logs under "sorvik_statesync_utils".
#pragma once

#include <expected>
#include <filesystem>

#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_runtime/sorvik_statesync_utils/errors.h"

namespace sorvik_statesync_utils::load {

using sorvik_runtime_core::store::StateStore;

// Opens the store at `path` (a missing file: an empty store) and runs the read-back test on its
// persistent database. A file whose content does not read is recovered from the backup
// (load_backup); an I/O failure other than absence gives UnreadableStore and leaves every file
// as it is.
std::expected<StateStore, LoadError> load_store(const std::filesystem::path& path);

// load_store, telling whether the backup stood in for the file.
struct OpenedStore {
  StateStore store;
  bool from_backup = false;
};
std::expected<OpenedStore, LoadError> open_store(const std::filesystem::path& path);

// The store rebuilt from the backup beside `path`: the damaged store file is moved aside first,
// and the rebuilt store is written to `path` at once. Called when the file does not open, or opens
// but does not migrate.
std::expected<StateStore, LoadError> load_backup(const std::filesystem::path& path, CorruptedError corrupted);

// Renames the file at `path` to "<path>.corrupt-<UTC time>" (a free name; the mode is set to
// 0600) and returns the new path; none when nothing is at `path`. Logs what it did at Warn.
std::expected<std::optional<std::filesystem::path>, kv_db::error::IoError> move_aside(const std::filesystem::path& path);

}  // namespace sorvik_statesync_utils::load

namespace sorvik_statesync_utils {
using load::load_backup;
using load::load_store;
using load::open_store;
using load::move_aside;
}  // namespace sorvik_statesync_utils
