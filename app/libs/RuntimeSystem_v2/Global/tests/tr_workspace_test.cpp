// The workspace's profile node over both platforms and none, the third-model upgrade written back
// once, mutable copies, updates and resets, the active identifier of each edition, recent apps.
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global_environment.h"
#include "framework/Foundation/qx_json_serialization.h"

namespace app::runtime_system::tree_test {
namespace {

constexpr const char* kMacProfiles = "workspace.app_profile_repository.mac_profiles";
constexpr const char* kWinProfiles = "workspace.app_profile_repository.win_profiles";

// A profile whose sidebar holds a key code, as profiles of the second model do.
std::shared_ptr<TRRuntimeAppProfile> secondModelProfile() {
  auto profile = std::make_shared<TRRuntimeAppProfile>();
  profile->sidebarShortcuts.set(std::vector{std::make_shared<TRRuntimeShortcut>(
      std::optional<std::string>("Undo"), TRShortcutKeys{{TRShortcutKey{std::int64_t{6}}}})});
  return profile;
}

sorvik_utils::json::Value jsonOf(const std::shared_ptr<TRRuntimeAppProfile>& profile) {
  return profile ? profile->coreJSONObject() : sorvik_utils::json::Value();
}

std::string textOf(const std::shared_ptr<TRRuntimeAppProfile>& profile) {
  return framework::foundation::dataWithJSONObject(jsonOf(profile)).value_or("unwritable");
}

class CountingObserver final : public QXCoreStateSystemKeypathObserver {
 public:
  void systemDidChangeKeypath(QXCoreStateSystem&, const std::string& keypath) override { seen.push_back(keypath); }
  std::size_t count(const std::string& keypath) const {
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), keypath));
  }
  std::vector<std::string> seen;
};

TEST_F(TreeTest, EachPlatformPicksItsTables) {
  auto& profiles = *root->workspace()->appProfileRepository();
  const struct {
    std::uint32_t platform;
    const char* written;
    const char* untouched;
  } cases[] = {{1, kMacProfiles, kWinProfiles}, {2, kWinProfiles, kMacProfiles}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    root->workspace()->setPlatform(c.platform);
    const auto untouched = storedJSON(c.untouched);
    profiles.updateAppProfile(std::make_shared<TRRuntimeAppProfile>(), "com.example.paint");
    EXPECT_NE(storedJSON(c.written)->find("com.example.paint"), std::string::npos);
    EXPECT_EQ(storedJSON(c.untouched), untouched);
    EXPECT_NE(profiles.profiles()->objectForKey("com.example.paint"), nullptr);
    EXPECT_NE(profiles.platformDefaultAppProfile(), nullptr);
    EXPECT_NE(profiles.appPresetProfileRepo(), nullptr);
  }
}

TEST_F(TreeTest, WithoutPlatformProfilesReadNoneAndWritesAreRefusedWithoutEndingTheProgram) {
  auto& profiles = *root->workspace()->appProfileRepository();
  root->workspace()->setPlatform(0);
  const auto mac = storedJSON(kMacProfiles);
  const auto win = storedJSON(kWinProfiles);
  EXPECT_EQ(profiles.profiles(), nullptr);
  EXPECT_EQ(profiles.appPresetProfileRepo(), nullptr);
  EXPECT_EQ(profiles.platformDefaultAppProfile(), nullptr);
  EXPECT_TRUE(contains(log.messages(), "No platform set, returning nil for profiles"));
  EXPECT_TRUE(contains(log.messages(), "No platform set, returning nil for default profiles"));

  EXPECT_NO_THROW(profiles.setProfiles(std::make_shared<TRAppProfilesDictionary>()));
  EXPECT_NO_THROW(profiles.updateAppProfile(std::make_shared<TRRuntimeAppProfile>(), "com.example.paint"));
  EXPECT_NO_THROW(profiles.resetToDefaultAppProfileForIdentifier("com.example.paint"));
  EXPECT_EQ(profiles.mutableAppProfileForIdentifier("com.example.paint"), nullptr);
  EXPECT_EQ(countOf(log.messages(), "Profiles accessed with invalid platform present"), 3u);
  EXPECT_EQ(storedJSON(kMacProfiles), mac);
  EXPECT_EQ(storedJSON(kWinProfiles), win);
}

TEST_F(TreeTest, AMissingUserTableIsLoggedAndNotWritten) {
  auto& profiles = *root->workspace()->appProfileRepository();
  root->workspace()->setPlatform(1);
  const auto mac = storedJSON(kMacProfiles);
  EXPECT_NO_THROW(profiles.setProfiles(nullptr));
  EXPECT_TRUE(contains(log.messages(), std::string("Error setting ") + kMacProfiles + ": "));
  EXPECT_EQ(storedJSON(kMacProfiles), mac);
}

