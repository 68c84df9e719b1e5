// The support report on request: the framework's diagnostics over a borrowed state tree, or over
// a snapshot of the server's main store read from disk (nothing written), into one archive.
#include "sorvik/perf_report.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/shared/app_info.h"
#include "sorvik_reporter/report.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_utils/log.h"

namespace {

namespace log = sorvik_utils::log;
constexpr std::string_view kPerfReportTarget = "sorvik_ffi_support::perf_report";

// A non-null runtime is wrapped directly and state_from_disk is not called; a null one falls back
// to the store read from disk for this app. An empty result is not fatal: the caller passes it on,
// and the report is made without the StateSync diagnostic.
std::optional<sorvik_reporter::diagnostics::StateSync> state_for(const tessa_identity::AppInfo& app,
                                                                 const sorvik_runtime_handle* runtime) {
  if (runtime != nullptr) return sorvik_reporter::diagnostics::StateSync(*runtime);
  log::warn(kPerfReportTarget, "no runtime GlobalState provided, on-disk values will be used");
  auto state = sorvik_reporter::state_from_disk(app);
  if (!state) {
    // The path is worked out only for the log message, so it is not needed when the read succeeds.
    const auto path = sorvik_runtime::store::GlobalState::default_path(app.identity.app_identity,
                                                                       sorvik_runtime_core::sync::Origin::Server);
    log::error(kPerfReportTarget,
               "could not get on-disk GlobalState values: no readable store file at {}, the StateSync diagnostic "
               "won't be included in the report",
               path.string());
  }
  return state;
}

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_generate_perf_report(sorvik_appinfo_t* app_info, const sorvik_runtime_handle* runtime,
                                                       char** out_path) {
  // The whole body runs inside the boundary wrapper, because a C++ exception must not unwind into
  // a C caller.
  return sorvik_ffi_core::catch_at_boundary(kPerfReportTarget, [&]() -> SorvikResult {
    if (app_info == nullptr || out_path == nullptr) return SorvikResult{SorvikResultInvalidArgument, nullptr};
    // From here the call owns app_info: the record is deleted on every later return, success or
    // failure, so the caller must not use or free it afterwards.
    const std::unique_ptr<sorvik_appinfo_t> record(app_info);
    tessa_identity::AppInfo app = std::move(record->info);
    // The state has to be fetched before the next line, which moves app away; swapping the two
    // would look up the store with a moved-from identity.
    auto state = state_for(app, runtime);
    auto archive = sorvik_reporter::generate_report(std::move(app), std::move(state));
    if (!archive) {
      const std::string text = "failed to generate perf report: " + archive.error().to_string();
      log::error(kPerfReportTarget, "{}", text);
      return sorvik_ffi_core::make_result(SorvikResultUnexpectedError, text);
    }
    auto path = sorvik_ffi_core::c_str::to_c(archive->string(), kPerfReportTarget, "perf report path can't be turned into a C str");
    // A failed conversion returns its own result, and *out_path is written only on success, so a
    // caller must check the result before reading it.
    if (!path) return path.error();
    *out_path = *path;
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
