// Test helper: an Xvfb of the test's own, started with `extra` arguments on the display number it
// picks (or on `number`, to come back on a display of the same name), ready once constructed.
// Each probe is a connection of its own; without -noreset the server would reset whenever one
// closes, as no desktop's server does with its session's clients connected.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace platform::permissions {

class Xvfb {
 public:
  explicit Xvfb(std::vector<std::string> extra, std::optional<int> number = std::nullopt) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
    if (number) args.insert(args.begin() + 1, ":" + std::to_string(*number));
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string read;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') read.push_back(c);
    ::close(fds[0]);
    if (!read.empty()) {
      name_ = ":" + read;
      number_ = std::stoi(read);
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Empty when the server did not start.
  const std::string& name() const { return name_; }
  int number() const { return number_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  int number_ = -1;
};

}  // namespace platform::permissions
