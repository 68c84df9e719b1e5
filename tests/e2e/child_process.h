// End-to-end test helpers: a child process with piped stdin and stdout, and waits on its lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Spawns a program under test and lets the test talk to it through pipes. A reader thread turns
// the child's stdout into whole lines in `lines_`, under `mutex_`, and the waits search that list
// from the test's thread when `changed_` wakes them. Lines are never taken out, so a wait also
// finds what was printed before it began, and counts are totals since the child started.
extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

// A child process whose stdin is a pipe we write and whose stdout we collect line by line; its
// stderr goes to `stderr_path`. `env` comes before the test's own environment, so it wins.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args, const std::vector<std::string>& env,
        const std::string& stderr_path = "/dev/null") {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // The child must not keep the write end of its own stdin, or it would see no end of file after
    // close_stdin().
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy(env);
    for (char** e = environ; *e; ++e) env_copy.emplace_back(*e);
    // Pointers are taken only once `env_copy` is complete: a growing vector moves its strings and
    // would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    EXPECT_EQ(rc, 0) << program;
    stdin_ = in[1];
    // `fd` is captured by value because `out` is gone when the constructor returns. The thread
    // ends at end of file or a read error.
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      std::string partial;
      for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // One read may hold several lines or a part of one: from "ab\ncd", "ab" is listed and "cd"
        // stays in `partial` until its line end arrives.
        while ((nl = partial.find('\n')) != std::string::npos) {
          std::lock_guard lock(mutex_);
          lines_.push_back(partial.substr(0, nl));
          partial.erase(0, nl + 1);
          changed_.notify_all();
        }
      }
      ::close(fd);
    });
  }
  ~Child() {
    // A child already reaped by wait_exit() is not signalled, as its pid may belong to another
    // process by now. The kill comes before the join because a living child holds stdout open and
    // the reader would keep blocking.
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_stdin();
    if (reader_.joinable()) reader_.join();
  }

  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    // Marks the pipe closed, so the destructor's own call does not close a reused descriptor.
    stdin_ = -1;
  }
  // Waits for a line starting with `prefix`; the line, or none within `within`.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    // The predicate runs before the first wait, so a line already there returns at once and 0 ms
    // just looks. The earliest match wins, also on repeated calls.
    changed_.wait_for(lock, within, [&] {
      for (const auto& l : lines_) {
        if (l.rfind(prefix, 0) == 0) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  std::size_t count_lines(const std::string& prefix, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    std::size_t n = 0;
    // The predicate is never true, so this sits out all of `within` while the reader adds lines; 0
    // ms counts what is there now.
    changed_.wait_for(lock, within, [&] { return false; });
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // The exit status, or -1 when it did not end within `within`. Asked again, the same status.
  int wait_exit(std::chrono::milliseconds within) {
    if (waited_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int exit_status_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool lines_reach(Child& child, const std::string& prefix, std::size_t count, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.count_lines(prefix, 50ms) >= count) return true;
  }
  // A last look for lines that came in as the deadline passed.
  return child.count_lines(prefix, 0ms) >= count;
}

}  // namespace e2e
