#include "platform/foundation/process_relaunch.h"

#include <spawn.h>

#include <fmt/format.h>

extern char** environ;

namespace platform::foundation {

std::vector<std::string> relaunch_arguments(const std::filesystem::path& program, float delay_seconds) {
  return {"/bin/sh", "-c", kRelaunchScript, program.string(), fmt::format("{:f}", delay_seconds < 0 ? 0.0f : delay_seconds)};
}

std::expected<pid_t, int> spawn_relaunch(const std::filesystem::path& program, float delay_seconds) {
  auto arguments = relaunch_arguments(program, delay_seconds);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::unexpected(failed);
  return pid;
}

}  // namespace platform::foundation
