/*
 * Gathers the ".log" files directly inside the organization's folder, under the log directory,
 * into one container entry.
 */
#include "sorvik_utils/log.h"
#include "tessa_diagnostics/diagnostics/log_files.h"
#include "tessa_diagnostics/files.h"
#include "tessa_diagnostics/internal/glob.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_diagnostics/reporter.h"
#include "tessa_sysinfo/dirs.h"

namespace tessa_diagnostics::diagnostics {

std::expected<DiagnosticOutput, Error> SupportInstallerLogs::run(const Reporter& reporter) const {
  const auto bundle_id = reporter.app_info().identity.bundle_id();
  const auto log_dir = tessa_sysinfo::dirs::log_dir();
  if (!log_dir) {
    sorvik_utils::log::warn(internal::kLogTarget, "failed to get support logs directory for {}",
                            bundle_id.organization());
    // A missing log directory is no failure: the run succeeds with an entry of empty bytes.
    return DiagnosticOutput{Data{}, id()};
  }
  // Only the folder is escaped, so special characters in the organization match themselves while
  // the star stays a wildcard.
  return container_output(
      id(), container_from_glob(internal::glob_escape((*log_dir / bundle_id.organization()).native()) + "/*.log"));
}

}  // namespace tessa_diagnostics::diagnostics
