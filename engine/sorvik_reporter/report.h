// The framework's support report: the diagnostics in report order — MachineInfo, MetricsDB,
// OsSystemProfile, StateSync (only with a state tree), SupportInstallerLogs, Logs, Tracings,
// TessaKeyStorage — built into one archive for an application.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "sorvik_reporter/diagnostics/state_sync.h"
#include "tessa_diagnostics/diagnostics/log_files.h"
#include "tessa_diagnostics/diagnostics/machine_info.h"
#include "tessa_diagnostics/diagnostics/metrics_db.h"
#include "tessa_diagnostics/diagnostics/os_system_profile.h"
#include "tessa_diagnostics/diagnostics/tessa_key_storage.h"
#include "tessa_diagnostics/reporter.h"

namespace sorvik_reporter {

// Owns one of each diagnostic; a plain value for the length of one report.
class FrameworkDiagnostics {
 public:
  // `state`: the values for StateSync, none to leave it out.
  FrameworkDiagnostics(const tessa_identity::AppInfo& app_info, std::optional<diagnostics::StateSync> state);
  FrameworkDiagnostics(const FrameworkDiagnostics&) = delete;
  FrameworkDiagnostics& operator=(const FrameworkDiagnostics&) = delete;

  // In report order; valid while this object lives.
  std::vector<const tessa_diagnostics::Diagnostic*> list() const;

 private:
  tessa_diagnostics::diagnostics::MachineInfo machine_info_;
  tessa_diagnostics::diagnostics::MetricsDB metrics_db_;
  tessa_diagnostics::diagnostics::OsSystemProfile os_system_profile_;
  std::optional<diagnostics::StateSync> state_sync_;
  tessa_diagnostics::diagnostics::SupportInstallerLogs support_installer_logs_;
  tessa_diagnostics::diagnostics::Logs logs_;
  tessa_diagnostics::diagnostics::Tracings tracings_;
  tessa_diagnostics::diagnostics::TessaKeyStorage tessa_key_storage_;
};

// The state values of `app_info`'s main store file on disk, read as a snapshot (nothing written);
// none when there is no readable store file.
std::optional<diagnostics::StateSync> state_from_disk(const tessa_identity::AppInfo& app_info);

// Builds the report of the framework's list; the archive's full path.
std::expected<std::filesystem::path, tessa_diagnostics::Error> generate_report(
    tessa_identity::AppInfo app_info, std::optional<diagnostics::StateSync> state,
    tessa_diagnostics::Clock clock = tessa_tracing::system_now);

}  // namespace sorvik_reporter
