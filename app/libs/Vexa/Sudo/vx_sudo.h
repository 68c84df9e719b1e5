// app/libs/Vexa/Sudo: the display product's driver status and its privileged tasks. On this system
// the product has no kernel driver: its display is a RandR monitor and its dongle is driven from
// user space by the "vexa-dongle" program shipped beside the application. VXSudo keeps the driver
// interface and answers from that program's presence (looked at by path, never run); the driver
// comes with the application, so the changes that need administrator rights answer NO with their
// Error line. No authorization and no admin task exist here (see README.md). Thread-safe.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/Foundation/qx_log_sink.h"

namespace app::vexa {

inline constexpr const char* kVXDongleProgramName = "vexa-dongle";

struct VXSudoEnvironment {
  // Where the application's program lies; empty takes the folder of /proc/self/exe.
  std::filesystem::path programFolder;
  framework::foundation::QXLogSink logSink;
};

class VXSudo {
 public:
  // One per process, made on first use with the default environment.
  static std::shared_ptr<VXSudo> sharedInstance();

  explicit VXSudo(VXSudoEnvironment environment = {});

  // YES: nothing here asks for rights.
  bool acquireAdminAuthorization();
  // Installed and loaded both mean "vexa-dongle" lies beside the program.
  bool isKextInstalled() const;
  bool isKextLoaded() const;
  bool installKext();
  bool uninstallKext();
  // Answers the presence and clears both flags: nothing can block or defer the user-space driver.
  bool loadKext();
  bool unloadKext();
  bool wasKextLoadBlockedBySystem() const { return kextLoadBlockedBySystem_; }
  bool systemRequiresReboot() const { return systemRequiresReboot_; }
  // YES: there is no driver policy to wait for.
  bool hasUserUnblockedKext();
  bool copyFileAtPath(const std::string& source, const std::string& target);
  bool makeDirAtPath(const std::string& path);

  std::filesystem::path driverPath() const;

 private:
  void error(const std::string& message) const;

  std::filesystem::path programFolder_;
  framework::foundation::QXLogWriter log_;
  std::atomic<bool> kextLoadBlockedBySystem_{false};
  std::atomic<bool> systemRequiresReboot_{false};
};

}  // namespace app::vexa
