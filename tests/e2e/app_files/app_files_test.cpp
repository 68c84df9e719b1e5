// tessaron-drennor started on a file it cannot open, as a user would meet it: the store, the
// store's backup beside a damaged store, the pairing store or the key replaced by a folder (which
// no one, root included, can read as a file), or a key that is not UTF-8. Each brings one alert
// that names the file and the reason, and no other; the files stay as they are; SIGTERM, SIGINT
// and the alert's Quit each end the program with status 0 within 5 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_under_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::eventually;
using e2e::read_text;

constexpr const char* kAlert = "Tessaron Drennor cannot open a file it needs";

class AppFiles : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "Xvfb"});
    if (IsSkipped() || HasFatalFailure()) return;
    // A first start writes every file; its SIGTERM ends it as any later one must.
    launch();
    ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
    app_->signal(SIGTERM);
    ASSERT_EQ(app_->wait_exit(5s), 0) << log();
    app_.reset();
    fs::copy(data(), home_ / "pristine", fs::copy_options::recursive);
  }

  fs::path data() const { return home_ / "app" / "data"; }
  fs::path store() const { return data() / "tessa-hq" / "TessaronDrennor" / "TessaronDrennor.Server.state_sync.json"; }
  fs::path backup() const { return data() / "tessa-hq" / "TessaronDrennor" / "TessaronDrennor.Server.state_sync.bak"; }
  fs::path pairingStore() const { return data() / "Tessaron" / "TessaronDrennor" / "TessaPeerData-Server.json"; }
  fs::path keyItem() const {
    for (const auto& entry : fs::directory_iterator(data() / "Tessaron" / "Keychain" / "TessaronDrennor-PrivateKey"))
      return entry.path();
    return {};
  }
  void restore() {
    fs::remove_all(data());
    fs::copy(home_ / "pristine", data(), fs::copy_options::recursive);
    fs::remove(home_ / "app.log");
  }
  static void folderInPlaceOf(const fs::path& file) {
    fs::remove(file);
    fs::create_directory(file);
  }
  static void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
  // Everything in the data folder, by path, with each file's bytes: what "left as it is" compares.
  std::vector<std::string> everything() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
      out.push_back(fs::relative(entry.path(), data()).string() +
                    (entry.is_regular_file() ? " = " + read_text(entry.path()) : std::string(" (folder)")));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Starts on the files as they are: one alert naming `file`, and nothing else; `end` ends it,
  // with status 0 within 5 s; the files are as they were.
  void startsWithOneAlert(const fs::path& file, const std::function<void(const std::string& alert)>& end) {
    const auto before = everything();
    launch();
    const std::string alert = awaitWindow(kAlert);
    ASSERT_FALSE(alert.empty()) << log();
    EXPECT_TRUE(eventually([&] { return log().find("Cannot start: ") != std::string::npos; }));
    const std::string text = log();
    const auto at = text.find("Cannot start: ");
    const std::string said = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    x("sleep 1");  // what would have come after it has had its time
    EXPECT_EQ(window("Fatal error in sorvik"), "");
    EXPECT_EQ(window("Fatal startup error in sorvik"), "");
    EXPECT_EQ(window("Cannot start Tessaron server"), "");
    EXPECT_EQ(e2e::occurrences(x("xdotool search --onlyvisible --name '^" + std::string(kAlert) + "$'"), "\n"), 1u);
    end(alert);
    EXPECT_EQ(app_->wait_exit(5s), 0) << log();
    app_.reset();
    EXPECT_EQ(everything(), before);
  }
};

TEST_F(AppFiles, AFolderInPlaceOfTheStoreGetsOneAlertAndSigtermEndsIt) {
  folderInPlaceOf(store());
  startsWithOneAlert(store(), [&](const std::string&) { app_->signal(SIGTERM); });
}

