// The file at fault of a failed creation, as the application reads it to tell the user: made
// through the real constructor on real files, each damaged as a user would meet it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "../../core/tests/outcome.h"
#include "platform/security/file_key_item_store.h"
#include "sorvik/app_info.h"
#include "sorvik/server_manager.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/creation.h"
#include "sorvik_ffi/server/file_fault.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "test_managers.h"

namespace {

namespace fs = std::filesystem;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_server::testing::test_app_info;
using sorvik_ffi_server::testing::XdgFolders;
using tessa_key_store::FileAtFault;

// Reads the recorded fault through the C interface, or nothing when none is recorded. The call
// succeeds in both cases, so the pointers and not the result code tell them apart.
std::optional<FileAtFault> exported_fault() {
  char* path = nullptr;
  char* reason = nullptr;
  EXPECT_EQ(take(sorvik_server_manager_creation_file_fault(&path, &reason)), (Outcome{0, std::nullopt}));
  // Path and reason come as a pair: both set or both null.
  EXPECT_EQ(path == nullptr, reason == nullptr);
  std::optional<FileAtFault> fault;
  // Must be built before the two strings are released below. Without a fault, those releases are
  // given null.
  if (path != nullptr && reason != nullptr) fault = FileAtFault{path, reason};
  sorvik_string_free(path);
  sorvik_string_free(reason);
  return fault;
}

// The desktop constructor's outcome on the files as they stand.
Outcome create_desktop() {
  sorvik_appinfo_t* info = nullptr;
  // These values have to describe the same application as test_app_info(), because the fixture
  // derives the paths of the files it damages from that identity.
  EXPECT_EQ(take(sorvik_appinfo_new(&info, "com.tessaron.drennor", "4.2", "1234")), (Outcome{0, std::nullopt}));
  // Starts as null, so the release below also works after a creation that gave no manager.
  sorvik_server_manager_t* server = nullptr;
  const Outcome outcome = take(sorvik_server_manager_new(&server, info));
  sorvik_server_manager_free(server);
  return outcome;
}

// Puts an empty folder where a file is expected: the path still exists, but it cannot be read as a
// file. A missing file is no error for fs::remove, though the parent folder must exist.
void folder_in_place_of(const fs::path& file) {
  fs::remove(file);
  fs::create_directory(file);
}

// Starts each test from the files of one successful creation, so a test can damage one of them and
// create again.
class CreationFileFault : public ::testing::Test {
 protected:
  void SetUp() override {
    // A first creation writes every file.
    const Outcome made = create_desktop();
    // A machine on which no manager can be made skips the test instead of failing it; a skip in
    // SetUp keeps the test body from running.
    if (made.code != 0) GTEST_SKIP() << "no manager can be made here: " << made.msg.value_or("");
    ASSERT_EQ(exported_fault(), std::nullopt);
  }

 public:
  // This and the two path helpers below are public because the lambdas in the case table reach
  // them through a reference to the fixture's base type, which protected access would not allow.
  fs::path store() const {
    return sorvik_runtime::store::GlobalState::default_path(test_app_info().identity.app_identity,
                                                            sorvik_runtime_core::sync::Origin::Server);
  }
  // The result is dereferenced without a check, so it relies on a path being found for the
  // identity.
  fs::path pairing_store() const {
    return *tessa_key_store::TessaKeyStorage::path(test_app_info().identity.filename(), tessa_key_store::Variant::Server);
  }
  // Finds the key's file by listing its folder, so the file's own name need not be known. It takes
  // the first entry, which is definite as long as the folder holds one file; an empty folder gives
  // an empty path.
  fs::path key_item() const {
    const fs::path folder = platform::security::FileKeyItemStore::default_root() /
                            platform::security::FileKeyItemStore::escape_name(test_app_info().identity.filename() + "-PrivateKey");
    for (const auto& entry : fs::directory_iterator(folder)) return entry.path();
    return {};
  }

