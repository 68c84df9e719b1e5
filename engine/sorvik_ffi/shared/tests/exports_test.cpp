// The application-information record and the creation exports of state trees, driven through
// their C functions on temporary XDG folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "sorvik/app_info.h"
#include "sorvik/state_store.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/shared/app_info.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/log.h"

namespace {

namespace fs = std::filesystem;
using kv_db::testing::read_bytes;
using kv_db::testing::write_bytes;

using sorvik_ffi_core::testing::take;
using sorvik_ffi_core::testing::take_string;

// Gives each test its own data folder through XDG_DATA_HOME, so that store files land in dir_ and
// not in the user's home. The variable belongs to the whole process, so tests of this fixture
// can't share a process at the same time. TearDown runs before the members are destroyed, so the
// folder still exists while the application information is released.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
  void TearDown() override {
    // A test that never called drennor() gets here with a null info_, which the release function
    // accepts.
    sorvik_appinfo_free(info_);
    ::unsetenv("XDG_DATA_HOME");
  }
  // Creates the record on first use and hands out the same one afterwards; the fixture keeps
  // ownership, so tests must not free it.
  sorvik_appinfo_t* drennor() {
    if (!info_) {
      EXPECT_EQ(take(sorvik_appinfo_new(&info_, "com.tessa-hq.TessaronDrennor", "2.1", "77")).code, 0);
    }
    return info_;
  }
  // The path for origin 1 is spelled out by hand, so the test of the path export compares against
  // something that export did not produce.
  fs::path server_file() const {
    return dir_.path() / "tessa-hq/TessaronDrennor/TessaronDrennor.Server.state_sync.json";
  }

  kv_db::testing::TempDir dir_;
  sorvik_appinfo_t* info_ = nullptr;
};

// The part after the application name picks the build variant: none gives Release, ".beta" gives
// Beta and ".dev" gives Dev. The application identity stays the same for all three.
TEST_F(Exports, AppInfoReadsTheBundleIdentifier) {
  struct Case {
    const char* bundle;
    tessa_identity::BuildVariant variant;
  };
  for (const Case& c : {Case{"com.tessa-hq.TessaronDrennor", tessa_identity::BuildVariant::Release},
                        Case{"com.tessa-hq.TessaronDrennor.beta", tessa_identity::BuildVariant::Beta},
                        Case{"com.tessa-hq.TessaronDrennor.dev", tessa_identity::BuildVariant::Dev}}) {
    SCOPED_TRACE(c.bundle);
    sorvik_appinfo_t* info = nullptr;
    ASSERT_EQ(take(sorvik_appinfo_new(&info, c.bundle, "2.1", "77")).code, SorvikResultSuccess);
    EXPECT_EQ(info->info.identity.build_variant, c.variant);
    EXPECT_EQ(info->info.identity.app_identity, tessa_identity::AppIdentity::TessaronDrennor);
    EXPECT_EQ(info->info.version, "2.1");
    EXPECT_EQ(info->info.build, "77");
    sorvik_appinfo_free(info);
  }
}

TEST_F(Exports, AppInfoRefusals) {
  // An address that is never dereferenced. Finding it unchanged after three refused calls shows
  // that a failure doesn't write the out pointer, not even with null.
  sorvik_appinfo_t* untouched = reinterpret_cast<sorvik_appinfo_t*>(0x1);
  sorvik_utils::log::ScopedCapture log;
  const auto two = take(sorvik_appinfo_new(&untouched, "com.tessa-hq", "1", "1"));
  EXPECT_EQ(two.code, SorvikResultCorePanicError);
  ASSERT_TRUE(two.msg);
  EXPECT_TRUE(two.msg->starts_with("Invalid BundleID: ")) << *two.msg;
  // A null text is refused with a code alone, whereas the malformed identifier above also explains
  // itself in a message.
  const auto null_build = take(sorvik_appinfo_new(&untouched, "com.tessa-hq.TessaronDrennor", "1", nullptr));
  EXPECT_EQ(null_build.code, SorvikResultInvalidArgument);
  EXPECT_FALSE(null_build.msg);
  // The byte 0xff can't occur anywhere in valid UTF-8, so this fails as a string before its shape
  // as an identifier matters.
  const auto bad_utf8 = take(sorvik_appinfo_new(&untouched, "com.tessa-hq.Tessaron\xff", "1", "1"));
  EXPECT_EQ(bad_utf8.code, SorvikResultInvalidString);
  EXPECT_EQ(untouched, reinterpret_cast<sorvik_appinfo_t*>(0x1));
  sorvik_appinfo_free(nullptr);
}

TEST_F(Exports, PathOfTheStoreFile) {
  char* path = nullptr;
  ASSERT_EQ(take(sorvik_state_sync_get_path(drennor(), 1, &path)).code, SorvikResultSuccess);
  EXPECT_EQ(take_string(path), server_file().string());
  // Asking for a path must stay a pure computation; not even the folder that would hold the file
  // may appear.
  EXPECT_FALSE(fs::exists(server_file().parent_path())) << "nothing is created";

  EXPECT_EQ(take(sorvik_state_sync_get_path(drennor(), 1, nullptr)).msg, "out_path can't be null");
  EXPECT_EQ(take(sorvik_state_sync_get_path(nullptr, 1, nullptr)).msg, "app_info can't be null");
}

