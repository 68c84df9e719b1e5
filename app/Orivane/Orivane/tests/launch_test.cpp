// tessaron-drennor started as a new user would: an Xvfb of its own, fresh XDG folders, and the
// guard on a free port handed over through TESSARON_DRENNOR_GUARD_PORT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Orivane/Orivane/tests/free_port.h"
#include "platform/coregraphics/tests/private_xvfb.h"

// Runs the real program as a child process and judges it from outside, by exit status, captured
// output and the traffic on its guard port. SetUp gives each test a temporary home, a port and an
// X server; start_app turns these into an environment, spawns the program and keeps its pid for
// TearDown to kill. Tests that need a running copy go through start_holder, which waits for the
// log line about the bound port, so a rival never arrives too early. A pid reaped through
// wait_exit must be forgotten afterwards.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  // A file that cannot be opened reads as empty text, so a caller polling for some output simply
  // finds nothing yet.
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Runs `argv` with `env` (on top of ours; an empty value removes the variable), standard output and
// error going to `out` and `err`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            const fs::path& out, const fs::path& err) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The "=" makes the whole name count: HOME replaces "HOME=/root" but leaves a variable such as
    // "HOMEPAGE=x" alone.
    for (const auto& [name, value] : env) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    // An empty value was already filtered out of the inherited entries above, so skipping it here
    // leaves the variable unset rather than set to nothing.
    if (!value.empty()) entries.push_back(name + "=" + value);
  }
  std::vector<char*> envp, argv;
  // These pointers reach into the strings of `entries`, which must not grow or change until the
  // spawn has returned.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The argument array wants writable char pointers, which the const `args` cannot give, so it
  // points into a copy.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, and after a failure the pid it was given is
  // unspecified, hence the reset to -1.
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status within `limit`; none (and the process killed) when it did not end.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A death by signal is folded into the same number as a shell does: SIGKILL, 9, gives 137, so
    // it can't pass for a clean 0.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// Polls every 20 ms. The condition is tested before the deadline, so it runs at least once even
// with a limit of zero.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

using app::orivane::testing::free_port;

// The guard's framing: one length byte, then the text.
std::optional<std::string> next_message(int fd) {
  // Unsigned, so lengths from 128 to 255 don't turn negative. A zero length yields an empty text,
  // which differs from the nullopt of a closed, failed or timed-out read.
  unsigned char length = 0;
  if (::recv(fd, &length, 1, MSG_WAITALL) != 1) return std::nullopt;
  std::string text(length, '\0');
  if (length > 0 && ::recv(fd, text.data(), length, MSG_WAITALL) != length) return std::nullopt;
  return text;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/drennor-launch-XXXXXX";
    home_ = ::mkdtemp(pattern);
    for (const char* folder : {"config", "state", "data", "cache"}) fs::create_directories(home_ / folder);
    port_ = free_port();
    xvfb_ = std::make_unique<platform::coregraphics::PrivateXvfb>("1024x768x24");
    // A fatal failure here skips the test body, but TearDown still runs and removes the folder.
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
    display_ = xvfb_->name();
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // The display goes only after the copies using it have been killed and reaped, and the folder
    // last, when none of them can still write there.
    xvfb_.reset();
    fs::remove_all(home_);
  }

  std::vector<std::pair<std::string, std::string>> environment(bool with_display = true) const {
    // Without a display the value is empty, which makes spawn remove DISPLAY even when the test
    // run itself has one. WAYLAND_DISPLAY is always removed the same way.
    return {{"DISPLAY", with_display ? display_ : ""},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_STATE_HOME", (home_ / "state").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"WAYLAND_DISPLAY", ""},
            {"TESSARON_DRENNOR_GUARD_PORT", std::to_string(port_)}};
  }
  // `name` picks the two output files, which are truncated on opening, so copies within one test
  // need different names.
  pid_t start_app(const std::string& name, bool with_display = true) {
    const pid_t pid = spawn({APP_PATH}, environment(with_display), home_ / (name + ".out"), home_ / (name + ".err"));
    // A failed spawn's -1 stays out of the list, because kill would take it as every process we
    // may signal.
    if (pid > 0) started_.push_back(pid);
    return pid;
  }
  std::string output(const std::string& name) const { return read_all(home_ / (name + ".out")) + read_all(home_ / (name + ".err")); }
  // The first copy up and holding the guard.
  pid_t start_holder() {
    const pid_t first = start_app("first");
    EXPECT_TRUE(eventually([&] { return output("first").find("succesfully bound") != std::string::npos; }))
        << output("first");
    return first;
  }
  // For a pid already reaped: the system may give the number to another process, which TearDown
  // would then kill.
  void forget(pid_t pid) { std::erase(started_, pid); }
  // A second copy of the same edition says so and ends at once; the first keeps running.
  void expectTheSecondCopyTurnedAway(pid_t first) {
    const pid_t second = start_app("second");
    const auto status = wait_exit(second, 15s);
    forget(second);
    ASSERT_TRUE(status.has_value()) << output("second");
    EXPECT_EQ(*status, 0);
    EXPECT_NE(read_all(home_ / "second.out").find("Tessaron Drennor is already running\n"), std::string::npos)
        << output("second");
    // With WNOHANG, waitpid returns 0 while the child is still running; had it ended, its pid
    // would come back instead.
    int status_first = 0;
    EXPECT_EQ(::waitpid(first, &status_first, WNOHANG), 0) << "the first copy must keep running";
  }

  fs::path home_;
  std::uint16_t port_ = 0;
  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb_;
  std::string display_;
  std::vector<pid_t> started_;
};

