#include "platform/security/file_key_item_store.h"
#include "platform/security/recording_key_item_store.h"

#include "sorvik_utils/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::security {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class FileKeyItems : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "key-items-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    old_umask_ = ::umask(0);  // the store must not rely on the umask for its modes
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }
  ItemQuery query(std::string service = "TessaronDrennor-PrivateKey", std::string account = "67e55044-10b1-426f-9247-bb680e5fe0c8") {
    return {std::move(service), std::move(account), Synchronizable::No};
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(FileKeyItems, DefaultRootFollowsXdgDataHome) {
  EXPECT_EQ(FileKeyItemStore::default_root(), dir_ / "Tessaron" / "Keychain");
  ::setenv("XDG_DATA_HOME", "relative/path", 1);  // relative values are ignored, as XDG says
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(FileKeyItemStore::default_root(), fs::path("/home/someone/.local/share/Tessaron/Keychain"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(FileKeyItemStore::default_root(), fs::path("/home/someone/.local/share/Tessaron/Keychain"));
}

TEST_F(FileKeyItems, ItemIsAPrivateFileThatOutlivesTheStoreObject) {
  const std::string secret = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n";
  sorvik_utils::log::ScopedCapture capture;
  {
    FileKeyItemStore store(FileKeyItemStore::default_root());
    ASSERT_TRUE(store.add(query(), secret).has_value());
    const fs::path file = store.item_path(query().service, query().account).value();
    EXPECT_EQ(file, dir_ / "Tessaron" / "Keychain" / "TessaronDrennor-PrivateKey" / "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file.parent_path().parent_path()), 0700u);
  }
  FileKeyItemStore restarted(FileKeyItemStore::default_root());
  EXPECT_EQ(restarted.copy_data(query()).value(), secret);
  for (const auto& record : capture.records()) EXPECT_EQ(record.message.find("PRIVATE KEY"), std::string::npos) << record.message;
}

TEST_F(FileKeyItems, AddUpdateRemoveFollowTheKeychainsStatuses) {
  FileKeyItemStore store(FileKeyItemStore::default_root());
  EXPECT_EQ(store.copy_data(query()).error().kind, ItemError::Kind::ItemNotFound);
  EXPECT_EQ(store.update(query(), "x").error().kind, ItemError::Kind::ItemNotFound);
  EXPECT_EQ(store.remove(query()).error().kind, ItemError::Kind::ItemNotFound);
  ASSERT_TRUE(store.add(query(), "first").has_value());
  EXPECT_EQ(store.add(query(), "again").error().kind, ItemError::Kind::DuplicateItem);
  ASSERT_TRUE(store.update(query(), "second").has_value());
  EXPECT_EQ(store.copy_data(query()).value(), "second");
  // Nothing here is synchronised: such queries find nothing; `Any` finds the local item.
  EXPECT_EQ(store.copy_data({query().service, query().account, Synchronizable::Yes}).error().kind, ItemError::Kind::ItemNotFound);
  EXPECT_EQ(store.copy_data({query().service, query().account, Synchronizable::Any}).value(), "second");
  EXPECT_EQ(store.remove({query().service, query().account, Synchronizable::Yes}).error().kind, ItemError::Kind::ItemNotFound);
  ASSERT_TRUE(store.remove({query().service, query().account, Synchronizable::Any}).has_value());
  EXPECT_EQ(store.copy_data(query()).error().kind, ItemError::Kind::ItemNotFound);
}

TEST_F(FileKeyItems, NamesNeverChangeThePath) {
  FileKeyItemStore store(FileKeyItemStore::default_root());
  const fs::path root = FileKeyItemStore::default_root();
  struct Case {
    std::string name;
    std::string escaped;
  };
  const Case cases[] = {
      {"TessaronDrennor-beta-PrivateKey", "TessaronDrennor-beta-PrivateKey"},
      {"..", "%2E."},
      {".", "%2E"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
      {"a/b", "a%2Fb"},
      {"a%2Fb", "a%252Fb"},
      {".hidden", "%2Ehidden"},
      {"name with space", "name%20with%20space"},
      {std::string("nul\0byte", 8), "nul%00byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileKeyItemStore::escape_name(c.name), c.escaped) << c.name;
    const fs::path p = store.item_path(c.name, c.name).value();
    EXPECT_EQ(p.parent_path().parent_path(), root) << c.name;
    EXPECT_EQ(p.filename().string(), c.escaped) << c.name;
    ASSERT_TRUE(store.add({c.name, c.name, Synchronizable::No}, "v").has_value()) << c.name;
  }
  // Every name got its own file, and all of them stayed inside the root.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) files += entry.is_regular_file();
  EXPECT_EQ(files, std::size(cases));
  EXPECT_FALSE(fs::exists(dir_ / "Tessaron" / "etc"));
  EXPECT_EQ(store.add({"", "account", Synchronizable::No}, "v").error().kind, ItemError::Kind::Failure);
}

TEST_F(FileKeyItems, SymlinksAreNotFollowedAndLooseModesAreClosed) {
  FileKeyItemStore store(FileKeyItemStore::default_root());
  ASSERT_TRUE(store.add(query(), "secret").has_value());
  const fs::path file = store.item_path(query().service, query().account).value();

  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(store.copy_data(query()).value(), "secret");
  EXPECT_EQ(mode_of(file), 0600u);

  const fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "planted";
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  auto read = store.copy_data(query());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ItemError::Kind::Failure);
}

// A failure of the item's own file names that file, so that the user can be told which to look at.
TEST_F(FileKeyItems, FailuresOfTheItemsFileNameIt) {
  FileKeyItemStore store(FileKeyItemStore::default_root());
  const fs::path file = store.item_path(query().service, query().account).value();
  EXPECT_EQ(store.item_file(query().service, query().account), file);
  EXPECT_EQ(store.copy_data(query()).error().file, std::nullopt) << "an absent item is no file at fault";

  fs::create_directories(file);
  auto read = store.copy_data(query());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "key item is not a regular file");
  EXPECT_EQ(read.error().file, file);

  fs::remove(file);
  fs::create_symlink(dir_ / "elsewhere", file);
  read = store.copy_data(query());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "cannot open key item: Too many levels of symbolic links");
  EXPECT_EQ(read.error().file, file);

  EXPECT_EQ(RecordingKeyItemStore().item_file("s", "a"), std::nullopt) << "a store without files names none";
  EXPECT_EQ(FileKeyItemStore(fs::path()).item_file("s", "a"), std::nullopt);
}

TEST(FileKeyItemsWithoutDataFolder, EveryOperationFails) {
  FileKeyItemStore store{fs::path()};
  EXPECT_EQ(store.copy_data({"s", "a"}).error().kind, ItemError::Kind::Failure);
  EXPECT_EQ(store.add({"s", "a"}, "v").error().kind, ItemError::Kind::Failure);
}

TEST(RecordingKeyItems, KeepsLocalAndSynchronisedItemsApartAndFailsOnRequest) {
  RecordingKeyItemStore store;
  store.seed("svc", "acct", "synced", true);
  EXPECT_EQ(store.copy_data({"svc", "acct", Synchronizable::No}).error().kind, ItemError::Kind::ItemNotFound);
  EXPECT_EQ(store.copy_data({"svc", "acct", Synchronizable::Yes}).value(), "synced");
  ASSERT_TRUE(store.add({"svc", "acct", Synchronizable::No}, "local").has_value());
  EXPECT_EQ(store.item_count(), 2u);
  ASSERT_TRUE(store.remove({"svc", "acct", Synchronizable::Any}).has_value());
  EXPECT_EQ(store.item_count(), 0u);

  store.fail_next(RecordingKeyItemStore::Op::CopyData, ItemError::failure("locked"));
  EXPECT_EQ(store.copy_data({"svc", "acct"}).error().message, "locked");
  EXPECT_EQ(store.copy_data({"svc", "acct"}).error().kind, ItemError::Kind::ItemNotFound);
  EXPECT_EQ(store.count(RecordingKeyItemStore::Op::CopyData), 4u);
}

}  // namespace
}  // namespace platform::security
