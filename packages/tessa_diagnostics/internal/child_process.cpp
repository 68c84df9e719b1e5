/*
 * Starts a program with posix_spawn, collects its two output streams through pipes, then reaps it
 * and records how it ended. One deadline covers both the reading and the waiting; passing it kills
 * the process group. The pipes close themselves on every return path.
 */
#include "tessa_diagnostics/internal/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/utf8.h"

extern char** environ;

namespace tessa_diagnostics::internal {

namespace {

// Owns both ends of a pipe. An end set to -1 is closed or was never opened, so closing twice does
// nothing.
class Pipe {
 public:
  // Close-on-exec keeps the original descriptors out of the program; only the copies made by dup2
  // survive there.
  int open() { return ::pipe2(fds_.data(), O_CLOEXEC) == 0 ? 0 : errno; }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::array<int, 2> fds_{-1, -1};
};

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into) {
  // One read per call, made after poll has reported the descriptor, so it does not wait for the
  // buffer to fill.
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // An interrupted or not yet ready read says nothing about the end, so the stream stays open.
  // Other errors close it.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  into.append(buffer, static_cast<std::size_t>(n));
  return n > 0;
}

}  // namespace

std::string ChildResult::status_text(std::chrono::milliseconds limit) const {
  switch (end) {
    case End::Exited: return fmt::format("exit status: {}", code);
    // sigabbrev_np returns null for a number it does not know, which must not reach the formatter.
    case End::Signalled: return fmt::format("signal: {} ({})", code, sigabbrev_np(code) ? sigabbrev_np(code) : "?");
    case End::TimedOut: return fmt::format("killed after {} ms", limit.count());
  }
  return {};
}

std::string ChildResult::debug(std::chrono::milliseconds limit) const {
  return fmt::format("Output {{ status: {}, stdout: {}, stderr: {} }}", status_text(limit),
                     sorvik_utils::debug_text::quoted(sorvik_utils::utf8::lossy(out)),
                     sorvik_utils::debug_text::quoted(sorvik_utils::utf8::lossy(err)));
}

std::expected<ChildResult, int> run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit) {
  Pipe out, err;
  if (const int e = out.open()) return std::unexpected(e);
  if (const int e = err.open()) return std::unexpected(e);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input meets the end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  // posix_spawn wants mutable char pointers. The copies provide them and have to stay in place
  // until the call is over.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A group of its own, so that a kill reaches what it started too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Zero makes the child's own pid the group id, which the kill by negative pid below depends on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (spawned != 0) return std::unexpected(spawned);
  // A pipe ends only when its last writer has closed. With these ends still open here, the loop
  // below would run to the deadline every time.
  out.close_write();
  err.close_write();

  ChildResult result;
  // The steady clock keeps the limit unaffected by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true, timed_out = false;
  while (out_open || err_open) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // poll ignores a negative descriptor and leaves its revents at 0, so a finished stream is not
    // read again.
    std::array<pollfd, 2> fds{pollfd{out_open ? out.read_end() : -1, POLLIN, 0},
                              pollfd{err_open ? err.read_end() : -1, POLLIN, 0}};
    // The cap of one second keeps the value within int: 60000 ms left waits 1000, 250 ms left
    // waits 250.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Any event counts, not just POLLIN: a hang-up without data must also reach the read that
    // finds the end.
    if (fds[0].revents != 0) out_open = drain(out.read_end(), result.out);
    if (fds[1].revents != 0) err_open = drain(err.read_end(), result.err);
  }
  // Both streams may end before the program does.
  int status = 0;
  bool reaped = false;
  while (!timed_out && !reaped) {
    // WNOHANG with a 10 ms pause keeps the deadline in force while the program runs on with its
    // streams closed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    reaped = done == pid || (done < 0 && errno != EINTR);
    if (!reaped && std::chrono::steady_clock::now() >= deadline) timed_out = true;
    if (!reaped && !timed_out) ::usleep(10000);
  }
  // Also reached when a descendant holds a stream open after the program itself has ended. The pid
  // is not reaped yet, so it cannot have been reused, and the wait collects the killed child.
  // Output read so far stays in the result.
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timed_out) {
    result.end = ChildResult::End::TimedOut;
  } else if (WIFSIGNALED(status)) {
    result.end = ChildResult::End::Signalled;
    result.code = WTERMSIG(status);
  } else {
    // `end` keeps its initial value Exited.
    result.code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace tessa_diagnostics::internal
