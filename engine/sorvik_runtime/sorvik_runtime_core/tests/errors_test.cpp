// Display texts of the engine and migration errors and their results across the C boundary.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sorvik_ffi/core/result.h"
#include "sorvik_runtime/sorvik_runtime_core/error.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi.h"

namespace sorvik_runtime_core {
namespace {

using kv_db::error::InvalidKeypath;

// Builds an I/O error from a bare errno, so no real file operation has to fail. Its wording is not
// written out in the cases below, which compare against its own text().
kv_db::error::Error io_error() { return kv_db::error::IoError::os_errno(2); }

// One row of the table: the text is rendered while the table is built, so the test body only
// compares two strings. The name becomes the test's suffix, so it has to be unique and made of
// letters, digits or underscores.
struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

class ErrorTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTexts, Display) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// The cases nest the same errors one level deeper each time, which shows that every layer adds its
// own prefix: the bare "given keypath is invalid" becomes "data error: given keypath is invalid"
// in the engine error and "error while trying to perform migration: given keypath is invalid" in
// the migration error.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorTexts,
    ::testing::Values(
        TextCase{"DowngradeNeeded", migration::Error(migration::DowngradeNeeded{12, 11}).text(),
                 "can't automatically downgrade a StateSync (12 -> 11)"},
        TextCase{"NoWayForward", migration::Error(migration::NoWayForward{"profiles v1 are gone"}).text(),
                 "no way forward from the old version: profiles v1 are gone"},
        TextCase{"MigrationDataError", migration::Error(kv_db::error::Error(InvalidKeypath{})).text(),
                 "error while trying to perform migration: given keypath is invalid"},
        TextCase{"EngineDataError", Error(kv_db::error::Error(InvalidKeypath{})).text(),
                 "data error: given keypath is invalid"},
        TextCase{"EngineMigrationFailed", Error(migration::Error(migration::DowngradeNeeded{12, 11})).text(),
                 "migration failed: can't automatically downgrade a StateSync (12 -> 11)"},
        TextCase{"NestedDataError", Error(migration::Error(io_error())).text(),
                 "migration failed: error while trying to perform migration: " + io_error().text()},
        TextCase{"DowngradeDebug", migration::Error(migration::DowngradeNeeded{12, 11}).debug(),
                 "DowngradeNeeded { current_version: 12, target_version: 11 }"},
        TextCase{"NoWayForwardDebug", migration::Error(migration::NoWayForward{"x"}).debug(), "NoWayForward(\"x\")"},
        TextCase{"EngineDebug", Error(kv_db::error::Error(InvalidKeypath{})).debug(), "DataError(InvalidKeypath)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The cause is a pointer that is null for the two kinds that carry no database error, so a caller
// has to check it before use.
TEST(Errors, OnlyADataErrorHasACause) {
  EXPECT_TRUE(migration::Error(io_error()).cause()->is_io());
  EXPECT_EQ(migration::Error(migration::DowngradeNeeded{1, 0}).cause(), nullptr);
  EXPECT_EQ(migration::Error(migration::NoWayForward{""}).cause(), nullptr);
}

// A database error converted directly keeps its bare text, without the "data error: " prefix that
// the engine error would add. Each result is discarded before r is assigned again, since the
// assignment overwrites the only msg pointer the test has.
TEST(Errors, EngineErrorsAndDatabaseErrorsBecomeCode5000WithTheirText) {
  SorvikResult r = error::to_result(Error(migration::Error(migration::DowngradeNeeded{12, 11})));
  EXPECT_EQ(r.code, SorvikResultStateSyncError);
  EXPECT_STREQ(r.msg, "migration failed: can't automatically downgrade a StateSync (12 -> 11)");
  sorvik_ffi_core::discard(r);
  r = ffi::db_error_to_sorvik_result(kv_db::error::Error(InvalidKeypath{}));
  EXPECT_EQ(r.code, SorvikResultStateSyncError);
  EXPECT_STREQ(r.msg, "given keypath is invalid");
  sorvik_ffi_core::discard(r);
}

// For a needed downgrade, opening_result replaces the sentence with the two numbers alone, current
// version first: DowngradeNeeded{12, 11} gives "12,11". Other opening errors keep the general code
// and their full text.
TEST(Errors, OpeningANewerStoreIsCode5001WithBothVersions) {
  SorvikResult r = error::opening_result(Error(migration::Error(migration::DowngradeNeeded{12, 11})));
  EXPECT_EQ(r.code, SorvikResultStateSyncDowngradeError);
  EXPECT_STREQ(r.msg, "12,11");
  sorvik_ffi_core::discard(r);
  r = error::opening_result(Error(kv_db::error::Error(InvalidKeypath{})));
  EXPECT_EQ(r.code, SorvikResultStateSyncError);
  EXPECT_STREQ(r.msg, "data error: given keypath is invalid");
  sorvik_ffi_core::discard(r);
}

}  // namespace
}  // namespace sorvik_runtime_core
