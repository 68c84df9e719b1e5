/*
 * Opens a store file and, when its content is damaged, puts the backup in its place. open_store
 * sorts the outcomes: a store that opens and passes the read-back test, an I/O error that is
 * returned at once with the files untouched, and damage or an exception, which goes on to
 * load_backup as a CorruptedError. load_backup reads and parses the backup before it moves the
 * damaged file, then rebuilds and flushes. load_store is the same path without the from_backup
 * flag.
 */
#include "sorvik_runtime/sorvik_statesync_utils/load.h"

#include <exception>
#include <string>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "sorvik_utils/fs/aside.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/log.h"

namespace sorvik_statesync_utils::load {
namespace {

constexpr std::string_view kTarget = "sorvik_statesync_utils";
constexpr std::string_view kErrorsTarget = "sorvik_statesync_utils::errors";

using kv_db::error::Error;
using kv_db::error::IoError;
using sorvik_runtime_core::store::StorageKind;

// Writes one value through the setter so that a store that opens but can't be used shows it now.
// An exception raised here is caught in open_store and counts as damage.
void read_back_test(const StateStore& store) {
  auto& inner = *store.inner();
  auto version = inner.raw_value_for_key("__version__", StorageKind::Persistent);
  if (version) {
    inner.set_raw_value_for_key("__version__", *version, StorageKind::Persistent);
    return;
  }
  // A store without a version, such as a new one, is normal and isn't logged. Another getter error
  // is logged, and both cases go on to test the setter with the smoke key.
  if (!version.error().is_invalid_keypath()) {
    sorvik_utils::log::error(kTarget, "test for StateSync getter failed: {}, using dummy key for the setter test",
                             version.error().log_text());
  }
  inner.set_raw_value_for_key("__smoke_test__", "0", StorageKind::Persistent);
}

// Must be called from inside a catch block: the bare throw rethrows the exception being handled,
// and with none active it ends the process through std::terminate.
errors::Panic panic_from_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return errors::Panic{std::string(e.what())};
  } catch (const std::string& s) {
    return errors::Panic{s};
  } catch (const char* s) {
    return errors::Panic{std::string(s)};
  } catch (...) {
    sorvik_utils::log::warn(kErrorsTarget, "failed to get message of caught panic");
    return errors::Panic{std::nullopt};
  }
}

}  // namespace

// Three outcomes: an error when the move failed, an empty optional when there was nothing to move,
// and the new path otherwise. Only the last is logged here; callers report the failure.
std::expected<std::optional<std::filesystem::path>, IoError> move_aside(const std::filesystem::path& path) {
  auto moved = sorvik_utils::fs::move_aside(path);
  if (!moved) return std::unexpected(IoError::os(moved.error()));
  if (*moved) {
    sorvik_utils::log::warn(kTarget, "moved the unreadable StateSync file {} aside to {}", path.string(), (*moved)->string());
  }
  return std::move(*moved);
}

std::expected<OpenedStore, LoadError> open_store(const std::filesystem::path& path) {
  // Declared outside the try block so that load_backup runs after the handler has ended; an
  // exception from the recovery itself isn't taken for damage to the file.
  std::optional<CorruptedError> corrupted;
  try {
    sorvik_utils::log::info(kTarget, "Opening StateSync: {}", path.string());
    auto store = StateStore::open(path);
    if (store) {
      read_back_test(*store);
      return OpenedStore{std::move(*store), false};
    }
    if (const IoError* io = store.error().io()) {
      // Says nothing about the content: recovering now would replace a good file.
      return std::unexpected(LoadError(errors::UnreadableStore{*io, path}));
    }
    corrupted.emplace(std::move(store.error()));
  } catch (...) {
    corrupted.emplace(panic_from_current_exception());
  }
  auto restored = load_backup(path, std::move(*corrupted));
  if (!restored) return std::unexpected(std::move(restored.error()));
  // The flag stops load_from_location from trying the same backup a second time when the recovered
  // content doesn't migrate.
  return OpenedStore{std::move(*restored), true};
}

std::expected<StateStore, LoadError> load_store(const std::filesystem::path& path) {
  auto opened = open_store(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->store);
}

std::expected<StateStore, LoadError> load_backup(const std::filesystem::path& path, CorruptedError corrupted) {
  // Moves `corrupted` into the result, so each use returns at once and the log line below must
  // read it before a later failure does.
  auto fail = [&](errors::BackupError::Kind why) {
    return std::unexpected(LoadError(errors::CorruptedStore{std::move(corrupted), errors::BackupError(std::move(why))}));
  };
  const auto backup_path = backup_filename(path);
  auto bytes = sorvik_utils::fs::read_file(backup_path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return fail(errors::NoBackup{});
    // A backup that cannot be opened says nothing about its content, so it is no damage: nothing
    // is moved aside or rebuilt, as for a store that cannot be opened.
    return std::unexpected(LoadError(errors::UnreadableStore{IoError::os(bytes.error()), backup_path}));
  }
  // An empty backup has nothing to restore and is reported like an absent one, not as a parse
  // failure.
  if (bytes->empty()) return fail(errors::NoBackup{});
  auto map = kv_db::KvDb::json_map(std::move(*bytes));
  if (!map) return fail(errors::BackupLoadError{std::move(map.error())});

  sorvik_utils::log::error(kTarget, "failed to open StateSync (at {}): {}, recovering from existing backup",
                           path.string(), corrupted.log_text());
  // The damaged file has to leave `path` before the rebuild writes there, or its bytes would be
  // lost. If it can't be moved, the recovery stops and the file stays where it is.
  if (auto moved = move_aside(path); !moved) return fail(errors::BackupRestoreError{Error(moved.error())});
  auto store = StateStore::rebuild_from_backup(path, std::move(*map));
  if (!store) return fail(errors::BackupRestoreError{std::move(store.error())});
  // Until the first flush the recovered content would exist in memory only.
  if (auto flushed = store->force_flush(); !flushed) {
    // A failed flush is only logged: the recovered store is still returned and usable in memory.
    sorvik_utils::log::error(kTarget, "failed to write the StateSync recovered from its backup: {}",
                             flushed.error().log_text());
  }
  return std::move(*store);
}

}  // namespace sorvik_statesync_utils::load
