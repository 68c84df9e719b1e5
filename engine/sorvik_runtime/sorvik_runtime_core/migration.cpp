/*
 * Renders a migration error for users, logs and debugging by asking which of the three variants it
 * holds. Database errors are delegated to the wrapped error's own text, log_text or debug.
 */
#include "sorvik_runtime/sorvik_runtime_core/migration.h"

#include <fmt/core.h>

namespace sorvik_runtime_core::migration {

// The pointer refers into this error and is valid only as long as it lives.
const kv_db::error::Error* Error::cause() const {
  if (const auto* d = data_error()) return &d->error;
  return nullptr;
}

std::string Error::text() const {
  if (const auto* d = downgrade_needed()) {
    return fmt::format("can't automatically downgrade a StateSync ({} -> {})", d->current_version, d->target_version);
  }
  if (const auto* n = no_way_forward()) return "no way forward from the old version: " + n->text;
  // The dereference relies on the two other variants having returned above.
  return "error while trying to perform migration: " + data_error()->error.text();
}

std::string Error::log_text() const {
  if (const auto* d = data_error()) return "error while trying to perform migration: " + d->error.log_text();
  return text();
}

std::string Error::debug() const {
  if (const auto* d = downgrade_needed()) {
    // Doubled braces are fmt's escape for literal ones.
    return fmt::format("DowngradeNeeded {{ current_version: {}, target_version: {} }}", d->current_version,
                       d->target_version);
  }
  if (const auto* n = no_way_forward()) return "NoWayForward(\"" + n->text + "\")";
  return "DataError(" + data_error()->error.debug() + ")";
}

}  // namespace sorvik_runtime_core::migration