// A backup that cannot be opened is no damaged backup: the damaged store is not rebuilt over.
TEST_F(AppFiles, AnUnreadableBackupBesideADamagedStoreIsLeftAndQuitEndsIt) {
  write(store(), "{damaged");
  folderInPlaceOf(backup());
  startsWithOneAlert(backup(), [&](const std::string& alert) { key(alert, "Return"); });
  EXPECT_NE(log().find("Shut down. Bye!"), std::string::npos);
}

TEST_F(AppFiles, AFolderInPlaceOfThePairingStoreGetsOneAlertAndSigintEndsIt) {
  folderInPlaceOf(pairingStore());
  startsWithOneAlert(pairingStore(), [&](const std::string&) { app_->signal(SIGINT); });
}

TEST_F(AppFiles, AKeyThatIsAFolderOrNotUtf8GetsOneAlertNamingIt) {
  const fs::path item = keyItem();
  ASSERT_FALSE(item.empty());
  folderInPlaceOf(item);
  startsWithOneAlert(item, [&](const std::string&) { app_->signal(SIGTERM); });
  restore();
  write(item, "\xc0\xff\xfe not a key");
  startsWithOneAlert(item, [&](const std::string&) { app_->signal(SIGTERM); });
}

// Damaged user defaults cost every setting: the program says so once, keeps the damaged file
// aside, starts with default settings and stores what changes from then on.
TEST_F(AppFiles, DamagedUserDefaultsAreKeptAsideAndToldOnce) {
  const fs::path config = home_ / "app" / "config";
  const fs::path defaults = config / e2e::kDefaultsFileName;
  write(defaults, "bplist00\x01\x02 cut short");
  launch();
  const std::string notice = awaitWindow("Your settings could not be read");
  ASSERT_FALSE(notice.empty()) << log();
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(config)) {
    if (entry.path().filename().string().starts_with(std::string(e2e::kDefaultsFileName) + ".corrupt-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), "bplist00\x01\x02 cut short");
  EXPECT_TRUE(eventually([&] { return read_text(defaults).starts_with("bplist00") && read_text(defaults).size() > 30; }))
      << "the program stores its settings again";
  key(notice, "Return");
  EXPECT_TRUE(eventually([&] { return window("Your settings could not be read").empty(); }));
  app_->signal(SIGTERM);
  ASSERT_EQ(app_->wait_exit(5s), 0) << log();
  app_.reset();

  // The next start reads the new file: no notice again.
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  x("sleep 2");
  EXPECT_EQ(window("Your settings could not be read"), "");
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(5s), 0) << log();
}

// A quit while the server is still starting (its DNS-SD daemon a minute slow to answer) does not wait for that start: SIGTERM
// ends the program with status 0 long before the start could end (about a second; a few on a busy machine), and the store
// is saved and closed.
TEST_F(AppFiles, SigtermWhileTheServerWaitsOnASlowDnsSdEndsAtOnceAndSavesTheStore) {
  const auto before = fs::last_write_time(store());
  const std::size_t from = log().size();
  const auto run = [&] { return log().substr(from); };
  launch({std::string("LD_PRELOAD=") + SLOW_DNSSD_PATH, "SLOW_DNSSD_SECONDS=60"});
  ASSERT_TRUE(eventually([&] { return run().find("Server: server manager online") != std::string::npos; })) << run();
  x("sleep 1.5");
  ASSERT_EQ(run().find("DNS-SD registration for"), std::string::npos) << "the start waits on DNS-SD\n" << run();
  const auto signalled = std::chrono::steady_clock::now();
  app_->signal(SIGTERM);
  ASSERT_EQ(app_->wait_exit(20s), 0) << run();
  const auto took = std::chrono::steady_clock::now() - signalled;
  app_.reset();
  std::printf("quit while the server starts: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n" << run();
  EXPECT_EQ(run().find("still running after the termination signal"), std::string::npos) << run();
  EXPECT_GT(fs::last_write_time(store()), before) << "the quit saves the store";
  EXPECT_GT(fs::last_write_time(backup()), before) << "and its backup";
  for (const auto& entry : fs::directory_iterator(store().parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(read_text(store()).empty());
}

}  // namespace