// The store's schema takes key texts only: a profile of the second model (key codes) is refused,
// so none can be read from it. Lookups of stored third-model profiles write nothing.
TEST_F(TreeTest, ProfileLookupsWriteOnlyToUpgrade) {
  const TRScopedEntityEnvironment bound(std::make_shared<TRGlobalEntityEnvironment>(*root));
  auto profiles = root->workspace()->appProfileRepository();
  root->workspace()->setPlatform(1);
  auto table = std::make_shared<TRAppProfilesDictionary>();
  table->setObject(secondModelProfile(), "com.example.paint");
  const auto before = storedJSON(kMacProfiles);
  profiles->setMacProfiles(table);
  EXPECT_EQ(storedJSON(kMacProfiles), before) << "key codes refused by the store";
  EXPECT_TRUE(contains(log.messages(), "Error setting workspace.app_profile_repository.mac_profiles"));

  const auto upgraded = secondModelProfile();
  upgraded->convertToV3();
  ASSERT_FALSE(upgraded->needsConversionToV3());
  table->setObject(upgraded, "com.example.paint");
  const auto observer = std::make_shared<CountingObserver>();
  profiles->addObserver(observer, "macProfiles");
  profiles->addObserver(observer, "winProfiles");
  profiles->setMacProfiles(table);
  ASSERT_TRUE(drainUntil([&] { return observer->count("macProfiles") == 1; }));

  const auto stored = textOf(profiles->macProfiles()->objectForKey("com.example.paint"));
  EXPECT_EQ(textOf(profiles->appProfileForIdentifier("com.example.paint")), stored);
  EXPECT_EQ(textOf(profiles->appProfileForIdentifier("com.example.paint")), stored);
  profiles->setWinProfiles(std::make_shared<TRAppProfilesDictionary>());  // a marker behind any write
  ASSERT_TRUE(drainUntil([&] { return observer->count("winProfiles") == 1; }));
  EXPECT_EQ(observer->count("macProfiles"), 1u) << "nothing to upgrade, nothing written";
}

TEST_F(TreeTest, MutableCopiesUpdatesAndResets) {
  auto& profiles = *root->workspace()->appProfileRepository();
  root->workspace()->setPlatform(1);
  const auto platformDefault = profiles.platformDefaultAppProfile();
  ASSERT_NE(platformDefault, nullptr);

  const auto made = profiles.mutableAppProfileForIdentifier("com.example.paint");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(textOf(made), textOf(platformDefault)) << "a copy of the platform default";
  EXPECT_EQ(textOf(profiles.profiles()->objectForKey("com.example.paint")), textOf(made)) << "stored at first use";
  made->twoFingerTapEnabled = !made->twoFingerTapEnabled;
  EXPECT_NE(textOf(profiles.mutableAppProfileForIdentifier("com.example.paint")), textOf(made))
      << "a change is not stored until it is updated";
  profiles.updateAppProfile(made, "com.example.paint");
  EXPECT_EQ(textOf(profiles.mutableAppProfileForIdentifier("com.example.paint")), textOf(made));

  const auto table = storedJSON(kMacProfiles);
  for (const std::optional<std::string>& identifier : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(profiles.mutableAppProfileForIdentifier(identifier), nullptr);
  }
  EXPECT_EQ(countOf(log.messages(), "identifier is nil"), 2u);
  EXPECT_EQ(storedJSON(kMacProfiles), table) << "nothing stored for a missing identifier";

  auto preset = std::make_shared<TRRuntimeAppProfile>();
  preset->threeFingerTapEnabled = true;
  auto presets = std::make_shared<TRAppProfilesDictionary>();
  presets->setObject(preset, "com.example.paint");
  profiles.setMacAppPresetProfileRepo(presets);
  profiles.resetToDefaultAppProfileForIdentifier("com.example.paint");
  EXPECT_EQ(textOf(profiles.appProfileForIdentifier("com.example.paint")), textOf(preset)) << "the preset is back";
  EXPECT_EQ(textOf(profiles.appProfileWithDefaultsForIdentifier("com.example.paint")), textOf(preset));

  profiles.updateAppProfile(made, "com.example.notes");
  profiles.resetToDefaultAppProfileForIdentifier("com.example.notes");
  EXPECT_EQ(profiles.profiles()->objectForKey("com.example.notes"), nullptr) << "no preset: removed";
  EXPECT_EQ(textOf(profiles.appProfileForIdentifier("com.example.notes")), textOf(platformDefault));
  EXPECT_EQ(textOf(profiles.appProfileWithDefaultsForIdentifier("com.example.notes")), textOf(platformDefault));
}

TEST_F(TreeTest, TheActiveProfileIdentifierOfEachEdition) {
  auto app = std::make_shared<TRRuntimeApp>();
  app->bundleIdentifier = "com.example.paint";
  root->workspace()->setFrontmostApp(app);
  EXPECT_EQ(root->workspace()->appProfileRepository()->activeAppProfileIdentifier(), "com.example.paint");

  TreeOptions other;
  other.drawingEdition = false;
  other.appName = "VexaDisplay";
  makeTree(other);
  root->workspace()->setFrontmostApp(app);
  root->workspace()->setPlatform(2);
  const auto& profiles = *root->workspace()->appProfileRepository();
  EXPECT_EQ(profiles.activeAppProfileIdentifier(), "VexaDisplay");
  EXPECT_EQ(textOf(profiles.activeAppProfile()), textOf(profiles.platformDefaultAppProfile()));
}

TEST_F(TreeTest, RecentAppsRoundTrip) {
  auto& recent = *root->workspace()->recentApps();
  auto app = std::make_shared<TRRuntimeApp>();
  app->bundleIdentifier = "com.example.paint";
  recent.setApps({app});
  const auto apps = recent.apps();
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0]->appID(), "com.example.paint");
}

}  // namespace
}  // namespace app::runtime_system::tree_test
