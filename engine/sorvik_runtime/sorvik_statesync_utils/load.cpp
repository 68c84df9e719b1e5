#include "sorvik_runtime/sorvik_statesync_utils/load.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/log.h"

namespace sorvik_statesync_utils::load {
namespace {

constexpr std::string_view kTarget = "sorvik_statesync_utils";
constexpr std::string_view kErrorsTarget = "sorvik_statesync_utils::errors";

using kv_db::error::Error;
using kv_db::error::IoError;
using sorvik_runtime_core::store::StorageKind;

void read_back_test(const StateStore& store) {
  auto& inner = *store.inner();
  auto version = inner.raw_value_for_key("__version__", StorageKind::Persistent);
  if (version) {
    inner.set_raw_value_for_key("__version__", *version, StorageKind::Persistent);
    return;
  }
  if (!version.error().is_invalid_keypath()) {
    sorvik_utils::log::error(kTarget, "test for StateSync getter failed: {}, using dummy key for the setter test",
                             version.error().log_text());
  }
  inner.set_raw_value_for_key("__smoke_test__", "0", StorageKind::Persistent);
}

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

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, IoError> move_aside(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::filesystem::path>{};
    return std::unexpected(IoError::os_errno(errno));
  }
  const std::string base = path.string() + ".corrupt-" + utc_stamp();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string target = attempt == 0 ? base : fmt::format("{}-{}", base, attempt);
    // Never over an earlier damaged file: each one may be the only copy of something.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      if (S_ISREG(st.st_mode)) ::chmod(target.c_str(), 0600);
      sorvik_utils::log::warn(kTarget, "moved the unreadable StateSync file {} aside to {}", path.string(), target);
      return std::optional<std::filesystem::path>{target};
    }
    if (errno != EEXIST) return std::unexpected(IoError::os_errno(errno));
  }
  return std::unexpected(IoError::os_errno(EEXIST));
}

std::expected<StateStore, LoadError> load_store(const std::filesystem::path& path) {
  std::optional<CorruptedError> corrupted;
  try {
    sorvik_utils::log::info(kTarget, "Opening StateSync: {}", path.string());
    auto store = StateStore::open(path);
    if (store) {
      read_back_test(*store);
      return std::move(*store);
    }
    if (const IoError* io = store.error().io()) {
      // Says nothing about the content: recovering now would replace a good file.
      return std::unexpected(LoadError(errors::UnreadableStore{*io}));
    }
    corrupted.emplace(std::move(store.error()));
  } catch (...) {
    corrupted.emplace(panic_from_current_exception());
  }
  return load_backup(path, std::move(*corrupted));
}

std::expected<StateStore, LoadError> load_backup(const std::filesystem::path& path, CorruptedError corrupted) {
  auto fail = [&](errors::BackupError::Kind why) {
    return std::unexpected(LoadError(errors::CorruptedStore{std::move(corrupted), errors::BackupError(std::move(why))}));
  };
  const auto backup_path = backup_filename(path);
  auto bytes = sorvik_utils::fs::read_file(backup_path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return fail(errors::NoBackup{});
    return fail(errors::BackupLoadError{Error(IoError::os(bytes.error()))});
  }
  if (bytes->empty()) return fail(errors::NoBackup{});
  auto map = kv_db::KvDb::json_map(std::move(*bytes));
  if (!map) return fail(errors::BackupLoadError{std::move(map.error())});

  sorvik_utils::log::error(kTarget, "failed to open StateSync (at {}): {}, recovering from existing backup",
                           path.string(), corrupted.log_text());
  if (auto moved = move_aside(path); !moved) return fail(errors::BackupRestoreError{Error(moved.error())});
  auto store = StateStore::rebuild_from_backup(path, std::move(*map));
  if (!store) return fail(errors::BackupRestoreError{std::move(store.error())});
  // Until the first flush the recovered content would exist in memory only.
  if (auto flushed = store->force_flush(); !flushed) {
    sorvik_utils::log::error(kTarget, "failed to write the StateSync recovered from its backup: {}",
                             flushed.error().log_text());
  }
  return std::move(*store);
}

}  // namespace sorvik_statesync_utils::load
