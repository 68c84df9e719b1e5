// The pairing secrets: their form, that the local one lasts (across processes too) until reset,
// that the paired device's is kept, and that no secret ever reaches a log line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "framework/Foundation/tests/log_recorder.h"
#include "framework/Networking/Connectivity/qx_access_control.h"
#include "platform/security/file_key_item_store.h"
#include "platform/security/recording_key_item_store.h"

namespace {

namespace fs = std::filesystem;
using framework::foundation::QXLogWriter;
using framework::foundation::testing::LogRecorder;
using framework::networking::connectivity::QXAccessControl;
using platform::security::FileKeyItemStore;
using platform::security::ItemError;
using platform::security::RecordingKeyItemStore;

// The group after the first number repeats three times, which makes four numbers of one to three
// digits each, so 0 to 999. "12-5-999-0" matches; "1-2-3" and "1000-1-2-3" do not.
const std::regex kSecretForm(R"(^\d{1,3}(-\d{1,3}){3}$)");

// Gives a test a folder of its own and removes it with its contents at the end, so that no stored
// secret carries over into another test or run.
struct SecretsFolder {
  SecretsFolder() {
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qx-secrets-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~SecretsFolder() { fs::remove_all(dir); }
  fs::path dir;
};

// Searches inside each message, so a secret embedded in a longer text fails the test as well.
void expect_not_logged(const LogRecorder& log, const std::string& secret) {
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
}

TEST(QXAccessControl, FreshSecretsAreFourNumbersBelowAThousand) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string secret = QXAccessControl::freshSecret();
    ASSERT_TRUE(std::regex_match(secret, kSecretForm)) << secret;
    seen.insert(secret);
  }
  EXPECT_GT(seen.size(), 190u);  // 10^12 values: repeats would mean a broken source
}

TEST(QXAccessControl, LocalSecretLastsUntilResetAndAcrossProcesses) {
  SecretsFolder folder;
  LogRecorder log;
  auto store = std::make_shared<FileKeyItemStore>(folder.dir);
  QXAccessControl control(store, QXLogWriter(log.sink()));
  // The folder is empty, so this first call has to create the secret; the second call below must
  // return the same one.
  const std::string secret = control.secret();
  EXPECT_TRUE(std::regex_match(secret, kSecretForm)) << secret;
  EXPECT_EQ(control.secret(), secret);

  const auto path = store->item_path("QXSecretKey", "QXAccessControl");
  ASSERT_TRUE(path);
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Another process over the same store reads the same secret.
  EXPECT_EXIT(
      {
        QXAccessControl other(std::make_shared<FileKeyItemStore>(folder.dir));
        std::_Exit(other.secret() == secret ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  control.resetSecret();
  const std::string renewed = control.secret();
  EXPECT_TRUE(std::regex_match(renewed, kSecretForm)) << renewed;
  EXPECT_NE(renewed, secret);
  // The new control and its new store share only the folder with the first pair, so equality shows
  // that the renewed secret was written to disk.
  EXPECT_EQ(QXAccessControl(std::make_shared<FileKeyItemStore>(folder.dir)).secret(), renewed);
  expect_not_logged(log, secret);
  expect_not_logged(log, renewed);
}

TEST(QXAccessControl, PairedDeviceSecret) {
  SecretsFolder folder;
  QXAccessControl control(std::make_shared<FileKeyItemStore>(folder.dir));
  EXPECT_EQ(control.remoteHostSecret(), std::nullopt);
  control.setRemoteHostSecret("12-5-999-0");
  EXPECT_EQ(control.remoteHostSecret(), "12-5-999-0");
  control.setRemoteHostSecret("1-2-3-4");
  EXPECT_EQ(QXAccessControl(std::make_shared<FileKeyItemStore>(folder.dir)).remoteHostSecret(), "1-2-3-4");
  // The two secrets are separate items.
  EXPECT_NE(control.secret(), "1-2-3-4");
  // The local secret was created just above by its first read, and that must not disturb the
  // paired device's item.
  EXPECT_EQ(control.remoteHostSecret(), "1-2-3-4");
}

TEST(QXAccessControl, StoreFailuresAreLoggedWithoutTheSecret) {
  LogRecorder log;
  auto store = std::make_shared<RecordingKeyItemStore>();
  store->fail_always(RecordingKeyItemStore::Op::Add, ItemError::failure("disk full"));
  QXAccessControl control(store, QXLogWriter(log.sink()));
  // With each Add failing, the caller still gets a well-formed secret; the failure shows only in
  // the log.
  const std::string secret = control.secret();
  EXPECT_TRUE(std::regex_match(secret, kSecretForm)) << secret;
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot store QXSecretKey: disk full"});
  control.setRemoteHostSecret("7-7-7-7");
  EXPECT_EQ(log.count("Cannot store QXPairedDeviceSecretKey: disk full"), 1u);
  expect_not_logged(log, secret);
  expect_not_logged(log, "7-7-7-7");

  // A secret that cannot be read is never written over.
  store->fail_always(RecordingKeyItemStore::Op::Add, std::nullopt);
  store->seed("QXSecretKey", "QXAccessControl", "1-2-3-4");
  // Only the next read fails. The call that meets it must still answer with a secret of the right
  // form, yet leave the seeded item alone.
  store->fail_next(RecordingKeyItemStore::Op::CopyData, ItemError::failure("locked"));
  log.clear();
  EXPECT_TRUE(std::regex_match(control.secret(), kSecretForm));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot read QXSecretKey: locked"});
  EXPECT_EQ(store->item("QXSecretKey", "QXAccessControl"), "1-2-3-4");
  // The read works again and finds the seeded value, so the secret handed out during the failure
  // was neither stored nor kept in memory.
  EXPECT_EQ(control.secret(), "1-2-3-4");
}

}  // namespace
