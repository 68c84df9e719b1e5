/*
 * Exercises temporary files and atomic replacement against a real directory. The fixture gives
 * each test a fresh directory and removes it afterwards, so a test can compare the full directory
 * listing and catch a leftover temporary file. The tests follow a temporary file from creation
 * through writing to either a rename onto its target or removal on destruction. Failures are
 * provoked with real system limits: a missing directory, a directory as target, a file-size limit
 * and removed write permission. Some of these change state of the whole process, which must be put
 * back before the next test.
 */
#include "sorvik_utils/fs/temp_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sorvik_utils::fs {
namespace {

namespace stdfs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so the pattern must be a writable
    // string, and it holds the real path only after the call.
    std::string pattern = ::testing::TempDir() + "sorvik_temp_file_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may have taken write permission off the directory, and without it the entries inside
    // could not be deleted. Errors are ignored so that cleanup cannot fail a test.
    stdfs::permissions(dir_, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    stdfs::remove_all(dir_, ignored);
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  static std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void write_plain(const stdfs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }

  static mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permissions along with setuid, setgid and
    // sticky, so a stray special bit also fails the comparison.
    return st.st_mode & 07777;
  }

  stdfs::path dir_;
};

// Sets the umask for one scope.
struct ScopedUmask {
  // umask has no plain getter: setting a mask returns the old one, which is kept for the
  // destructor. The mask belongs to the whole process, so other threads creating files would see
  // it as well.
  explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous); }
  mode_t previous;
};

TEST_F(TempFileTest, CreatesPrefixedRandomNamesInTheDirectory) {
  std::vector<TempFile> files;
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    auto tmp = TempFile::create_in(dir_, ".state.tmp");
    ASSERT_TRUE(tmp) << tmp.error().message();
    EXPECT_EQ(tmp->path().parent_path(), dir_);
    std::string name = tmp->path().filename().string();
    EXPECT_EQ(name.rfind(".state.tmp", 0), 0u) << name;
    // The prefix is followed by 12 more characters: 10 + 12 = 22 for ".state.tmp".
    EXPECT_EQ(name.size(), std::string(".state.tmp").size() + 12);
    EXPECT_GE(tmp->fd(), 0);
    names.insert(name);
    // Moving each file into the vector keeps all 200 alive. Left in the loop variable, each would
    // be deleted at the end of its pass and the final listing would be empty.
    files.push_back(std::move(*tmp));
  }
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(entries(), names);
}

TEST_F(TempFileTest, ModeIsHonouredWhateverTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // The system clears the umask bits from the mode given at creation: 0644 under 0077 would become
  // 0600, and 0600 under 0777 would become 0. Expecting the full mode therefore shows that the
  // umask does not decide the result.
  const Case cases[] = {{0, 0600}, {0077, 0600}, {0077, 0644}, {0022, 0640}, {0777, 0600}};
  for (const auto& c : cases) {
    ScopedUmask mask(c.umask);
    auto tmp = TempFile::create_in(dir_, "m");
    ASSERT_TRUE(tmp);
    auto custom = TempFile::create_in(dir_, "m", c.mode);
    ASSERT_TRUE(custom);
    EXPECT_EQ(mode_of(tmp->path()), 0600u) << std::oct << c.umask;
    EXPECT_EQ(mode_of(custom->path()), c.mode) << std::oct << c.umask;

    auto target = dir_ / "atomic";
    // From the second pass on, the target already exists with the previous row's mode, so this
    // also shows that a replaced file takes the new mode.
    ASSERT_TRUE(write_atomically(target, "x", c.mode));
    EXPECT_EQ(mode_of(target), c.mode) << std::oct << c.umask;
  }
}

TEST_F(TempFileTest, DestructionRemovesAnUnpersistedFileAndMoveTransfersOwnership) {
  stdfs::path path;
  {
    auto tmp = TempFile::create_in(dir_, "t");
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(tmp->write_all("data"));
    path = tmp->path();
    TempFile moved = std::move(*tmp);
    // The moved-from object reports descriptor -1. The file must outlive both moves and vanish
    // once the scope ends, when three objects are destroyed but just one still owns it.
    EXPECT_EQ(tmp->fd(), -1);
    EXPECT_TRUE(stdfs::exists(path));
    TempFile assigned = std::move(moved);
    EXPECT_TRUE(stdfs::exists(path));
  }
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_TRUE(entries().empty());
}

TEST_F(TempFileTest, PersistRenamesOntoTheTargetReplacingIt) {
  auto target = dir_ / "store.json";
  write_plain(target, "old");
  auto tmp = TempFile::create_in(dir_, ".store.json.tmp");
  ASSERT_TRUE(tmp);
  ASSERT_TRUE(tmp->write_all("new content"));
  auto temp_path = tmp->path();
  // std::move is only a cast that selects the rvalue overload, so tmp is still there to inspect.
  // After success it holds no descriptor and its path is the target.
  ASSERT_TRUE(std::move(*tmp).persist(target));
  EXPECT_EQ(read(target), "new content");
  EXPECT_FALSE(stdfs::exists(temp_path));
  EXPECT_EQ(tmp->fd(), -1);
  EXPECT_EQ(tmp->path(), target);
  EXPECT_EQ(entries(), std::set<std::string>{"store.json"});
}

