/*
 * Puts the support report together: one object owns the diagnostics, list() gives their addresses
 * in a fixed order, and generate_report hands that list to a reporter which builds the archive.
 * The state values are passed in by the caller, who can get them from state_from_disk.
 */
#include "sorvik_reporter/report.h"

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_server/metrics_recorder.h"

namespace sorvik_reporter {

FrameworkDiagnostics::FrameworkDiagnostics(const tessa_identity::AppInfo& app_info,
                                           std::optional<diagnostics::StateSync> state) :
      metrics_db_(sorvik_server::metrics::database_path(app_info)), state_sync_(std::move(state)) {}

std::vector<const tessa_diagnostics::Diagnostic*> FrameworkDiagnostics::list() const {
  std::vector<const tessa_diagnostics::Diagnostic*> out{&machine_info_, &metrics_db_, &os_system_profile_};
  // Points into the optional's own storage, which stays put because the class cannot be copied.
  if (state_sync_) out.push_back(&*state_sync_);
  out.insert(out.end(), {&support_installer_logs_, &logs_, &tracings_, &tessa_key_storage_});
  return out;
}

std::optional<diagnostics::StateSync> state_from_disk(const tessa_identity::AppInfo& app_info) {
  const auto path = sorvik_runtime::store::GlobalState::default_path(app_info.identity.app_identity,
                                                                     sorvik_runtime_core::sync::Origin::Server);
  auto pairs = diagnostics::snapshot_of_store_file(path);
  // None here leaves StateSync out of the report altogether, whereas a store with no pairs still
  // gives an entry of "{}".
  if (!pairs) return std::nullopt;
  return diagnostics::StateSync(std::move(*pairs));
}

std::expected<std::filesystem::path, tessa_diagnostics::Error> generate_report(
    tessa_identity::AppInfo app_info, std::optional<diagnostics::StateSync> state, tessa_diagnostics::Clock clock) {
  // Must come before the next statement, which moves `app_info` away. It also has to outlive
  // build_report(), since the reporter is given only pointers into it.
  const FrameworkDiagnostics diagnostics(app_info, std::move(state));
  auto reporter = tessa_diagnostics::Reporter::create(std::move(app_info), std::move(clock));
  if (!reporter) return std::unexpected(reporter.error());
  reporter->diagnostics(diagnostics.list());
  return reporter->build_report();
}

}  // namespace sorvik_reporter
