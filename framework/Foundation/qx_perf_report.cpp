/*
 * Makes an application-information record, passes it with the state tree to the engine, and gives
 * the caller the path of the written report.
 */
#include "framework/Foundation/qx_perf_report.h"

#include "framework/Foundation/qx_sorvik_helpers.h"
#include "framework/Networking/Data/internal/fault_log.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik/perf_report.h"

namespace framework::foundation {

using framework::networking::data::internal::log_error;

bool SorvikGeneratePerfReport(const sorvik_runtime_handle* handle, std::string* outPath) {
  platform::foundation::QXError error;
  sorvik_appinfo_t* info = sorvikAppInfoWithError(&error);
  if (info == nullptr) {
    log_error("Failed to create appinfo: {}", error.description);
    return false;
  }
  char* path = nullptr;
  const runtime::QXSorvikCoreResult result(sorvik_generate_perf_report(info, handle, &path));
  // A panic is raised before the ordinary error test, so it leaves as an exception and not as
  // false.
  result.raiseIfPanic();
  if (result.isError() || path == nullptr) {
    const auto message = result.message();
    log_error("Failed to generate report ({}): {}", result.coreCode(), message ? *message : "(null)");
    sorvik_string_free(path);
    return false;
  }
  // The report exists by now, so a null outPath loses only its location. The path is copied before
  // the engine's string is freed.
  const bool given = outPath != nullptr;
  if (given) {
    *outPath = path;
  } else {
    log_error("Invalid argument, can't be NULL");
  }
  sorvik_string_free(path);
  return given;
}

}  // namespace framework::foundation
