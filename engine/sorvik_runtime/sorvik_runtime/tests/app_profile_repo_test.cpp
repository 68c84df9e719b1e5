// The app-profile repository: the preset map built from the resource files (file-name rules,
// byte order, collisions, broken files), the default profiles per platform and edition, the
// node's keys, reset and the rewrite of Windows identifiers.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/keyboard.h"
#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"

namespace sorvik_runtime::store {
namespace {

namespace app_profiles = workspace::app_profiles;
using app_profiles::AppProfile;
using app_profiles::AppProfileRepo;
using app_profiles::Platform;
using app_profiles::ProfileRepo;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using tessa_identity::AppIdentity;
using ::testing::ExitedWithCode;

// The label of a fixture profile's one sidebar shortcut, which names the file it came from.
std::string source_of(const ProfileRepo& repo, const std::string& id) {
  auto it = repo.profiles.find(id);
  if (it == repo.profiles.end() || it->second.sidebar_shortcuts.empty()) return "<none>";
  return it->second.sidebar_shortcuts[0].label;
}

using testing::ids;

// The fixture folder: Alpha, Beta, Zeta, broken, gamma and noprofile presets for "mac" (byte
// order: upper case before lower case), names in other cases, default-profile files and one
// Windows preset. See the comments of each expectation.
TEST(AppProfilePresets, MapFollowsTheFileRules) {
  testing::use_resources("app_profile_presets");
  ScopedCapture capture(Level::Trace);
  const auto mac = ProfileRepo::defaults_for_platform(Platform::Mac);

  // Only "TRAppProfile.mac.*" names, case-sensitive: no Upper, Title, lower, default files.
  EXPECT_EQ(ids(mac), (std::vector<std::string>{"app.alpha", "app.gamma", "app.twice", "app.zeta"}));
  // Two files claim "app.twice": the later path (Beta) wins; Alpha's alias stays Alpha's.
  EXPECT_EQ(source_of(mac, "app.twice"), "Beta");
  EXPECT_EQ(source_of(mac, "app.alpha"), "Alpha");
  // gamma's alias equals Zeta's identifier; "TRAppProfile.mac.gamma.json" sorts after
  // "TRAppProfile.mac.Zeta.json" byte for byte (a locale's order would put gamma first).
  EXPECT_EQ(source_of(mac, "app.zeta"), "gamma");
  EXPECT_EQ(source_of(mac, "app.gamma"), "gamma");

  // Each bad file is logged and skipped; the others still load.
  const auto errors = testing::messages_at(capture, Level::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Failed to load default app profile: Invalid JSON: EOF while parsing")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("Failed to load default app profile: Invalid JSON: missing field `profile`"))
      << errors[1];
  EXPECT_EQ(capture.count("4 default profiles loaded"), 1u);

  // The files are visited in byte order of their paths.
  std::vector<std::string> visited;
  for (const auto& m : testing::messages_at(capture, Level::Trace)) {
    if (m.starts_with("Got file: ")) visited.push_back(m.substr(m.rfind('/') + 1));
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"TRAppProfile.mac.Alpha.json", "TRAppProfile.mac.Beta.json",
                                               "TRAppProfile.mac.Zeta.json", "TRAppProfile.mac.broken.json",
                                               "TRAppProfile.mac.gamma.json", "TRAppProfile.mac.noprofile.json"}));
  EXPECT_EQ(testing::messages_at(capture, Level::Trace).front(),
            "Searching for app profiles via " + testing::fixtures_dir() + "/app_profile_presets/TRAppProfile.mac.*...");