TEST_F(Exports, RebuildReplacesTheStoreFileWithDefaults) {
  fs::create_directories(server_file().parent_path());
  // The old file carries a marker, "kept?", in the user id. After the rebuild the version must
  // still be there and the marker gone, which tells a fresh default file from one that was loaded
  // and written back.
  write_bytes(server_file(), R"({"__version__":11,"user.user_uuid":"\"kept?\"","drawing.smoothing_enabled":false})");
  write_bytes(fs::path(server_file()).replace_extension("bak"), "{}");
  ASSERT_EQ(take(sorvik_global_state_rebuild(drennor(), 1)).code, SorvikResultSuccess);
  const std::string rebuilt = read_bytes(server_file());
  EXPECT_NE(rebuilt.find("\"__version__\":11"), std::string::npos) << rebuilt;
  EXPECT_EQ(rebuilt.find("kept?"), std::string::npos) << rebuilt;
  EXPECT_EQ(read_bytes(fs::path(server_file()).replace_extension("bak")), "{}") << "the backup is not touched";

  EXPECT_EQ(take(sorvik_global_state_rebuild(nullptr, 1)).msg, "app_info can't be null");
}

// The application-info node's keys are temporary: what the export shows of its set-up is that it
// takes only a side with a role, rebuilds that side's file alone, and leaves no identity on disk.
TEST_F(Exports, RebuildSetsUpOnlyASideWithARole) {
  const auto path_of = [&](std::uint32_t origin) {
    char* path = nullptr;
    EXPECT_EQ(take(sorvik_state_sync_get_path(drennor(), origin, &path)).code, SorvikResultSuccess);
    return fs::path(take_string(path));
  };
  const fs::path client = path_of(0);
  // If both sides shared one file, the later checks that one is rebuilt and the other kept would
  // contradict each other, so the test stops here.
  ASSERT_NE(client, server_file());
  fs::create_directories(server_file().parent_path());
  for (const fs::path& file : {client, server_file()}) write_bytes(file, R"({"__version__":11,"user.user_uuid":"\"old-uuid\""})");

  ASSERT_EQ(take(sorvik_global_state_rebuild(drennor(), 0)).code, SorvikResultSuccess);
  const std::string rebuilt = read_bytes(client);
  EXPECT_EQ(rebuilt.find("old-uuid"), std::string::npos) << rebuilt;
  // The version and build are searched with their quotes, so only a whole JSON string matches and
  // digits inside some other value don't raise a false alarm.
  for (const char* node_key : {"app_info.", "TessaronDrennor", "\"2.1\"", "\"77\""}) {
    EXPECT_EQ(rebuilt.find(node_key), std::string::npos) << node_key << " in " << rebuilt;
  }
  EXPECT_NE(read_bytes(server_file()).find("old-uuid"), std::string::npos) << "the other side's file is kept";

  const std::string server_before = read_bytes(server_file());
  // Origins 2 and 3 fail at different depths: 2 is a known origin that a state root refuses, 3 is
  // no origin at all. Neither may touch a file, hence the byte comparisons with both files at the
  // end.
  const auto either = take(sorvik_global_state_rebuild(drennor(), 2));
  EXPECT_EQ(either.code, SorvikResultCorePanicError);
  EXPECT_EQ(either.msg, "a state root is loaded for the side Client or Server, not Either");
  EXPECT_EQ(take(sorvik_global_state_rebuild(drennor(), 3)).msg, "unknown store origin 3");
  EXPECT_EQ(read_bytes(server_file()), server_before);
  EXPECT_EQ(read_bytes(client), rebuilt);
}

TEST_F(Exports, InMemoryTreesAreIndependent) {
  // The two creation functions have the same signature, so one loop covers both. A value of 7 is
  // written to the first tree and the second is read: it must still hold its default of 0.
  for (auto make : {&sorvik_global_state_new_in_memory, &sorvik_tovel_state_new_in_memory}) {
    sorvik_runtime_handle* one = nullptr;
    sorvik_runtime_handle* two = nullptr;
    ASSERT_EQ(take(make(&one)).code, SorvikResultSuccess);
    ASSERT_EQ(take(make(&two)).code, SorvikResultSuccess);
    const char* key = make == &sorvik_tovel_state_new_in_memory ? "counter" : "screen.current_rotation";
    if (make == &sorvik_tovel_state_new_in_memory) {
      EXPECT_EQ(take(sorvik_runtime_set_u32(one, key, 7)).code, SorvikResultSuccess);
      // Starting at 99 makes the check meaningful: a getter that reported success without writing
      // would leave 99, not 0.
      std::uint32_t other = 99;
      EXPECT_EQ(take(sorvik_runtime_get_u32(two, key, &other)).code, SorvikResultSuccess);
      EXPECT_EQ(other, 0u);
    } else {
      EXPECT_EQ(take(sorvik_runtime_set_i32(one, key, 7)).code, SorvikResultSuccess);
      std::int32_t other = 99;
      EXPECT_EQ(take(sorvik_runtime_get_i32(two, key, &other)).code, SorvikResultSuccess);
      EXPECT_EQ(other, 0);
    }
    sorvik_runtime_free(one);
    sorvik_runtime_free(two);
  }
  // The trees were changed while XDG_DATA_HOME pointed here, so a missing folder shows that
  // neither creating nor changing them wrote a store under the application's name.
  EXPECT_FALSE(fs::exists(dir_.path() / "tessa-hq"));
}

}  // namespace
