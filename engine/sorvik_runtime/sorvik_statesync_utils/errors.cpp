/*
 * Renders the load errors as one line of text in two forms, chosen at compile time by kForLog: the
 * display text, or the log text that asks the wrapped store and migration errors for their own
 * log_text(). load_text builds the outer sentence and passes the same kForLog down through
 * corrupted_text and backup_text to error_text, so a nested error keeps the form the caller asked
 * for. The text() and log_text() members at the end only pick the instantiation.
 */
#include "sorvik_runtime/sorvik_statesync_utils/errors.h"

#include "sorvik_utils/debug_text.h"

namespace sorvik_statesync_utils::errors {
namespace {

// The debug form of an optional text: Some("...") or None.
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + sorvik_utils::debug_text::quoted(*text) + ")" : "None";
}

template <bool kForLog>
std::string error_text(const kv_db::error::Error& e) {
  return kForLog ? e.log_text() : e.text();
}

// Both error kinds are tried first, so std::get<Panic> holds only while Panic is the one
// alternative left; a further alternative in Kind would make it throw std::bad_variant_access.
template <bool kForLog>
std::string corrupted_text(const CorruptedError& e) {
  if (const auto* db = e.error()) return error_text<kForLog>(*db);
  if (const auto* m = e.migration_error()) return kForLog ? m->log_text() : m->text();
  return "the store panicked: " + debug_optional(std::get<Panic>(e.kind()).info);
}

template <bool kForLog>
std::string backup_text(const BackupError& e) {
  // One overload for each alternative of BackupError::Kind: an alternative added without its
  // overload stops the build instead of printing nothing.
  struct Visit {
    std::string operator()(const NoBackup&) const { return "no backup available"; }
    std::string operator()(const BackupLoadError& l) const {
      return "the backup couldn't be loaded: " + error_text<kForLog>(l.error);
    }
    std::string operator()(const BackupRestoreError& r) const {
      return "the backup couldn't be restored: " + error_text<kForLog>(r.error);
    }
  };
  return std::visit(Visit{}, e.kind());
}

template <bool kForLog>
std::string load_text(const LoadError& e) {
  if (const auto* c = e.corrupted()) {
    return "failed to load StateSync: " + corrupted_text<kForLog>(c->error) +
           ", couldn't recover backup: " + backup_text<kForLog>(c->backup_error);
  }
  if (const auto* u = e.unreadable()) {
    return "failed to read StateSync: " + kv_db::error::Error(u->error).text() + ", the file is left as it is (" +
           u->path.string() + ")";
  }
  // The two store cases have returned, so the migration error is the alternative held and the
  // pointer isn't null.
  return kForLog ? e.migration_error()->log_text() : e.migration_error()->text();
}

}  // namespace

std::string CorruptedError::text() const { return corrupted_text<false>(*this); }
std::string CorruptedError::log_text() const { return corrupted_text<true>(*this); }
std::string BackupError::text() const { return backup_text<false>(*this); }
std::string BackupError::log_text() const { return backup_text<true>(*this); }
std::string LoadError::text() const { return load_text<false>(*this); }
std::string LoadError::log_text() const { return load_text<true>(*this); }

}  // namespace sorvik_statesync_utils::errors
