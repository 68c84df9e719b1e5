// Starting the application again after a delay: "/bin/sh" waits, then executes the program file.
// The path and the delay reach the shell as its positional arguments, never as part of its
// command text, so no file name can change what the shell runs. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::foundation {

// The script the shell runs: $0 is the program, $1 the delay in seconds.
inline constexpr const char* kRelaunchScript = "sleep \"$1\"; exec \"$0\"";

// The shell's argv for `program` after `delay_seconds`.
std::vector<std::string> relaunch_arguments(const std::filesystem::path& program, float delay_seconds);

// Starts the shell with those arguments, detached from our standard input; its process id, or the
// errno of the failed start.
std::expected<pid_t, int> spawn_relaunch(const std::filesystem::path& program, float delay_seconds);

}  // namespace platform::foundation