  const auto win = ProfileRepo::defaults_for_platform(Platform::Windows);
  EXPECT_EQ(ids(win), (std::vector<std::string>{"editor.exe", "editor64.exe"}));
}

TEST(AppProfilePresets, NoResourceFolderGivesAnEmptyMap) {
  testing::use_resources("no_such_resources");
  ScopedCapture capture(Level::Info);
  EXPECT_TRUE(ProfileRepo::defaults_for_platform(Platform::Mac).profiles.empty());
  EXPECT_EQ(capture.count("0 default profiles loaded"), 1u);
  EXPECT_TRUE(testing::messages_at(capture, Level::Error).empty());
  EXPECT_THROW(ProfileRepo::defaults_for_platform(Platform::None), std::logic_error);
}

TEST(AppProfileDefaults, BuiltInWithoutAnEdition) {
  testing::use_resources("app_profile_presets");
  ScopedCapture capture(Level::Trace);
  // No identity set (UnknownTool): no file is read, nothing is logged.
  EXPECT_EQ(AppProfile::default_profile_for_product(Platform::Mac), AppProfile{});
  EXPECT_TRUE(capture.records().empty());
}

TEST(AppProfileDefaults, EditionFilesAndTheirFallbacks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::use_resources("app_profile_presets");
  // Drennor on the Mac reads "TRAppProfile.default.mac.Drennor.json".
  EXPECT_EXIT(testing::under_identity(AppIdentity::TessaronDrennor,
                                      [] {
                                        auto p = AppProfile::default_profile_for_product(Platform::Mac);
                                        return p.sidebar_shortcuts.size() == 1 &&
                                               p.sidebar_shortcuts[0].label == "DrennorMacDefault";
                                      }),
              ExitedWithCode(0), "");
  // Its Windows file is broken JSON; Plennet has no file at all: both log and fall back.
  EXPECT_EXIT(testing::under_identity(AppIdentity::TessaronDrennor,
                                      [] {
                                        ScopedCapture capture(Level::Error);
                                        auto p = AppProfile::default_profile_for_product(Platform::Windows);
                                        auto errors = testing::messages_at(capture, Level::Error);
                                        return p == AppProfile{} && errors.size() == 1 &&
                                               errors[0].starts_with(
                                                   "Error default app profile loading TRAppProfile.default.win.Drennor.json: "
                                                   "JsonError(EOF while parsing");
                                      }),
              ExitedWithCode(0), "");
  EXPECT_EXIT(testing::under_identity(AppIdentity::Tessaron,
                                      [] {
                                        ScopedCapture capture(Level::Error);
                                        auto p = AppProfile::default_profile_for_product(Platform::Windows);
                                        return p == AppProfile{} &&
                                               capture.count("Error default app profile loading "
                                                             "TRAppProfile.default.win.Plennet.json: IoError(No such file "
                                                             "or directory (os error 2))") == 1;
                                      }),
              ExitedWithCode(0), "");
  EXPECT_EXIT(testing::under_identity(AppIdentity::VexaDisplay,
                                      [] { return AppProfile::default_profile_for_product(Platform::Mac) == AppProfile{}; }),
              ExitedWithCode(0), "");
}

TEST(AppProfileRepoNode, KeysDefaultsAndTypes) {
  testing::use_resources("app_profile_presets");
  const auto n = AppProfileRepo::new_uninit(testing::memory_store(), "workspace.app_profile_repository");
  EXPECT_EQ(n.get_type("mac_profiles")->name(), "sorvik_runtime::store::workspace::app_profiles::ProfileRepo");
  EXPECT_EQ(n.get_type("default_win_profile")->name(),
            "sorvik_runtime::store::workspace::app_profiles::model::v3::AppProfile");
  EXPECT_EQ(n.get_type("__version__")->tag(), sorvik_runtime_core::ffi::ty::Tag::U32);
  EXPECT_TRUE(n.get_raw_default("__version__").error().is_invalid_keypath());
  EXPECT_TRUE(n.get_storage("mac_profiles.app.twice").error().is_invalid_keypath());
  EXPECT_EQ(n.get_storage("mac_profiles").value(), node::StorageKind::Persistent);
  EXPECT_EQ(n.get_storage("mac_app_preset_profile_repo").value(), node::StorageKind::Temporary);
  EXPECT_EQ(n.get_storage("default_mac_profile").value(), node::StorageKind::Temporary);
  for (auto origin : {node::Origin::Client, node::Origin::Server, node::Origin::Either}) {
    EXPECT_TRUE(n.synced_keys(origin).empty());
  }
  // The default is the preset map, computed from the files of the moment.
  const auto mac_default = n.get_raw_default("mac_profiles").value();
  EXPECT_EQ(mac_default, testing::encode(ProfileRepo::defaults_for_platform(Platform::Mac)));
  EXPECT_TRUE(mac_default.starts_with(R"({"app.alpha":{"sidebar_shortcuts":[{"label":"Alpha")")) << mac_default;
  EXPECT_EQ(n.get_raw_default("default_mac_profile").value(), testing::encode(AppProfile{}));
}

TEST(AppProfileRepoNode, ResetStoresThePresetsAsTheUsersOwnOnce) {
  testing::use_resources("app_profile_presets");
  auto store = testing::memory_store();
  auto n = AppProfileRepo::new_uninit(store.share(), "workspace.app_profile_repository");
  n.reset(0);
  EXPECT_EQ(n.mac_profiles(), ProfileRepo::defaults_for_platform(Platform::Mac));
  EXPECT_EQ(n.mac_app_preset_profile_repo(), n.mac_profiles());
  EXPECT_EQ(n.win_profiles().profiles.size(), 2u);

  // The user's change survives a non-forced reset, whose "__def__" copy follows the files now
  // present; a forced reset puts the presets back.
  ProfileRepo mine;
  mine.set_profile_for_identifier("com.user.app", AppProfile{});
  n.set_mac_profiles(mine);
  testing::use_resources("no_such_resources");
  n.reset(0);
  EXPECT_EQ(n.mac_profiles(), mine);
  EXPECT_EQ(testing::raw(store, "__def__workspace.app_profile_repository.mac_profiles", node::StorageKind::Persistent), "{}");
  EXPECT_TRUE(n.mac_app_preset_profile_repo().profiles.empty());
  n.reset(1);
  EXPECT_TRUE(n.mac_profiles().profiles.empty());
}

TEST(AppProfileRepoNode, StoredMapRoundTripsAndRepeatsKeepTheLater) {
  auto store = testing::memory_store();
  auto n = AppProfileRepo::new_uninit(store.share(), "workspace.app_profile_repository");
  const std::string a = testing::encode(AppProfile{});
  const std::string stored = R"({"b":)" + a + R"(,"a":{"one_finger_tap_enabled":false},"b":{}})";
  testing::set_raw(store, "workspace.app_profile_repository.mac_profiles", stored, node::StorageKind::Persistent);
  const auto repo = n.mac_profiles();
  ASSERT_EQ(repo.profiles.size(), 2u);
  EXPECT_FALSE(repo.profiles.at("a").one_finger_tap_enabled);
  EXPECT_EQ(testing::decode_failure<ProfileRepo>("[]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(testing::decode_ok<ProfileRepo>("{}"), ProfileRepo{});
  // Written back in the one canonical form, which reads back to the same bytes.
  n.set_mac_profiles(repo);
  const auto canonical = testing::raw(store, "workspace.app_profile_repository.mac_profiles", node::StorageKind::Persistent);
  EXPECT_EQ(testing::encode(testing::decode_ok<ProfileRepo>(canonical)), canonical);
}

TEST(AppProfileRepoNode, RewritesWindowsIdentifiers) {
  ProfileRepo win;
  AppProfile marked;
  marked.one_finger_tap_enabled = false;
  win.set_profile_for_identifier("C:\\Program Files\\Editor\\Editor.EXE", marked);
  win.set_profile_for_identifier("", AppProfile{});
  win.set_profile_for_identifier("editor.exe", AppProfile{});
  ScopedCapture capture(Level::Info);
  const auto out = app_profiles::rewrite_windows_identifiers(win);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"", "editor.exe"}));
  // Visited in byte order: "C:..." then "editor.exe", which replaces the rewritten entry.
  EXPECT_TRUE(out.profiles.at("editor.exe").one_finger_tap_enabled);
  EXPECT_EQ(capture.count(" profile can't be updated to a new id"), 1u);
  EXPECT_EQ(capture.count("updating C:\\Program Files\\Editor\\Editor.EXE profile to new id editor.exe"), 1u);

