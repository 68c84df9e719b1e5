#include "app/Orivane/Orivane/relaunch.h"

#include <system_error>

#include "framework/Foundation/qx_platform.h"

namespace app::orivane {
namespace {

std::filesystem::path& remembered() {
  static std::filesystem::path program;
  return program;
}

}  // namespace

void remember_launch(int argc, char** argv) {
  std::error_code error;
  remembered() = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error && argc > 0) remembered() = std::filesystem::absolute(argv[0], error);
}

const std::filesystem::path& launched_program() { return remembered(); }

void relaunchAfterDelay(float seconds) { framework::foundation::QXRelaunchAppWithDelay(seconds, launched_program()); }

}  // namespace app::orivane
