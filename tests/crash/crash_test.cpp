// Crash safety of the files a server writes: a writer process that writes state after state is
// killed with SIGKILL at random moments. After every kill each file must read as it is (no
// recovery), hold exactly one of the states written, none older than the last write the writer
// finished, and leave no staged file beside it. Files: the store file, the store file with its
// backup, the pairing store, the key file. SORVIK_CRASH_KILLS sets the number of kills of each
// (200 by default; scripts/crash-test.sh runs 1,000 or more).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash/key_states.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/file_key_item_store.h"
#include "sorvik_runtime/kv_db/staged_file.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/crash_states.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/tessa_key_data.h"
#include "tessa_key_store/tessa_key_storage.h"

extern char** environ;

namespace crash_test {
namespace {

namespace states = sorvik_runtime_core::testing::crash_states;
using sorvik_runtime_core::store::StateStore;
using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;

int kill_count() {
  const char* setting = std::getenv("SORVIK_CRASH_KILLS");
  return setting ? std::max(1, std::atoi(setting)) : 200;
}

// The store's staged files, which opening the store removes when no writer holds them.
std::vector<std::string> staged_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : kv_db::testing::file_names(dir)) {
    if (kv_db::staged_file::is_staged_name(name)) out.push_back(name);
  }
  return out;
}

// Every temporary file a writer was killed before renaming (".<target>.tmp..." or a staged one).
std::size_t temporary_files(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    n += kv_db::staged_file::is_staged_name(name) || (name.starts_with(".") && name.find(".tmp") != std::string::npos);
  }
  return n;
}

// The writer process, its stdout on a pipe: the numbers of the states it has flushed.
class Writer {
 public:
  explicit Writer(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = SORVIK_CRASH_WRITER;
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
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

// What a file holds after a kill: the number of its state, or why it is not one whole state.
using Held = std::expected<std::uint64_t, std::string>;

// Kills the writer `kill_count()` times; after each kill, `held(flushed)` reads the files, where
// `flushed` is the newest state the writer reported. Then `reopen` opens the files as a starting
// program would, after which no temporary file of a killed writer may be left in `dir`.
void kill_at_random_moments(const std::vector<std::string>& args, const std::filesystem::path& dir,
                            const std::function<Held(std::uint64_t flushed)>& held, const std::function<void()>& reopen) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 5'000);

  const int kills = kill_count();
  std::uint64_t flushed = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1));
    {
      Writer writer(args);
      ASSERT_TRUE(writer.started());
      // From its first write of this run on, the writer is inside its loop.
      ASSERT_TRUE(writer.wait_for_a_flush()) << "the writer ended or hung";
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
      writer.kill();
      ASSERT_TRUE(writer.last_reported());
      ASSERT_GT(*writer.last_reported(), flushed);
      flushed = *writer.last_reported();
    }
    const Held now = held(flushed);
    ASSERT_TRUE(now) << now.error();
    // A write can be on disk before the writer had the moment to report it.
    ASSERT_TRUE(*now == flushed || *now == flushed + 1) << "holds state " << *now << ", flushed " << flushed;
    flushed = *now;
  }
  const std::size_t left = temporary_files(dir);
  reopen();
  std::cout << kills << " kills; temporary files left behind: " << left << ", after opening again: "
            << temporary_files(dir) << "\n";
  EXPECT_EQ(temporary_files(dir), 0u) << "opening the files again removes what killed writers left";
}

// The state of a store file, read as it is.
Held store_state(const std::filesystem::path& path) {
  const std::string left = read_bytes(path);
  auto store = StateStore::open(path);
  if (!store) return std::unexpected("the file needs recovery: " + store.error().log_text());
  const std::uint64_t n = states::number_in(*store);
  if (left != states::file_bytes(n)) return std::unexpected("state " + std::to_string(n) + " is not what was written");
  if (!staged_files(path.parent_path()).empty()) return std::unexpected("a staged file was left");
  return n;
}

TEST(CrashSafety, StoreFile) {
  TempDir dir;
  const auto path = dir / "Crash.Server.state_sync.json";
  kill_at_random_moments({"store", path.string()}, dir.path(), [&](std::uint64_t) { return store_state(path); },
                         [&] { (void)StateStore::open(path); });
}

TEST(CrashSafety, StoreFileAndItsBackup) {
  TempDir dir;
  const auto path = dir / "Crash.Server.state_sync.json";
  const auto backup = sorvik_statesync_utils::backup_filename(path);
  kill_at_random_moments({"backup", path.string()}, dir.path(), [&](std::uint64_t flushed) -> Held {
    auto main = store_state(path);
    auto kept = store_state(backup);
    if (!main) return main;
    if (!kept) return std::unexpected("backup: " + kept.error());
    // The store file is written first, then the backup with the same bytes.
    if (*kept < flushed || *kept > *main) {
      return std::unexpected("backup holds " + std::to_string(*kept) + ", the file " + std::to_string(*main));
    }
    return main;
  }, [&] { (void)StateStore::open(path); });
}

TEST(CrashSafety, PairingStore) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  const auto path = tessa_key_store::TessaKeyStorage::path(kStoreIdentity, tessa_key_store::Variant::Server).value();
  kill_at_random_moments({"pairing"}, path.parent_path(), [&](std::uint64_t) -> Held {
    auto data = tessa_key_store::TessaKeyData::from_json(read_bytes(path));
    if (!data) return std::unexpected("the pairing store does not read: " + data.error());
    for (const auto& [id, peer] : data->authorized_peers) {
      if (peer.name != "tablet " + std::to_string(peer.last_seen)) return std::unexpected("a peer record is mixed up");
    }
    return data->authorized_peers.size();
  }, [&] {
    auto keychain = std::make_shared<platform::security::FileKeyItemStore>(platform::security::FileKeyItemStore::default_root());
    (void)tessa_key_store::TessaKeyStorage::open(kStoreIdentity, tessa_key_store::Variant::Server, keychain);
  });
  ::unsetenv("XDG_DATA_HOME");
}

TEST(CrashSafety, KeyFile) {
  TempDir dir;
  const auto root = dir / "Keychain";
  platform::security::FileKeyItemStore items{root};
  const auto path = items.item_path(kKeyService, kKeyAccount).value();
  kill_at_random_moments({"key", root.string()}, path.parent_path().parent_path(), [&](std::uint64_t) -> Held {
    auto n = key_number(read_bytes(path));
    if (!n) return std::unexpected("the key file holds no whole state");
    return *n;
  }, [&] { (void)items.copy_data({kKeyService, kKeyAccount}); });
}

TEST(CrashSafety, UserDefaults) {
  TempDir dir;
  const auto path = dir / "com.tessaron.crash.plist";
  kill_at_random_moments({"defaults", path.string()}, dir.path(), [&](std::uint64_t) -> Held {
    auto defaults = platform::foundation::PlistUserDefaults::openFile(path);
    if (!defaults) return std::unexpected("the defaults do not read: " + defaults.error());
    const auto text = (*defaults)->stringForKey(kDefaultsKey);
    auto n = text ? key_number(*text) : std::nullopt;
    if (!n) return std::unexpected("the defaults hold no whole state");
    return *n;
  }, [&] { (void)platform::foundation::PlistUserDefaults::openFile(path); });
}

}  // namespace
}  // namespace crash_test
