/*
 * Turns the two kinds of Error into texts for callers, logs and debugging, and into results for C.
 * Each text method asks for data_error() first and, when that is null, uses migration_failed()
 * without a check, since the variant holds one or the other.
 */
#include "sorvik_runtime/sorvik_runtime_core/error.h"

#include <fmt/core.h>

#include "sorvik_ffi/core/result.h"

namespace sorvik_runtime_core::error {

std::string Error::text() const {
  if (const auto* d = data_error()) return "data error: " + d->error.text();
  return "migration failed: " + migration_failed()->error.text();
}

std::string Error::log_text() const {
  if (const auto* d = data_error()) return "data error: " + d->error.log_text();
  return "migration failed: " + migration_failed()->error.log_text();
}

std::string Error::debug() const {
  if (const auto* d = data_error()) return "DataError(" + d->error.debug() + ")";
  return "MigrationFailed(" + migration_failed()->error.debug() + ")";
}

SorvikResult to_result(const Error& error) {
  return sorvik_ffi_core::make_result(SorvikResultStateSyncError, error.text());
}

SorvikResult opening_result(const Error& error) {
  if (const auto* failed = error.migration_failed()) {
    if (const auto* newer = failed->error.downgrade_needed()) {
      // A current version of 7 and a target of 5 give the bare message "7,5", without the prefix
      // that text() adds.
      return sorvik_ffi_core::make_result(SorvikResultStateSyncDowngradeError,
                                          fmt::format("{},{}", newer->current_version, newer->target_version));
    }
  }
  return to_result(error);
}

}  // namespace sorvik_runtime_core::error
