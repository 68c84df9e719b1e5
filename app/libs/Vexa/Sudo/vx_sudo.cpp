/*
 * Answers driver questions by looking for one program file beside the application's own
 * executable. The constructor fixes the folder once, while the kext calls go through
 * isKextInstalled, which checks the disk afresh each time. Installing, uninstalling, unloading and
 * the file tasks change nothing on the system: they only write an Error line with the reason.
 */
#include "app/libs/Vexa/Sudo/vx_sudo.h"

#include <fmt/format.h>

#include <system_error>

namespace app::vexa {

using framework::foundation::QXLogLevel;

namespace {
constexpr const char* kComesWithApplication = "the driver comes with the application";

std::filesystem::path defaultProgramFolder() {
  // The error_code overload turns a failed read into an empty path instead of an exception, and
  // isKextInstalled takes that as no driver.
  std::error_code failed;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::filesystem::path() : program.parent_path();
}
}  // namespace

std::shared_ptr<VXSudo> VXSudo::sharedInstance() {
  static const auto shared = std::make_shared<VXSudo>();
  return shared;
}

VXSudo::VXSudo(VXSudoEnvironment environment)
    : programFolder_(environment.programFolder.empty() ? defaultProgramFolder() : environment.programFolder),
      log_(std::move(environment.logSink)) {}

std::filesystem::path VXSudo::driverPath() const { return programFolder_ / kVXDongleProgramName; }

void VXSudo::error(const std::string& message) const { log_.write(QXLogLevel::Error, message); }

bool VXSudo::acquireAdminAuthorization() { return true; }

bool VXSudo::isKextInstalled() const {
  // With an empty folder driverPath would be a relative path, and the test would look in the
  // working directory.
  if (programFolder_.empty()) return false;
  std::error_code failed;
  return std::filesystem::is_regular_file(driverPath(), failed);
}

bool VXSudo::isKextLoaded() const { return isKextInstalled(); }

bool VXSudo::installKext() {
  if (isKextInstalled()) {
    error("Kext already installed, can't install over the top of it");
    return false;
  }
  error(fmt::format("Error installing kext: {}", kComesWithApplication));
  return false;
}

bool VXSudo::uninstallKext() {
  // A driver that is already absent counts as uninstalled, so the answer is true although an Error
  // line is logged.
  if (!isKextInstalled()) {
    error("Kext not installed, can't uninstall");
    return true;
  }
  error(fmt::format("Error uninstalling kext: {}", kComesWithApplication));
  return false;
}

bool VXSudo::loadKext() {
  // Cleared before the presence test, so both flags are false after a failed load too.
  kextLoadBlockedBySystem_ = false;
  systemRequiresReboot_ = false;
  if (!isKextInstalled()) {
    error("Kext not installed, can't load");
    return false;
  }
  return true;
}

bool VXSudo::unloadKext() {
  if (!isKextInstalled()) {
    error("Kext not installed, can't unload");
    return false;
  }
  error(fmt::format("Error unloading kext: {}", kComesWithApplication));
  return false;
}

bool VXSudo::hasUserUnblockedKext() { return true; }

bool VXSudo::copyFileAtPath(const std::string& source, const std::string& target) {
  error(fmt::format("file copy failed err: {} => {} {}", source, target, kComesWithApplication));
  return false;
}

bool VXSudo::makeDirAtPath(const std::string& path) {
  error(fmt::format("mkdir failed err: {} {}", path, kComesWithApplication));
  return false;
}

}  // namespace app::vexa
