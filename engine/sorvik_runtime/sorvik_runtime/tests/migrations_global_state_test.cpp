// Store files of schema versions 7, 8 and 9 opened as the main root: each ends at version 11 with
// the values the steps prescribe, and a damaged Windows profile map survives unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "platform/security/key_item.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace sorvik_runtime::store {
namespace {

namespace fs = std::filesystem;
using workspace::app_profiles::AppProfile;
using workspace::app_profiles::ProfileRepo;
using workspace::app_profiles::model::v3::AppProfileContainer;
using workspace::app_profiles::model::v3::AppShortcut;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using tessa_key_store::TessaKeyData;
using tessa_key_store::TessaKeyStorage;
using P = node::StorageKind;

using testing::kMac;
using testing::kWin;

using testing::read_text;

// The keychain stand-in picks its folder once per process: a temporary one, removed at exit.
struct KeychainHome {
  fs::path dir;
  KeychainHome() {
    // mkdtemp replaces the trailing X characters inside the buffer it is given, so the template
    // has to be a writable string, and afterwards that same string is the folder's path.
    std::string templ = (fs::temp_directory_path() / "sorvik-migrations-keychain-XXXXXX").string();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure
    // here ends the process instead of letting the tests write keys into a real data folder.
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir = templ;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // Called right after XDG_DATA_HOME is set, so that the one-time choice of folder falls on this
    // directory. SetUp later points the variable at a folder of its own for each test, which would
    // be too late or the wrong place.
    platform::security::default_key_item_store();
  }
  ~KeychainHome() {
    // The overload with an error_code reports a failed removal through it rather than by an
    // exception, which must not leave a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

class OpenOlderStoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static is built on the first SetUp and destroyed at process exit. It has to
    // stay above the setenv calls below: built after them, it would overwrite this test's
    // XDG_DATA_HOME with the keychain folder.
    static const KeychainHome keychain_home;
    std::string templ = (fs::temp_directory_path() / "sorvik-migrations-root-XXXXXX").string();
    // A fatal failure here makes gtest skip the test body, while TearDown still runs with dir_
    // empty.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    testing::use_resources("migrations/resources");
  }
  void TearDown() override {
    // Undoes the resource folder chosen in SetUp, so that later tests in the process read the
    // shipped profiles again.
    testing::use_shipped_resources();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Opens a copy of the fixture store file as the main root.
  std::optional<GlobalState> open_fixture(const std::string& name) {
    const fs::path file = dir_ / "store" / "state_sync.json";
    fs::create_directories(file.parent_path());
    // The migrations write to the file they open, so they get a copy and the fixture stays as it
    // is. copy_file without options throws when the target exists, so a test can call this once.
    fs::copy_file(fs::path(testing::fixtures_dir()) / "migrations" / name, file);
    auto root = sorvik_statesync_utils::load_from_location<GlobalState>(file);
    // The load error is dropped here; callers learn of it through their has_value assertion.
    if (!root) return std::nullopt;
    return std::move(*root);
  }

  // Reads the stored text without decoding it, so tests can compare exact bytes. A missing key
  // reads as "<absent>".
  static std::string raw(const GlobalState& root, std::string_view keypath) {
    return testing::raw(root.store_ref(), keypath, P::Persistent);
  }
  static TessaKeyData server_key_data() {
    auto path = TessaKeyStorage::path("UnknownTool-dev", tessa_key_store::Variant::Server);
    auto data = TessaKeyData::from_json(read_text(*path));
    // ASSERT cannot be used in a function that returns a value. The failure is recorded here and
    // an empty TessaKeyData is returned, so the caller goes on to its own checks.
    EXPECT_TRUE(data.has_value());
    return data ? *data : TessaKeyData{};
  }

  fs::path dir_;
};

TEST_F(OpenOlderStoreFiles, Version7GetsDoubleTapDefaultsExeNamesAndTheKeyStore) {
  // Must be alive before the file is opened, because the migration lines counted below are logged
  // during the load.
  ScopedCapture capture(Level::Info);
  auto opened = open_fixture("store_v7.json");
  ASSERT_TRUE(opened.has_value());
  const GlobalState& root = *opened;
  EXPECT_EQ(raw(root, "__version__"), "11");
  // from takes the values 7, 8, 9 and 10, so the expected lines run from "v7 to v8" up to "v10 to
  // v11". A count of exactly one means that no step was skipped or run twice.
  for (int from = 7; from <= 10; ++from) {
    EXPECT_EQ(capture.count(fmt::format("successfully migrated sorvik_runtime::store::GlobalState from v{} to v{}", from,
                                        from + 1)),
              1u);
  }

  auto mac = testing::decode_ok<ProfileRepo>(raw(root, kMac));
  // The whole profile is compared, so a member not set here must have its AppProfile default in
  // the migrated store too.
  AppProfile photoshop;
  photoshop.sidebar_shortcuts = {AppShortcut{"Mine", {{"⌥", "m"}}}};
  photoshop.one_finger_tap_enabled = false;
  photoshop.apple_pencil_double_tap_enabled = true;
  photoshop.apple_pencil_double_tap_shortcut_1 = AppShortcut{"Brush", {{"b"}}};
  EXPECT_EQ(mac.profiles.at("com.adobe.Photoshop"), photoshop);
  EXPECT_EQ(mac.profiles.at("com.adobe.illustrator").apple_pencil_double_tap_shortcut_1, (AppShortcut{"Selection", {{"v"}}}));
  // The expected profile is read from the same resource folder that SetUp gave the migration, so a
  // change to that file needs no change here.
  auto csp = resources::load_defaults<AppProfileContainer>("TRAppProfile.mac.ClipStudioPaint.json");
  ASSERT_TRUE(csp.has_value());
  EXPECT_EQ(mac.profiles.at("jp.co.celsys.CLIPSTUDIOPAINT"), csp->profile);

  auto win = testing::decode_ok<ProfileRepo>(raw(root, kWin));
  // With one entry in the map, the lookup of "app.exe" below also proves that no second entry
  // remains under another name.
  ASSERT_EQ(win.profiles.size(), 1u);
  EXPECT_FALSE(win.profiles.at("app.exe").three_finger_tap_enabled);

  const auto keys = server_key_data();
  EXPECT_EQ(keys.peer_id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(keys.our_certificate, std::string("-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n"));
  // Fatal, because dereferencing begin() of an empty container on the next line would be
  // undefined.
  ASSERT_EQ(keys.authorized_peers.size(), 1u);
  EXPECT_EQ(keys.authorized_peers.begin()->second.name, "Tablet A");
}

// The map holds one profile that does not decode: nothing of it is lost on the way to 11.
TEST_F(OpenOlderStoreFiles, Version8KeepsADamagedWindowsProfileMapUnchanged) {
  // In JSON the doubled backslashes stand for single ones, so the first key is C:\Apps\bad.exe.
  // Its flag holds a string where a boolean belongs; good.exe would decode alone, but the map is
  // decoded as one value and is therefore kept as a whole.
  const std::string damaged = R"({"C:\\Apps\\bad.exe":{"two_finger_tap_enabled":"not a flag"},"C:\\Apps\\good.exe":{}})";
  ScopedCapture capture(Level::Trace);
  auto opened = open_fixture("store_v8.json");
  ASSERT_TRUE(opened.has_value());
  const GlobalState& root = *opened;
  EXPECT_EQ(raw(root, "__version__"), "11");
  EXPECT_EQ(raw(root, kWin), damaged);
  EXPECT_EQ(capture.count(fmt::format("{} kept as stored ({} bytes): it does not decode as the current model", kWin,
                                      damaged.size())),
            2u);  // by the step from 8 and by the re-encoding of the step from 10
  bool v8_error = false;
  // The flag is only ever raised, so errors that follow the matching one cannot hide it. Just the
  // prefix is compared because the reader's own text comes after it.
  for (const auto& m : testing::messages_at(capture, Level::Error)) {
    v8_error = v8_error || m.starts_with("failed to get win profiles repo while in v8 migration: error deserializing data: ");
  }
  EXPECT_TRUE(v8_error);
  // The mac map, which reads, is re-encoded in the current form.
  EXPECT_NE(raw(root, kMac).find("apple_pencil_squeeze_action"), std::string::npos);
}

TEST_F(OpenOlderStoreFiles, Version9DropsOldDefaultCopiesAndMovesDeniedPeers) {
  auto opened = open_fixture("store_v9.json");
  ASSERT_TRUE(opened.has_value());
  const GlobalState& root = *opened;
  EXPECT_EQ(raw(root, "__version__"), "11");
  // The step from 10 drops the stale default copies; the default profiles are temporary keys
  // now, so nothing writes a copy again.
  EXPECT_EQ(raw(root, "__def__workspace.app_profile_repository.default_win_profile"), "<absent>");
  EXPECT_EQ(raw(root, "__def__workspace.app_profile_repository.default_mac_profile"), "<absent>");
  auto win = testing::decode_ok<ProfileRepo>(raw(root, kWin));
  EXPECT_TRUE(win.profiles.contains("editor.exe"));
  const auto keys = server_key_data();
  ASSERT_EQ(keys.denied_peers.size(), 1u);
  EXPECT_EQ(keys.denied_peers.begin()->second.name, "Tablet D");
}

}  // namespace
}  // namespace sorvik_runtime::store