TEST_F(Launch, ASecondCopyWakesTheFirstAndEndsAtOnce) {
  const pid_t first = start_holder();
  expectTheSecondCopyTurnedAway(first);
  // Polled, because the second copy's exit doesn't tell when the first one's log line is written.
  EXPECT_TRUE(eventually([&] { return output("first").find("WakeUp") != std::string::npos; })) << output("first");
}

// The debug switch spares only the display product's second-Mac application: a second copy of the
// same edition is still turned away instead of running on the same ports.
TEST_F(Launch, WithTheDebugSwitchOnASecondCopyIsStillTurnedAway) {
  {
    // The inner block closes the stream, so the settings are written out before the first copy
    // starts and can read them.
    std::ofstream plist(home_ / "config" / "com.tessa-hq.TessaronDrennorMac.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>DebugDoNotQuitPeerApp</key><true/></dict></plist>\n";
  }
  expectTheSecondCopyTurnedAway(start_holder());
}

TEST_F(Launch, TheOtherEditionsKnockShutsTheFirstDownAndTakesThePort) {
  const pid_t first = start_holder();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Bounds each read to five seconds, so a silent guard fails the test instead of hanging it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(next_message(fd), "Id");
  const std::string plain = "com.tessa-hq.TessaronMac";
  // The identifier has 24 characters, so the message is a byte of value 24 followed by the text,
  // 25 bytes in all.
  const std::string message = std::string(1, static_cast<char>(plain.size())) + plain;
  ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  EXPECT_EQ(next_message(fd), "Continue");
  ::close(fd);
  const auto status = wait_exit(first, 10s);
  forget(first);
  ASSERT_TRUE(status.has_value()) << output("first");
  EXPECT_EQ(*status, 0) << output("first");
  EXPECT_NE(output("first").find("ShutDown"), std::string::npos) << output("first");
  // The knocking side now holds the port.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;  // as the guard binds: the first copy's closed connections may linger
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // `a` still holds the loopback address and the guard's port, so binding succeeds only if the
  // first copy has given up its listening socket.
  EXPECT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(holder, 1), 0);
  ::close(holder);
}

TEST_F(Launch, WithoutAnXDisplayItSaysSoAndFails) {
  const pid_t app = start_app("nodisplay", false);
  const auto status = wait_exit(app, 15s);
  forget(app);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(read_all(home_ / "nodisplay.err")
                .find("Tessaron Drennor needs an X11 display; Wayland sessions without X are not supported.\n"),
            std::string::npos)
      << output("nodisplay");
}

}  // namespace