  auto store = testing::memory_store();
  auto n = AppProfileRepo::new_uninit(store.share(), "workspace.app_profile_repository");
  n.set_win_profiles(win);
  n.rewrite_win_profile_ids();
  EXPECT_EQ(n.win_profiles(), out);
}

// The project's own resource files all read: presets for both platforms and every default profile.
TEST(AppProfileShippedResources, EveryFileReads) {
  testing::use_shipped_resources();
  ScopedCapture capture(Level::Error);
  const auto mac = ProfileRepo::defaults_for_platform(Platform::Mac);
  const auto win = ProfileRepo::defaults_for_platform(Platform::Windows);
  EXPECT_TRUE(testing::messages_at(capture, Level::Error).empty());
  EXPECT_TRUE(mac.profiles.contains("com.adobe.Photoshop"));
  EXPECT_TRUE(win.profiles.contains("photoshop.exe"));
  for (const auto* edition : {"Plennet", "Drennor", "Quell"}) {
    for (auto platform : {Platform::Mac, Platform::Windows}) {
      auto p = resources::load_defaults<AppProfile>(app_profiles::model::v3::default_profile_file_name(platform, edition));
      ASSERT_TRUE(p.has_value()) << edition << ": " << p.error().text();
      EXPECT_FALSE(p->sidebar_shortcuts.empty());
    }
  }
  auto keymap = resources::load_defaults<keyboard::KeyboardMap>("keymap.hid.mac.json");
  ASSERT_TRUE(keymap.has_value()) << keymap.error().text();
  EXPECT_EQ(keymap->normal_mapping.at("4"), "a");
  EXPECT_EQ(keymap->shift_mapping.at("30"), "!");
}

// One setting: SORVIK_RESOURCES when set and not empty, else the build's folder.
TEST(AppProfileShippedResources, ResourcesPathSetting) {
  ::setenv("SORVIK_RESOURCES", "/opt/elsewhere", 1);
  EXPECT_EQ(resources::defaults_path(), "/opt/elsewhere");
  ::setenv("SORVIK_RESOURCES", "", 1);
  EXPECT_EQ(resources::defaults_path().filename(), "resources");
  EXPECT_TRUE(std::filesystem::exists(resources::defaults_path() / "PressureCurve.default.json"));
  testing::use_shipped_resources();
}

}  // namespace
}  // namespace sorvik_runtime::store
