/*
 * Makes and frees the application-information handle of the C interface. The three texts are
 * checked in parameter order, and the first bad one decides the result. A handle is allocated and
 * written to the caller's pointer only once the identifier has parsed too, so a failure leaves
 * that pointer as it was.
 */
#include "sorvik_ffi/shared/app_info.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_utils/log.h"

namespace {

constexpr std::string_view kAppInfoTarget = "sorvik_ffi_shared::app_info";

std::expected<std::string_view, SorvikResult> text_argument(const char* text) {
  return sorvik_ffi_core::c_str::text_argument(text, kAppInfoTarget);
}

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_appinfo_new(sorvik_appinfo_t** out, const char* bundle_identifier,
                                              const char* short_version, const char* build) {
  return sorvik_ffi_core::catch_at_boundary(kAppInfoTarget, [&]() -> SorvikResult {
    if (out == nullptr) return SorvikResult{SorvikResultInvalidArgument, nullptr};
    auto bundle = text_argument(bundle_identifier);
    if (!bundle) return bundle.error();
    auto version = text_argument(short_version);
    if (!version) return version.error();
    auto build_text = text_argument(build);
    if (!build_text) return build_text.error();
    auto info = tessa_identity::AppInfo::from_bundle_id_str(*bundle, *version, *build_text);
    // Thrown rather than returned, so that catch_at_boundary deals with the parser's text; nothing
    // has been allocated yet at this point.
    if (!info) throw std::runtime_error("Invalid BundleID: " + info.error().to_string());
    *out = new sorvik_appinfo_t{std::move(*info)};
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT void sorvik_appinfo_free(sorvik_appinfo_t* info) { delete info; }

}  // extern "C"
