// Crash safety of the store file: a writer process that stores and force-flushes state after
// state is killed with SIGKILL at random moments. After every kill the file must open as it is,
// hold exactly one of the states written, none older than the last flush the writer finished,
// and leave no staged file beside it. SORVIK_CRASH_KILLS sets the number of kills (200 by default;
// scripts/crash-test.sh runs 1,000 or more).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_runtime/kv_db/staged_file.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/crash_states.h"

extern char** environ;

namespace sorvik_runtime_core {
namespace {

namespace states = testing::crash_states;
using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;

int kill_count() {
  const char* setting = std::getenv("SORVIK_CRASH_KILLS");
  return setting ? std::max(1, std::atoi(setting)) : 200;
}

std::vector<std::string> staged_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : kv_db::testing::file_names(dir)) {
    if (kv_db::staged_file::is_staged_name(name)) out.push_back(name);
  }
  return out;
}

// The writer process, its stdout on a pipe: the numbers of the states it has flushed.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& store) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = SORVIK_CRASH_WRITER;
    std::string arg = store.string();
    char* argv[] = {program.data(), arg.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    kill();
    if (read_end_ >= 0) ::close(read_end_);
  }

  bool started() const { return pid_ > 0 && read_end_ >= 0; }

  // Waits until the writer reports a flush; false when it ends or stays silent for 30 s.
  bool wait_for_a_flush() {
    pollfd p{read_end_, POLLIN, 0};
    while (!last_reported_) {
      if (::poll(&p, 1, 30'000) <= 0) return false;
      if (!read_available()) return false;
    }
    return true;
  }

  // SIGKILL, then every number it managed to report.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    while (read_available()) {
    }
  }

  std::optional<std::uint64_t> last_reported() const { return last_reported_; }

 private:
  // Reads what the pipe holds; false at its end.
  bool read_available() {
    char buffer[4096];
    ssize_t n = ::read(read_end_, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        last_reported_ = std::stoull(pending_);
        pending_.clear();
      } else {
        pending_ += buffer[i];
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int read_end_ = -1;
  std::string pending_;
  std::optional<std::uint64_t> last_reported_;
};

TEST(StoreCrashSafety, AWriterKilledAtRandomMomentsLosesNoFlushedState) {
  TempDir dir;
  const auto path = dir / "Crash.Server.state_sync.json";
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 5'000);

  const int kills = kill_count();
  std::uint64_t flushed = 0;  // the newest state the store file must hold at least
  int cut_mid_flush = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1));
    {
      Writer writer(path);
      ASSERT_TRUE(writer.started());
      // From its first flush of this run on, the writer is inside its loop.
      ASSERT_TRUE(writer.wait_for_a_flush()) << "the writer ended or hung";
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
      writer.kill();
      ASSERT_TRUE(writer.last_reported());
      ASSERT_GT(*writer.last_reported(), flushed);
      flushed = *writer.last_reported();
    }
    if (!staged_files(dir.path()).empty()) ++cut_mid_flush;
    const std::string left = read_bytes(path);

    auto store = store::StateStore::open(path);
    ASSERT_TRUE(store) << "the file needs recovery: " << store.error().log_text();
    const std::uint64_t held = states::number_in(*store);
    // A flush can be on disk before the writer had the moment to report it.
    ASSERT_TRUE(held == flushed || held == flushed + 1) << "holds state " << held << ", flushed " << flushed;
    ASSERT_EQ(left, states::file_bytes(held)) << "state " << held << " is not what was written";
    EXPECT_EQ(staged_files(dir.path()), std::vector<std::string>{});
    flushed = held;
  }
  std::cout << kills << " kills, " << cut_mid_flush << " in the middle of a flush\n";
}

}  // namespace
}  // namespace sorvik_runtime_core
