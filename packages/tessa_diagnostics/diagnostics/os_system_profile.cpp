/*
 * Hands the configured program to run_child and turns its captured standard output into a single
 * archive entry. A failed start and an unsuccessful end return different kinds of error.
 */
#include "tessa_diagnostics/diagnostics/os_system_profile.h"

#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/child_process.h"
#include "tessa_diagnostics/internal/log_target.h"

namespace tessa_diagnostics::diagnostics {

std::expected<DiagnosticOutput, Error> OsSystemProfile::run(const Reporter&) const {
  auto result = internal::run_child(program_, {"-xml"}, limit_);
  if (!result) return std::unexpected(Error::io_errno(result.error()));
  // Both captured streams go to the log only; the returned error carries just the diagnostic's id.
  if (!result->success()) {
    sorvik_utils::log::error(internal::kLogTarget, "system_profiler failed: {}", result->debug(limit_));
    return std::unexpected(Error{Diagnosis{id()}});
  }
  sorvik_utils::log::info(internal::kLogTarget, "system_profiler succeeded with status: {}",
                          result->status_text(limit_));
  return DiagnosticOutput{Data{std::move(result->out)}, "system_profile.xml"};
}

}  // namespace tessa_diagnostics::diagnostics
