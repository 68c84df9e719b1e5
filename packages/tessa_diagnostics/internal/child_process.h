// Runs a program to its end with its output captured: no shell, standard input from /dev/null,
// standard output and error through pipes, killed with its process group when it outlives a limit.
// Blocks the caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tessa_diagnostics::internal {

struct ChildResult {
  enum class End { Exited, Signalled, TimedOut };
  End end = End::Exited;
  int code = 0;  // the exit code or the signal number
  std::string out;
  std::string err;

  bool success() const { return end == End::Exited && code == 0; }
  // "exit status: 0", "signal: 9 (SIGKILL)", "killed after 60000 ms".
  std::string status_text(std::chrono::milliseconds limit) const;
  // The status, then both streams in their debug form.
  std::string debug(std::chrono::milliseconds limit) const;
};

// The errno of a program that cannot be started (a missing one among them).
std::expected<ChildResult, int> run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit);

}  // namespace tessa_diagnostics::internal
