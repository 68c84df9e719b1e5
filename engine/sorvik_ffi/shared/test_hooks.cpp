// Failures on request, for testing how the application and crash reporting handle them.
#include "sorvik/test_hooks.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"

namespace {

constexpr std::string_view kTestHooksTarget = "sorvik_ffi_shared::test_hooks";

}  // namespace

extern "C" {

SORVIK_EXPORT void sorvik_hard_crash_test(void) { std::abort(); }

SORVIK_EXPORT SorvikResult sorvik_panic_test(void) {
  return sorvik_ffi_core::catch_at_boundary(kTestHooksTarget, []() -> SorvikResult {
    sorvik_utils::log::warn(kTestHooksTarget, "About to panic by request of host app");
    throw std::runtime_error("Sorvik Panic Test");
  });
}

SORVIK_EXPORT SorvikResult sorvik_server_test_retina_performances(void) {
  return SorvikResult{SorvikResultFeatureUnavailable, nullptr};
}

}  // extern "C"