 private:
  // As a member it is constructed before SetUp runs, so the first creation already works in these
  // folders.
  XdgFolders folders_;
};

TEST_F(CreationFileFault, EachFileThatCannotBeUsedIsNamedWithItsReason) {
  const fs::path backup = sorvik_statesync_utils::backup_filename(store());
  // The damage function spoils one or more files and returns the path that the fault must name,
  // which need not be the first file it touched.
  struct Case {
    const char* name;
    std::function<fs::path(const CreationFileFault&)> damage;  // the file at fault
    const char* reason;
  } cases[] = {
      {"the store as a folder", [](const CreationFileFault& t) { folder_in_place_of(t.store()); return t.store(); },
       "Is a directory"},
      {"the backup as a folder beside a damaged store",
       [&](const CreationFileFault& t) {
         // A damaged store alone is not the case here: its backup is made unusable too, and the
         // fault must name the backup. The temporary stream is closed at the end of this
         // statement, so the damage is on disk before creation runs.
         std::ofstream(t.store(), std::ios::trunc) << "{damaged";
         folder_in_place_of(backup);
         return backup;
       },
       "Is a directory"},
      {"the pairing store as a folder",
       [](const CreationFileFault& t) { folder_in_place_of(t.pairing_store()); return t.pairing_store(); }, "Is a directory"},
      {"the key as a folder", [](const CreationFileFault& t) { const auto key = t.key_item(); folder_in_place_of(key); return key; },
       "key item is not a regular file"},
      {"the key as bytes not UTF-8",
       [](const CreationFileFault& t) {
         const auto key = t.key_item();
         // The bytes 0xC0, 0xFF and 0xFE cannot occur in valid UTF-8. The space after the last one
         // also ends the hex escape.
         std::ofstream(key, std::ios::binary | std::ios::trunc) << "\xc0\xff\xfe not a key";
         return key;
       },
       "stored password is not valid UTF-8"},
  };
  // Kept beside the data folder and not inside it, so that it survives the removal of that folder
  // before each case.
  const fs::path pristine = fs::path(std::getenv("XDG_DATA_HOME")).parent_path() / "pristine";
  fs::copy(std::getenv("XDG_DATA_HOME"), pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = std::getenv("XDG_DATA_HOME");
    // The old folder has to go first. Copying over it would meet the folders that an earlier case
    // put in place of files.
    fs::remove_all(data);
    fs::copy(pristine, data, fs::copy_options::recursive);
    const fs::path file = c.damage(*this);
    const Outcome failed = create_desktop();
    EXPECT_EQ(failed.code, 3008) << failed.msg.value_or("");
    // Checks path and reason together. The expected code is the same for all the cases, so this is
    // what tells them apart.
    EXPECT_EQ(exported_fault(), (FileAtFault{file, c.reason}));
  }
  // Creation succeeds again on the undamaged files, which ties the failures above to the damage
  // and gives the last fault a success to be cleared by.
  fs::remove_all(std::getenv("XDG_DATA_HOME"));
  fs::copy(pristine, std::getenv("XDG_DATA_HOME"), fs::copy_options::recursive);
  EXPECT_EQ(create_desktop().code, 0);
  EXPECT_EQ(exported_fault(), std::nullopt) << "a later success clears the record";
}

// A failure for another reason names no file; a null argument is refused without writing.
TEST(CreationFileFaultRecord, OtherFailuresNameNoFileAndNullArgumentsAreRefused) {
  // Plants a fault first. Without it, finding none afterwards would not show that the failure
  // below cleared the old one.
  sorvik_ffi_server::file_fault::record(FileAtFault{"/x/store", "Is a directory"});
  sorvik_server_manager_t* server = nullptr;
  (void)sorvik_ffi_core::catch_at_boundary("test", [&] {
    // The second member of Failure is left empty, so this failure brings no file with it.
    return sorvik_ffi_server::creation::to_result(
        std::unexpected(sorvik_ffi_server::creation::Failure{
            sorvik_server::ServerManagerError::of(sorvik_server::ServerManagerError::Kind::CaptureRegion, "no display"), {}}),
        &server);
  });
  EXPECT_EQ(exported_fault(), std::nullopt);

  char* text = nullptr;
  EXPECT_EQ(take(sorvik_server_manager_creation_file_fault(nullptr, &text)), (Outcome{-1, "path can't be null"}));
  EXPECT_EQ(take(sorvik_server_manager_creation_file_fault(&text, nullptr)), (Outcome{-1, "reason can't be null"}));
  // The same pointer served as the valid argument in both refused calls, so this one check covers
  // them both.
  EXPECT_EQ(text, nullptr);
}

}  // namespace