TEST_F(TempFileTest, FailedPersistKeepsTheTempUntilDestructionAndLeavesTheTargetAlone) {
  auto target = dir_ / "occupied";
  // A regular file cannot be renamed over a directory, so persist is certain to fail here, and the
  // file inside shows whether the directory was touched.
  stdfs::create_directory(target);
  write_plain(target / "inside", "keep");
  {
    auto tmp = TempFile::create_in(dir_, "p");
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(tmp->write_all("x"));
    auto result = std::move(*tmp).persist(target);
    ASSERT_FALSE(result);
    EXPECT_TRUE(stdfs::exists(tmp->path()));
  }
  EXPECT_EQ(entries(), std::set<std::string>{"occupied"});
  EXPECT_EQ(read(target / "inside"), "keep");
}

TEST_F(TempFileTest, CreateInAMissingDirectoryFails) {
  auto tmp = TempFile::create_in(dir_ / "missing", "t");
  ASSERT_FALSE(tmp);
  EXPECT_EQ(tmp.error(), std::errc::no_such_file_or_directory);
}

TEST_F(TempFileTest, WriteAtomicallyCreatesAndReplaces) {
  auto target = dir_ / "file.json";
  ASSERT_TRUE(write_atomically(target, "first"));
  EXPECT_EQ(read(target), "first");
  // The explicit length of 8 keeps the zero byte and what follows it; built from the bare literal,
  // the string would stop after "with".
  ASSERT_TRUE(write_atomically(target, std::string("with\0nul", 8)));
  EXPECT_EQ(read(target), std::string("with\0nul", 8));
  ASSERT_TRUE(write_atomically(target, ""));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(entries(), std::set<std::string>{"file.json"});
}

TEST_F(TempFileTest, WriteAtomicallyFailuresKeepTheOldTargetAndLeaveNoTemp) {
  auto target = dir_ / "state.json";
  write_plain(target, "old content");

  // A write error: the file-size limit makes write() fail with EFBIG part-way through.
  {
    struct sigaction ignore {};
    struct sigaction previous {};
    // Going over the file-size limit raises SIGXFSZ, whose default action kills the process. With
    // the signal ignored, write() returns an error instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 100000 bytes against a limit of 4096 guarantees the failure. The limit and the signal action
    // are restored before the result is asserted, because a failed ASSERT returns at once and
    // would leave both in force for later tests.
    auto result = write_atomically(target, std::string(100000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::file_too_large);
  }
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(entries(), std::set<std::string>{"state.json"});

  // The rename cannot replace a non-empty directory.
  auto dir_target = dir_ / "dir";
  stdfs::create_directory(dir_target);
  write_plain(dir_target / "a", "a");
  EXPECT_FALSE(write_atomically(dir_target, "x"));
  EXPECT_EQ(entries(), (std::set<std::string>{"dir", "state.json"}));

  EXPECT_FALSE(write_atomically(dir_ / "missing" / "file", "x"));
}

TEST_F(TempFileTest, WriteAtomicallyInAReadOnlyDirectoryFailsAndKeepsTheOldTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  auto target = dir_ / "state.json";
  write_plain(target, "old content");
  // Read and execute still allow listing the directory and opening files in it, but without write
  // permission no entry can be created, so the temporary file itself is refused.
  stdfs::permissions(dir_, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  auto result = write_atomically(target, "new");
  stdfs::permissions(dir_, stdfs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::permission_denied);
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(entries(), std::set<std::string>{"state.json"});
}

// Every writer writes whole files of one repeated letter; a reader must only ever see a complete
// file of a single letter.
TEST_F(TempFileTest, ConcurrentAtomicWritersNeverProduceATornFile) {
  constexpr int kWriters = 4;
  constexpr int kWritesEach = 25;
  constexpr std::size_t kSize = 256 * 1024;
  auto target = dir_ / "contended";
  // The target must exist before the reader starts, or a read of a missing file would come back
  // empty and count as torn. The letter z differs from the writers' a to d.
  ASSERT_TRUE(write_atomically(target, std::string(kSize, 'z')));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while earlier threads may still be
    // starting; the rest is captured by reference and outlives the joins below.
    writers.emplace_back([&, w] {
      const std::string content(kSize, static_cast<char>('a' + w));
      for (int i = 0; i < kWritesEach; ++i) {
        if (!write_atomically(target, content)) failures.fetch_add(1);
      }
    });
  }
  int reads = 0;
  int torn = 0;
  std::thread reader([&] {
    while (!done.load()) {
      std::string seen = read(target);
      ++reads;
      // A torn read has either the wrong length or a second letter. Checking the length first
      // means seen[0] is used only on a full-sized string.
      if (seen.size() != kSize || seen.find_first_not_of(seen[0]) != std::string::npos) ++torn;
    }
  });
  // The order matters: the reader runs until every writer has finished, then sees done and stops.
  // Its plain int counters are read only after its join, which makes that access free of a race.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(entries(), std::set<std::string>{"contended"});
}

}  // namespace
}  // namespace sorvik_utils::fs
