/*
 * Tests how the program's identity and environment reach its callers: the main bundle's keys and
 * path, the preferences file named after the bundle identifier, and the library folders taken from
 * environment variables. The tests of defaults and folders work inside a temporary home. The
 * folder test also changes process-wide variables, so the order of its steps matters.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/library_folders.h"
#include "platform/foundation/user_defaults.h"
#include "temp_folder.h"

namespace platform::foundation {
namespace {

TEST(MainBundle, HoldsTheKeysCompiledIntoTheProgramAndItsPath) {
  const Bundle* bundle = Bundle::mainBundle();
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.tessaron.foundation-tests");
  EXPECT_EQ(bundle->infoDictionary(), (PlistDictionary{
                                          {"CFBundleIdentifier", "com.tessaron.foundation-tests"},
                                          {"CFBundleName", "Foundation Tests"},
                                          {"CFBundleDisplayName", "Foundation Tests Display"},
                                          {"CFBundleShortVersionString", "2.5.1"},
                                          {"CFBundleVersion", "4711"},
                                      }));
  // A key that was not compiled in reads as none, not as an empty string.
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleExecutable"), std::nullopt);
  EXPECT_EQ(bundle->bundlePath().filename(), "platform_foundation_tests");
  EXPECT_EQ(Bundle::mainBundle(), bundle);
}

TEST(MainBundle, AKeyGivenEmptyIsAKeyTheBundleLacks) {
  const Bundle bundle(ProgramBundleInfo{"com.x", "X", "", "1.0", ""}, "/bin/x");
  // Five values are given and two of them are empty, so three keys remain.
  EXPECT_EQ(bundle.infoDictionary().size(), 3u);
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleDisplayName"), std::nullopt);
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion"), std::nullopt);
}

TEST(StandardUserDefaults, AreTheMainBundlesFileInThePreferencesFolder) {
  testing::TempConfigHome home;
  auto defaults = standardUserDefaults();
  defaults->setBool(true, "QXAnalyticsDebugMode");
  // Setting one value must be enough to create the file; the test makes no separate call to save.
  EXPECT_TRUE(std::filesystem::exists(home.config() / "com.tessaron.foundation-tests.plist"));
  EXPECT_EQ(standardUserDefaults(), defaults);
}

TEST(LibraryFolders, FollowTheXdgBaseDirectories) {
  testing::TempConfigHome home;  // for its folder
  const char* old_home = std::getenv("HOME");
  // Copied because a later setenv may invalidate the pointer getenv returned.
  const std::string saved_home = old_home != nullptr ? old_home : "";
  const std::pair<const char*, LibraryFolder> cases[] = {
      {"XDG_STATE_HOME", LibraryFolder::Logs},
      {"XDG_DATA_HOME", LibraryFolder::ApplicationSupport},
      {"XDG_CACHE_HOME", LibraryFolder::Caches},
  };
  for (const auto& [variable, folder] : cases) {
    SCOPED_TRACE(variable);
    // The folder is named after the variable, so an answer taken from the wrong variable would not
    // match.
    const auto path = home.root() / variable;
    ::setenv(variable, path.c_str(), 1);
    EXPECT_EQ(library_folder(folder), path);
    ::setenv(variable, "relative", 1);  // ignored: the default under the home folder
    ::setenv("HOME", "/home/someone", 1);
    // rfind with position 0 matches at the very start or nowhere, which makes this a prefix test.
    // The parent is compared, so the default's last component is left open.
    EXPECT_EQ(library_folder(folder)->parent_path().string().rfind("/home/someone", 0), 0u);
    ::unsetenv(variable);
  }
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace platform::foundation
