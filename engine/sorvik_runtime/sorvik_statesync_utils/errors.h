// Why a store file or a root failed to load: LoadError, with CorruptedError (why the file did not
// open) and BackupError (why the backup did not stand in). text() is the display text; log_text()
// is the same without any stored bytes, for log lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_runtime/kv_db/error.h"
#include "sorvik_runtime/sorvik_runtime_core/migration.h"

namespace sorvik_statesync_utils::errors {

// An exception caught while the store was opened and tested; `info` is its message when it had one.
struct Panic {
  std::optional<std::string> info;
};

// Why the file's content could not stand as the store: it did not open, opening it raised an
// exception, or it opened but its content does not migrate to this build's schema.
class CorruptedError {
 public:
  using Kind = std::variant<kv_db::error::Error, Panic, sorvik_runtime_core::migration::Error>;
  CorruptedError(kv_db::error::Error e) : kind_(std::move(e)) {}
  CorruptedError(Panic p) : kind_(std::move(p)) {}
  CorruptedError(sorvik_runtime_core::migration::Error e) : kind_(std::move(e)) {}

  const Kind& kind() const { return kind_; }
  const kv_db::error::Error* error() const { return std::get_if<kv_db::error::Error>(&kind_); }
  const sorvik_runtime_core::migration::Error* migration_error() const {
    return std::get_if<sorvik_runtime_core::migration::Error>(&kind_);
  }
  // The wrapped error's text, or "the store panicked: Some(\"...\")" / "the store panicked: None".
  std::string text() const;
  std::string log_text() const;

 private:
  Kind kind_;
};

struct NoBackup {};
struct BackupLoadError {
  kv_db::error::Error error;
};
struct BackupRestoreError {
  kv_db::error::Error error;
};

class BackupError {
 public:
  using Kind = std::variant<NoBackup, BackupLoadError, BackupRestoreError>;
  BackupError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // "no backup available", "the backup couldn't be loaded: ...", "the backup couldn't be restored: ...".
  std::string text() const;
  std::string log_text() const;

 private:
  Kind kind_;
};

// The file's content could not be read as a store, and the backup did not stand in.
struct CorruptedStore {
  CorruptedError error;
  BackupError backup_error;
};

// The file could not be read for a reason that says nothing about its content (an I/O error other
// than its absence). Nothing was recovered, moved or deleted: the file stays for the next start.
struct UnreadableStore {
  kv_db::error::IoError error;
  std::filesystem::path path;  // the file that could not be read: the store or its backup
};

class LoadError {
 public:
  using Kind = std::variant<CorruptedStore, UnreadableStore, sorvik_runtime_core::migration::Error>;
  LoadError(CorruptedStore e) : kind_(std::move(e)) {}
  LoadError(UnreadableStore e) : kind_(std::move(e)) {}
  LoadError(sorvik_runtime_core::migration::Error e) : kind_(std::move(e)) {}

  const Kind& kind() const { return kind_; }
  const CorruptedStore* corrupted() const { return std::get_if<CorruptedStore>(&kind_); }
  const UnreadableStore* unreadable() const { return std::get_if<UnreadableStore>(&kind_); }
  const sorvik_runtime_core::migration::Error* migration_error() const {
    return std::get_if<sorvik_runtime_core::migration::Error>(&kind_);
  }
  // A newer schema than this build's: nothing may rebuild over such a store.
  bool is_downgrade_needed() const { return migration_error() && migration_error()->downgrade_needed(); }

  // "failed to load StateSync: <error>, couldn't recover backup: <backup error>";
  // "failed to read StateSync: <I/O error>, the file is left as it is (<path>)"; a migration
  // error's own text.
  std::string text() const;
  std::string log_text() const;

 private:
  Kind kind_;
};

}  // namespace sorvik_statesync_utils::errors

namespace sorvik_statesync_utils {
using errors::BackupError;
using errors::CorruptedError;
using errors::LoadError;
}  // namespace sorvik_statesync_utils
