// The running application and its machine as the object layer describes them: the bundle's name
// and versions, the system and platform strings, the per-application folder under the user's
// "Logs" folder. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/system_controls.h"

namespace framework::foundation {

// The value of a string system control, none when it cannot be read.
std::optional<std::string> QXStringForSysctlName(std::string_view name,
                                                 const platform::foundation::SystemControls& controls =
                                                     platform::foundation::system_controls());

// "CFBundleName" of `bundle` (the main bundle by default); when missing, logs "kCFBundleNameKey is
// nil" and gives "[ Tessaron ]".
std::string QXAppName(const platform::foundation::Bundle* bundle = platform::foundation::Bundle::mainBundle());
std::optional<std::string> QXBuildNumberString(
    const platform::foundation::Bundle* bundle = platform::foundation::Bundle::mainBundle());
// "<short version> (<build>)"; a missing text shows as "(null)".
std::string QXVersionString(const platform::foundation::Bundle* bundle = platform::foundation::Bundle::mainBundle());
// "Linux (kernel:<release>)".
std::string QXPlatformString();
// "<os> <version> (<build>)" from "kern.ostype", "kern.osproductversion" and "kern.osversion".
std::string QXSystemVersionString(const platform::foundation::SystemControls& controls =
                                      platform::foundation::system_controls());

constexpr bool QX64Bit() { return sizeof(void*) == 8; }
constexpr bool QXAppleSilicon() { return false; }
// The system-version gates answer as on the newest system.
constexpr bool QXMavericks() { return false; }
constexpr bool QXYosemite() { return true; }
constexpr bool QXCatalina() { return true; }
constexpr bool QXBigSurOrBetter() { return true; }

// "Tessaron", or "Tessaron/<sub-folder>".
std::string QXCachesFolderName(const std::optional<std::string>& sub_folder = std::nullopt);
// "Tessaron" in the user's "Logs" folder, made when missing (whatever else stands there is removed
// first); none, after an Error line, when it cannot be made. `logs` defaults to the user's.
std::optional<std::filesystem::path> QXCachesDirectoryPath(const std::optional<std::filesystem::path>& logs = std::nullopt);
std::optional<std::filesystem::path> QXCachesFilePath(std::string_view file_name);
std::optional<std::filesystem::path> QXCachesSubDirectoryFilePath(std::string_view sub_folder, std::string_view file_name);

// The bundle's info entry `key` when it is non-empty text; none for a null bundle.
std::optional<std::string> QXInfoText(const platform::foundation::Bundle* bundle, std::string_view key);
// What asks the application to end; set by the application's toolkit layer. Null: none.
void QXSetApplicationTerminateHook(std::function<void()> hook);
// Starts the main bundle's program again after `seconds` (a detached child that sleeps, then
// executes it with `arguments`; no shell), then asks the application to end; without a terminate
// hook, logs a Warn line. `program` defaults to the main bundle's.
void QXRelaunchAppWithDelay(float seconds, const std::optional<std::filesystem::path>& program = std::nullopt,
                            const std::vector<std::string>& arguments = {});

}  // namespace framework::foundation
