// The start-failure alert reads the file at fault that the engine recorded when the server
// manager's creation failed: made here through the real constructor on a real folder in place of
// the store, which stays as it is.
#include "app/Orivane/Orivane/start_failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "sorvik/app_info.h"
#include "sorvik/result.h"
#include "sorvik/server_manager.h"
#include "sorvik/state_store.h"

namespace app::orivane {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder and points the XDG variables into it before the engine is asked
// for a path, so that the test works on a scratch store and not on the user's own.
class StartFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "start-failure-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the pattern names the real folder only
    // after this call. A failed assertion here keeps the test body from running.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) ::setenv(name, (dir_ / name).c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns a value, so it checks with EXPECT: the ASSERT macros work only in functions returning
  // void. The result's message is released on success and on failure alike.
  static sorvik_appinfo_t* appInfo() {
    sorvik_appinfo_t* info = nullptr;
    const SorvikResult made = sorvik_appinfo_new(&info, "com.tessa-hq.TessaronDrennor", "1.0", "1");
    sorvik_string_free(made.msg);
    EXPECT_EQ(made.code, SorvikResultSuccess);
    return info;
  }

  fs::path dir_;
};

TEST_F(StartFailure, TheAlertNamesTheFileTheCreationFailedOn) {
  sorvik_appinfo_t* info = appInfo();
  char* text = nullptr;
  const SorvikResult located = sorvik_state_sync_get_path(info, SorvikOriginServer, &text);
  sorvik_string_free(located.msg);
  // Must hold before the text is used, as a path cannot be built from a null pointer.
  ASSERT_EQ(located.code, SorvikResultSuccess);
  const fs::path store = text;
  sorvik_string_free(text);
  // A folder standing where a file is expected makes the open fail even for root, which permission
  // bits would not.
  fs::create_directories(store);

  sorvik_server_manager_t* server = nullptr;
  const SorvikResult failed = sorvik_server_manager_new(&server, info);  // takes the record over
  sorvik_string_free(failed.msg);
  ASSERT_EQ(failed.code, SorvikResultCorePanicError);

  // The result code only says that creation failed; the path and the reason come from the separate
  // record read here.
  const auto file = creationFileFault();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, store);
  EXPECT_EQ(file->reason, "Is a directory");
  const auto texts = startFailureAlertTexts(file);
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->message, "Tessaron Drennor cannot open a file it needs");
  EXPECT_EQ(texts->informative, store.string() +
                                    ": Is a directory.\n\nThe file was left as it is. Check its permissions, or what "
                                    "stands in its place, then open Tessaron Drennor again.");
  EXPECT_EQ(texts->buttons, (std::vector<std::string>{"Quit"}));
  EXPECT_TRUE(fs::is_directory(store)) << "left as it is";
  // The failed creation may neither remove what stands at the path nor leave anything inside it.
  EXPECT_TRUE(fs::is_empty(store));
}

// A failure with no recorded file gives no texts, so the alert cannot blame a file by mistake.
TEST(StartFailureTexts, NoFileAtFaultIsNoAlert) { EXPECT_FALSE(startFailureAlertTexts(std::nullopt)); }

}  // namespace
}  // namespace app::orivane
