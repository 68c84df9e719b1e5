/*
 * Describes the running application and machine as text, finds or makes the log folder, and
 * restarts the program. Bundle texts go through QXInfoText, which treats empty text as missing;
 * the functions that must return a string add a fallback. The folder functions share
 * caches_folder, so asking for a path also creates its folder. The state kept between calls is the
 * terminate hook, guarded by terminate_lock: QXSetApplicationTerminateHook stores it beforehand
 * and QXRelaunchAppWithDelay calls it.
 */
#include "framework/Foundation/qx_platform.h"

#include <sys/utsname.h>

#include <cstring>

#include <mutex>
#include <system_error>

#include "framework/Foundation/qx_log.h"
#include "platform/foundation/library_folders.h"
#include "platform/foundation/process_relaunch.h"

namespace framework::foundation {
namespace {

std::optional<std::filesystem::path> caches_folder(const std::optional<std::filesystem::path>& logs,
                                                   const std::string& name) {
  const auto base = logs ? logs : platform::foundation::library_folder(platform::foundation::LibraryFolder::Logs);
  if (!base) return std::nullopt;
  const auto path = *base / name;
  std::error_code failed;
  if (std::filesystem::is_directory(path, failed)) return path;
  // Anything that isn't a directory is cleared away, as create_directories can't replace a file.
  // The error from this call is overwritten by the next, so the creation alone decides the result.
  // Only the last path component is cleared: a file standing at "Tessaron" still makes
  // "Tessaron/<sub-folder>" fail.
  std::filesystem::remove_all(path, failed);
  std::filesystem::create_directories(path, failed);
  if (failed) {
    QXErrorLog(__FILE__, __LINE__, "Failed to create Logs dir err: {}", failed.message());
    return std::nullopt;
  }
  return path;
}

std::mutex terminate_lock;
// The function-local static is built on first use, so a hook can be set while other globals are
// still being initialised. Callers must hold terminate_lock while they use the reference.
std::function<void()>& terminate_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

std::optional<std::string> QXInfoText(const platform::foundation::Bundle* bundle, std::string_view key) {
  if (bundle == nullptr) return std::nullopt;
  auto value = bundle->objectForInfoDictionaryKey(key);
  // text points into value, so the string is copied out while value is still alive.
  const std::string* text = value ? value->get<std::string>() : nullptr;
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

void QXSetApplicationTerminateHook(std::function<void()> hook) {
  std::lock_guard lock(terminate_lock);
  terminate_hook() = std::move(hook);
}

void QXRelaunchAppWithDelay(float seconds, const std::optional<std::filesystem::path>& program,
                            const std::vector<std::string>& arguments) {
  const auto* bundle = platform::foundation::Bundle::mainBundle();
  const std::filesystem::path path = program ? *program : bundle != nullptr ? bundle->bundlePath() : std::filesystem::path();
  if (path.empty()) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Warn, "no program to relaunch");
  } else if (auto started = platform::foundation::spawn_relaunch(path, seconds, arguments); !started) {
    QXErrorLog(__FILE__, __LINE__, "failed to start the relaunch of {}: {}", path.string(), std::strerror(started.error()));
  }
  // This part runs even when no relaunch was started. The hook is copied under the lock and called
  // outside it, so it may itself set another hook without deadlocking.
  std::function<void()> hook;
  {
    std::lock_guard lock(terminate_lock);
    hook = terminate_hook();
  }
  if (hook) {
    hook();
  } else {
    QXLog(__FILE__, __LINE__, QXLogLevel::Warn, "no terminate hook set: the application keeps running after the relaunch");
  }
}

std::optional<std::string> QXStringForSysctlName(std::string_view name,
                                                 const platform::foundation::SystemControls& controls) {
  return controls.string_for_name(name);
}

std::string QXAppName(const platform::foundation::Bundle* bundle) {
  if (auto name = QXInfoText(bundle, "CFBundleName")) return *name;
  QXLog(__FILE__, __LINE__, QXLogLevel::Info, "kCFBundleNameKey is nil");
  return "[ Tessaron ]";
}

std::optional<std::string> QXBuildNumberString(const platform::foundation::Bundle* bundle) {
  return QXInfoText(bundle, "CFBundleVersion");
}

std::string QXVersionString(const platform::foundation::Bundle* bundle) {
  // The format adds its own parentheses, so version 2.1 without a build reads "2.1 ((null))".
  return fmt::format("{} ({})", QXInfoText(bundle, "CFBundleShortVersionString").value_or("(null)"),
                     QXBuildNumberString(bundle).value_or("(null)"));
}

std::string QXPlatformString() {
  utsname info{};
  // uname returns 0 on success; otherwise the release shows as "unknown".
  return fmt::format("Linux (kernel:{})", ::uname(&info) == 0 ? info.release : "unknown");
}

std::string QXSystemVersionString(const platform::foundation::SystemControls& controls) {
  // Each control falls back by itself: with none readable the text is "Linux (null) ((null))".
  return fmt::format("{} {} ({})", controls.string_for_name("kern.ostype").value_or("Linux"),
                     controls.string_for_name("kern.osproductversion").value_or("(null)"),
                     controls.string_for_name("kern.osversion").value_or("(null)"));
}

std::string QXCachesFolderName(const std::optional<std::string>& sub_folder) {
  return sub_folder ? "Tessaron/" + *sub_folder : std::string("Tessaron");
}

std::optional<std::filesystem::path> QXCachesDirectoryPath(const std::optional<std::filesystem::path>& logs) {
  return caches_folder(logs, QXCachesFolderName());
}

std::optional<std::filesystem::path> QXCachesFilePath(std::string_view file_name) {
  auto folder = QXCachesDirectoryPath();
  if (!folder) return std::nullopt;
  // Only the folder is made; the file is neither created nor checked.
  return *folder / file_name;
}

std::optional<std::filesystem::path> QXCachesSubDirectoryFilePath(std::string_view sub_folder, std::string_view file_name) {
  auto folder = caches_folder(std::nullopt, QXCachesFolderName(std::string(sub_folder)));
  if (!folder) return std::nullopt;
  return *folder / file_name;
}

}  // namespace framework::foundation
