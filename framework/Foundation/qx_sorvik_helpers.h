// The object layer's helpers over the engine's exports: the application-information record from
// a bundle, the server and client role, the panic test hook and the state store's path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/bundle.h"
#include "platform/foundation/qx_error.h"
#include "sorvik/app_info.h"
#include "sorvik/result.h"

namespace framework::foundation {

inline constexpr const char* kSorvikCoreErrorDomain = "SorvikCore";

// The bundle's information key as text; empty for a null bundle, a missing key or another type.
std::string info_text(const platform::foundation::Bundle* bundle, std::string_view key);

// A new record from the main bundle's identifier, short version and build; the caller releases it
// with sorvik_appinfo_free or hands it to an export that takes it over. Null on failure, with an
// Error line and, when `error` is given, an error of domain "SorvikCore". A failure caught at the
// engine's boundary raises the panic exception.
sorvik_appinfo_t* sorvikAppInfoWithError(platform::foundation::QXError* error);
// The same from the given bundle (null: no keys).
sorvik_appinfo_t* sorvikAppInfoWithError(const platform::foundation::Bundle* bundle,
                                         platform::foundation::QXError* error);

inline bool SorvikIsServer() { return true; }
inline bool SorvikIsClient() { return false; }

// Calls the engine's panic test hook and raises its panic exception.
void SorvikPanicTest();

// sorvik_state_sync_get_path with the arguments unchanged; release the path with sorvik_string_free.
SorvikResult SorvikStateSyncGetPath(const sorvik_appinfo_t* appInfo, std::uint32_t origin, char** path);

}  // namespace framework::foundation
