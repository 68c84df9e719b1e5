/*
 * Starts a program from a forked child that detaches itself from the caller. spawn_relaunch
 * prepares the argument list, path, delay and poll count, then forks; the parent returns the
 * child's id at once, while the child sleeps, polls for the parent's end and executes the program.
 */
#include "platform/foundation/process_relaunch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

extern char** environ;

namespace platform::foundation {

std::vector<std::string> relaunch_arguments(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

std::expected<pid_t, int> spawn_relaunch(const std::filesystem::path& program, float delay_seconds,
                                         const std::vector<std::string>& arguments,
                                         std::chrono::milliseconds parent_exit_limit) {
  // Everything the child needs is made before fork: a child of a threaded process may only make
  // async-signal-safe calls.
  auto strings = relaunch_arguments(program, arguments);
  // These pointers borrow from `strings`, which must stay alive and unchanged until execve.
  std::vector<char*> argv;
  for (auto& argument : strings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // NaN and infinity count as no delay, since casting them to time_t is undefined. A delay of 1.25
  // becomes 1 s and 250000000 ns.
  const double delay = std::isfinite(delay_seconds) && delay_seconds > 0 ? delay_seconds : 0.0;
  timespec wait{static_cast<time_t>(delay), static_cast<long>((delay - std::floor(delay)) * 1e9)};
  const std::string path = program.string();
  constexpr long kPollMilliseconds = 50;
  // Whole polls: 30 s gives 600, and a limit under 50 ms gives none.
  const long polls = std::max<long>(0, static_cast<long>(parent_exit_limit.count()) / kPollMilliseconds);
  // Taken before the fork, so the child notices even a parent that ended before its first poll.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      // With standard input closed beforehand, open itself may return 0, and closing that would
      // undo the redirection.
      if (null != STDIN_FILENO) ::close(null);
    }
    ::setsid();
    // A signal leaves the remaining time in `wait`, so the loop resumes the delay instead of
    // restarting it.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    // The child is handed to another parent once this process has ended.
    const timespec poll{0, kPollMilliseconds * 1'000'000};
    for (long i = 0; i < polls && ::getppid() == parent; ++i) ::nanosleep(&poll, nullptr);
    ::execve(path.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  return pid;
}

}  // namespace platform::foundation
