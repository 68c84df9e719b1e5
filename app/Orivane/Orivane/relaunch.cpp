/*
 * Keeps the running program's path and arguments in function-local statics and hands both to the
 * Foundation relaunch helper when a restart is asked for. The statics are empty until
 * remember_launch has run, so that call must come before launched_program or relaunchAfterDelay.
 */
#include "app/Orivane/Orivane/relaunch.h"

#include <string>
#include <system_error>
#include <vector>

#include "framework/Foundation/qx_platform.h"

namespace app::orivane {
namespace {

std::filesystem::path& remembered() {
  static std::filesystem::path program;
  return program;
}

std::vector<std::string>& remembered_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void remember_launch(int argc, char** argv) {
  std::error_code error;
  remembered() = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error && argc > 0) remembered() = std::filesystem::absolute(argv[0], error);
  // With argc 3 this keeps argv[1] and argv[2]; with argc 0 both ends are argv and the list is
  // empty.
  remembered_arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const std::filesystem::path& launched_program() { return remembered(); }

void relaunchAfterDelay(float seconds) {
  framework::foundation::QXRelaunchAppWithDelay(seconds, launched_program(), remembered_arguments());
}

}  // namespace app::orivane
