/*
 * Turns bundle keys into the engine's application-information record and wraps a few engine calls.
 * Both sorvikAppInfoWithError forms end in the one taking a bundle. Engine results go through
 * QXSorvikCoreResult, which raises a panic as an exception, except in SorvikStateSyncGetPath,
 * whose raw result is left for the caller to check.
 */
#include "framework/Foundation/qx_sorvik_helpers.h"

#include "framework/Foundation/qx_platform.h"

#include "framework/Networking/Data/internal/fault_log.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik/state_store.h"
#include "sorvik/test_hooks.h"

namespace framework::foundation {

using framework::networking::data::internal::log_error;

std::string info_text(const platform::foundation::Bundle* bundle, std::string_view key) {
  return QXInfoText(bundle, key).value_or("");
}

sorvik_appinfo_t* sorvikAppInfoWithError(platform::foundation::QXError* error) {
  return sorvikAppInfoWithError(platform::foundation::Bundle::mainBundle(), error);
}

sorvik_appinfo_t* sorvikAppInfoWithError(const platform::foundation::Bundle* bundle,
                                         platform::foundation::QXError* error) {
  // The texts are kept in named strings because the c_str() pointers must stay valid through the
  // engine call. A missing key is passed as "", not as null.
  const std::string identifier = info_text(bundle, "CFBundleIdentifier");
  const std::string shortVersion = info_text(bundle, "CFBundleShortVersionString");
  const std::string build = info_text(bundle, "CFBundleVersion");
  sorvik_appinfo_t* info = nullptr;
  const runtime::QXSorvikCoreResult result(
      sorvik_appinfo_new(&info, identifier.c_str(), shortVersion.c_str(), build.c_str()));
  result.raiseIfPanic();
  if (result.isError()) {
    const auto message = result.message();
    log_error("Failed to create appinfo: {}: {}", result.coreCode(), message ? *message : "(null)");
    // The log line carries coreCode(), the error object code(). On success error is left
    // untouched.
    if (error != nullptr) {
      *error = platform::foundation::QXError{kSorvikCoreErrorDomain, static_cast<std::int64_t>(result.code()),
                                             message.value_or("")};
    }
    return nullptr;
  }
  return info;
}

void SorvikPanicTest() { runtime::QXSorvikCoreResult(sorvik_panic_test()).raiseIfPanic(); }

SorvikResult SorvikStateSyncGetPath(const sorvik_appinfo_t* appInfo, std::uint32_t origin, char** path) {
  return sorvik_state_sync_get_path(appInfo, origin, path);
}

}  // namespace framework::foundation
