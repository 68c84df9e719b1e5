// The analytics client's C calls: arguments checked and converted, everything else the client's.
// The write key goes to the client alone: no line here names it.
#include "sorvik/analytics.h"

#include <expected>
#include <string>
#include <string_view>

#include "sorvik_analytics/analytics.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/log.h"

namespace {

namespace log = sorvik_utils::log;
// Passed to the text checks, the boundary wrapper and the JSON warning alike, so every call here
// reports under one target.
constexpr std::string_view kTarget = "sorvik_ffi_support::analytics";

// Fixes the target for the shared check. On failure the error side is already a SorvikResult,
// which the exported functions return unchanged.
std::expected<std::string_view, SorvikResult> text_argument(const char* text) {
  return sorvik_ffi_core::c_str::text_argument(text, kTarget);
}

// Bad JSON is not an error for the caller: it is logged as a warning and replaced by an empty
// object. An input such as "{bad" therefore still leads to an event, only without properties.
sorvik_utils::json::Value properties_from(std::string_view text) {
  auto parsed = sorvik_utils::json::reader::parse(text);
  if (parsed) return std::move(*parsed);
  log::warn(kTarget, "Invalid analytics properties JSON: {}", parsed.error().log_text());
  return sorvik_utils::json::Object{};
}

}  // namespace

extern "C" {

// The six arguments are checked in parameter order and the first failure is returned at once. The
// client's init runs only after all of them pass, so a rejected argument never leaves it partly
// set up.
SORVIK_EXPORT SorvikResult sorvik_analytics_init(const char* write_key, const char* anonymous_id, const char* app_name,
                                                 const char* short_version, const char* build,
                                                 const char* bundle_identifier) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&]() -> SorvikResult {
    auto key = text_argument(write_key);
    if (!key) return key.error();
    auto anonymous = text_argument(anonymous_id);
    if (!anonymous) return anonymous.error();
    auto name = text_argument(app_name);
    if (!name) return name.error();
    auto version = text_argument(short_version);
    if (!version) return version.error();
    auto build_text = text_argument(build);
    if (!build_text) return build_text.error();
    auto bundle = text_argument(bundle_identifier);
    if (!bundle) return bundle.error();
    // The initialiser is positional and all four values are strings, so swapping two would still
    // compile. The order must stay name, version, build, bundle identifier.
    const sorvik_analytics::AnalyticsAppInfo app{std::string(*name), std::string(*version), std::string(*build_text),
                                                 std::string(*bundle)};
    // A false return from the client is the one failure here that does not come from a text check.
    // It is reported as an invalid argument with a null second field.
    if (!sorvik_analytics::init(*key, *anonymous, app)) return SorvikResult{SorvikResultInvalidArgument, nullptr};
    return sorvik_ffi_core::success();
  });
}

// The event name is required, but the properties may be null.
SORVIK_EXPORT SorvikResult sorvik_analytics_track(const char* event_name, const char* properties_json) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&]() -> SorvikResult {
    auto event = text_argument(event_name);
    if (!event) return event.error();
    // Null properties keep this empty object. Non-null text that fails the argument check stops
    // the call with an error, whereas text that passes it but does not parse falls back to an
    // empty object and the event is still tracked.
    sorvik_utils::json::Value properties = sorvik_utils::json::Object{};
    if (properties_json != nullptr) {
      auto text = text_argument(properties_json);
      if (!text) return text.error();
      properties = properties_from(*text);
    }
    // The properties are moved into the call, so they must not be read after this line.
    sorvik_analytics::track(*event, std::move(properties));
    return sorvik_ffi_core::success();
  });
}

// The client's identify reports nothing back here, so success means that the user id passed the
// text check and the call returned.
SORVIK_EXPORT SorvikResult sorvik_analytics_identify(const char* user_id) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&]() -> SorvikResult {
    auto user = text_argument(user_id);
    if (!user) return user.error();
    sorvik_analytics::identify(*user);
    return sorvik_ffi_core::success();
  });
}

// There are no arguments to check, and success means only that the client's flush returned, not
// that any event was delivered.
SORVIK_EXPORT SorvikResult sorvik_analytics_flush(void) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&]() -> SorvikResult {
    sorvik_analytics::flush();
    return sorvik_ffi_core::success();
  });
}

// Runs inside the same boundary wrapper as the other calls, and reports success once the client's
// shutdown returns.
SORVIK_EXPORT SorvikResult sorvik_analytics_shutdown(void) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&]() -> SorvikResult {
    sorvik_analytics::shutdown();
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
