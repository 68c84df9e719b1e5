// `report` builds the framework's support report for Tessaron Drennor, the state values taken from
// its main store file as it lies on disk (nothing is written there). It prints the archive's path
// on stdout; the builder's lines go to stderr. Exit 1 with the error's text when the report fails.
#include "report.h"

#include <cstdio>

#include "sorvik_reporter/report.h"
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
  auto state = sorvik_reporter::state_from_disk(*app_info);
  const auto path = sorvik_reporter::generate_report(std::move(*app_info), std::move(state));
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().to_string().c_str());
    return 1;
  }
  std::printf("%s\n", path->c_str());
  return 0;
}

}  // namespace sorvik_support
