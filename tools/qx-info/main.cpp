// qx-info: what the object layer knows of this application and machine, and where its log goes.
// Sets the engine's log up as the application does, prints one line per item, and writes its
// lines into the day's log file. With --report it writes the support report instead and prints
// the archive's path.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "framework/Foundation/qx_device.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_log_manager.h"
#include "framework/Foundation/qx_mac_model.h"
#include "framework/Foundation/qx_perf_report.h"
#include "framework/Foundation/qx_platform.h"

namespace ff = framework::foundation;

namespace {

// The application's report from the store on disk; its path on stdout.
int report(ff::QXLogManager& manager) {
  std::string path;
  const bool written = ff::SorvikGeneratePerfReport(nullptr, &path);
  sorvik_logger_free(manager.logger());
  std::fflush(stdout);
  if (!written) {
    std::fputs("qx-info: the report could not be written; the log file says why\n", stderr);
    return 1;
  }
  std::printf("report: %s\n", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool wants_report = argc == 2 && std::string_view(argv[1]) == "--report";
  if (argc > 1 && !wants_report) {
    std::fputs("usage: qx-info [--report]\n  prints the application's identity, versions, system, machine, CPU, caches folder and\n"
               "  log file, and writes them into that log file\n"
               "  --report: writes the support report and prints its path\n",
               stderr);
    return 2;
  }
  auto& manager = ff::QXLogManager::sharedManager();
  manager.setupCoreLogger();
  if (wants_report) return report(manager);

  const auto& device = ff::QXDevice::sharedDevice();
  const auto& model = ff::QXMacModel::currentMacModel();
  const auto resolution = model.maxExternalResolution();
  const auto caches = ff::QXCachesDirectoryPath();
  const std::string lines[] = {
      fmt::format("identity: {} ({})", ff::QXIdentityAppName(), ff::QXIdentity()),
      fmt::format("application: {}", ff::QXAppName()),
      fmt::format("version: {}", ff::QXVersionString()),
      fmt::format("system: {}", ff::QXSystemVersionString()),
      fmt::format("platform: {}", ff::QXPlatformString()),
      fmt::format("machine: {} ({})", device.platformString().value_or("(unknown)"),
                  ff::QXStringFromDevicePlatform(device.platform())),
      fmt::format("model: {} (largest external display {}x{})", model.modelIdentifier().value_or("(unknown)"),
                  resolution.width, resolution.height),
      fmt::format("cpu: {}", ff::QXMacModel::cpuModelName().value_or("(unknown)")),
      fmt::format("caches folder: {}", caches ? caches->string() : std::string("(none)")),
      fmt::format("log file: {}", manager.logFilePath().value_or("(none)")),
  };
  // The engine's console output shares stdout; ours goes out whole after it.
  std::fflush(stdout);
  for (const auto& line : lines) {
    ff::QXLog(__FILE__, __LINE__, ff::QXLogLevel::Info, "{}", line);
  }
  sorvik_logger_free(manager.logger());  // writes the queued lines before the program ends
  std::fflush(stdout);
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
