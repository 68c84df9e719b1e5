// `report` builds the support report of Tessaron Drennor as the framework would with the
// diagnostics available here: the support installer's logs, the plain-text logs and the engine's
// daily log files, in that order. It prints the archive's path on stdout; the builder's lines go to
// stderr. Exit 1 with the error's text when the report fails.
#include "report.h"

#include <array>
#include <cstdio>

#include "tessa_diagnostics/diagnostics/log_files.h"
#include "tessa_diagnostics/reporter.h"
#include "tessa_identity/app_info.h"

namespace sorvik_support {

int run_report(const std::vector<std::string_view>& args) {
  if (!args.empty()) {
    std::fputs("usage: sorvik-support report\n", stderr);
    return 2;
  }
  const tessa_identity::TessaIdentity identity{tessa_identity::BuildVariant::Release,
                                               tessa_identity::AppIdentity::TessaronDrennor};
  auto app_info = tessa_identity::AppInfo::from_bundle_id_str(identity.bundle_id().to_string(), SORVIK_SUPPORT_VERSION,
                                                              SORVIK_SUPPORT_BUILD);
  if (!app_info) {
    std::fprintf(stderr, "no application information for %s\n", identity.bundle_id().to_string().c_str());
    return 1;
  }
  auto reporter = tessa_diagnostics::Reporter::create(std::move(*app_info));
  if (!reporter) {
    std::fprintf(stderr, "%s\n", reporter.error().to_string().c_str());
    return 1;
  }
  const tessa_diagnostics::diagnostics::SupportInstallerLogs installer_logs;
  const tessa_diagnostics::diagnostics::Logs logs;
  const tessa_diagnostics::diagnostics::Tracings tracings;
  reporter->diagnostics(std::array<const tessa_diagnostics::Diagnostic*, 3>{&installer_logs, &logs, &tracings});
  const auto path = reporter->build_report();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().to_string().c_str());
    return 1;
  }
  std::printf("%s\n", path->c_str());
  return 0;
}

}  // namespace sorvik_support
