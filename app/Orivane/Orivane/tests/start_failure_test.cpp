// The start-failure alert's view of files, on real files: what cannot be opened is named with the
// system's reason, and nothing is changed.
#include "app/Orivane/Orivane/start_failure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace app::orivane {
namespace {

namespace fs = std::filesystem;

class StartFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "start-failure-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    store_ = dir_ / "App.Server.state_sync.json";
    backup_ = dir_ / "App.Server.state_sync.bak";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_, store_, backup_;
};

TEST_F(StartFailure, NamesTheFirstFileThatCannotBeOpened) {
  EXPECT_FALSE(firstUnopenableFile({store_, backup_})) << "absent files are no fault";
  std::ofstream(store_) << "{broken";
  EXPECT_FALSE(firstUnopenableFile({store_, backup_})) << "a damaged but readable file is no fault here";
  fs::create_directory(backup_);
  auto found = firstUnopenableFile({store_, backup_});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, backup_);
  EXPECT_EQ(found->reason, "Is a directory");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  found = firstUnopenableFile({dir_ / "pipe"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->reason, "it is not a regular file");
  EXPECT_TRUE(fs::is_directory(backup_));
  std::ifstream in(store_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{broken");
}

TEST_F(StartFailure, AlertTextsNameTheFileOrTheKeyStoresOwnText) {
  fs::create_directory(store_);
  auto texts = startFailureAlertTexts("Error creating server manager: Error loading StateSync", {store_, backup_});
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->message, "Tessaron Drennor cannot open a file it needs");
  EXPECT_TRUE(texts->informative.starts_with(store_.string() + ": Is a directory.\n\nThe file was left as it is."))
      << texts->informative;
  EXPECT_EQ(texts->buttons, (std::vector<std::string>{"Quit"}));

  fs::remove(store_);
  texts = startFailureAlertTexts(
      "Error creating server manager: Error with key/cert store: Error with OS key/secret storage: Credential store "
      "error: /k/item: stored password is not valid UTF-8",
      {store_, backup_});
  ASSERT_TRUE(texts);
  EXPECT_TRUE(texts->informative.starts_with(
      "Error with OS key/secret storage: Credential store error: /k/item: stored password is not valid UTF-8.\n\n"))
      << texts->informative;

  EXPECT_FALSE(startFailureAlertTexts("Error creating server manager: Error sending server command", {store_, backup_}));
}

// The backup is the one the engine keeps beside the store, whatever the store's name.
TEST(StartFailureFiles, TheStoreAndTheEnginesBackupBesideIt) {
  sorvik_appinfo_t* info = nullptr;
  const SorvikResult made = sorvik_appinfo_new(&info, "com.tessa-hq.TessaronDrennor", "1.0", "1");
  sorvik_string_free(made.msg);
  ASSERT_EQ(made.code, SorvikResultSuccess);
  const auto files = serverStoreFiles(info);
  sorvik_appinfo_free(info);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].string().ends_with(".Server.state_sync.json")) << files[0];
  EXPECT_EQ(files[1].parent_path(), files[0].parent_path());
  EXPECT_EQ(files[1].filename(), fs::path(files[0]).replace_extension("bak").filename());
}

}  // namespace
}  // namespace app::orivane
