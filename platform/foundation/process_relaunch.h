// Starting the application again after a delay: a detached child sleeps, waits for the process that
// started it to end (a program that lets only one copy run would otherwise find the old one still
// there and quit), then executes the program file with the given arguments. No shell runs, so no
// file name or argument can change what is executed. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::foundation {

// The argv the relaunched program gets: its path, then `arguments`.
std::vector<std::string> relaunch_arguments(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments);

// Starts the child (standard input from /dev/null, a session of its own) that waits
// `delay_seconds` (negative counts as 0), then until this process has ended but at most
// `parent_exit_limit`, and then becomes `program`; its process id, or the errno of the failed
// start. A program that cannot be executed ends the child with status 127.
std::expected<pid_t, int> spawn_relaunch(const std::filesystem::path& program, float delay_seconds,
                                         const std::vector<std::string>& arguments = {},
                                         std::chrono::milliseconds parent_exit_limit = std::chrono::seconds(30));

}  // namespace platform::foundation
