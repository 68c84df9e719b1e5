/*
 * Checks the folder lookups in two ways. The DirsTest cases go through the public functions and
 * the real process environment, which ScopedEnv changes and restores, with a temporary folder as
 * the place to point variables at. The BaseDirs cases pass an Environment built by fake, so they
 * need neither real variables nor a real account, and can cover the state where no home exists at
 * all.
 */
#include "tessa_sysinfo/dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "sorvik_utils/log.h"
#include "tessa_sysinfo/internal/base_dirs.h"

namespace tessa_sysinfo {
namespace {

namespace fs = std::filesystem;
using internal::BaseDir;

// Sets or unsets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // Runs when the fixture is destroyed, even after a failed assertion. A variable that did not
  // exist before is removed, not set to an empty value.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    // Must come before the change, or the new value would be saved as the old one.
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Only the first call per name counts. A test that sets XDG_DATA_HOME to "" and then to "./x"
    // still gets back the value from before the test.
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    // Copied into a string because a later setenv or unsetenv may invalidate the pointer from
    // getenv.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class DirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep concurrent runs and different tests in separate folders.
    root_ = fs::temp_directory_path() / ("tessa_dirs_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  ScopedEnv env_;
};

TEST_F(DirsTest, AbsoluteXdgVariablesAreTheFoldersThemselves) {
  env_.set("XDG_DATA_HOME", (root_ / "data").string());
  env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
  env_.set("XDG_STATE_HOME", (root_ / "state").string());
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  // HOME points elsewhere, so a lookup that ignored its XDG variable would give a path under home
  // and fail the comparison.
  env_.set("HOME", (root_ / "home").string());
  EXPECT_EQ(dirs::data_dir(), root_ / "data");  // no organisation or application sub-folder
  EXPECT_EQ(dirs::config_dir(), root_ / "config");
  EXPECT_EQ(dirs::log_dir(), root_ / "state");
  EXPECT_EQ(dirs::cache_dir(), root_ / "cache");
  EXPECT_EQ(dirs::desktop_dir(), dirs::log_dir());
  EXPECT_EQ(dirs::home_dir(), root_ / "home");
}

TEST_F(DirsTest, UnsetEmptyOrRelativeXdgVariablesFallBackToTheDefaultsUnderHome) {
  const fs::path home = root_ / "home";
  env_.set("HOME", home.string());
  struct Case {
    const char* label;
    std::optional<std::string> value;  // none: unset
  };
  // The XDG specification has relative paths ignored, so "./x" must act like an unset variable.
  const Case cases[] = {{"unset", std::nullopt}, {"empty", ""}, {"relative", "relative/dir"}, {"dot", "./x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case rewrites all four variables, so nothing carries over from the one before.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      if (c.value) {
        env_.set(name, *c.value);
      } else {
        env_.unset(name);
      }
    }
    EXPECT_EQ(dirs::data_dir(), home / ".local" / "share");
    EXPECT_EQ(dirs::config_dir(), home / ".config");
    EXPECT_EQ(dirs::log_dir(), home / ".local" / "state");
    EXPECT_EQ(dirs::desktop_dir(), home / ".local" / "state");
    EXPECT_EQ(dirs::cache_dir(), home / ".cache");
  }
}

TEST_F(DirsTest, QueriesCreateNothingOnDisk) {
  env_.set("XDG_DATA_HOME", (root_ / "data").string());
  env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
  env_.unset("XDG_STATE_HOME");
  env_.unset("XDG_CACHE_HOME");
  env_.set("HOME", (root_ / "home").string());
  // All six must succeed first; a failed lookup would leave the folder empty too and prove
  // nothing.
  ASSERT_TRUE(dirs::data_dir() && dirs::config_dir() && dirs::log_dir() && dirs::desktop_dir() && dirs::cache_dir() &&
              dirs::home_dir());
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(DirsTest, HomeFallsBackToTheAccountEntryWhenHomeIsUnusable) {
  for (const char* value : {"", "not/absolute"}) {
    env_.set("HOME", value);
    // Reads the real user account, so the test can only require some absolute path, not a certain
    // one.
    auto home = dirs::home_dir();
    ASSERT_TRUE(home.has_value()) << value;
    EXPECT_TRUE(home->is_absolute());
  }
}

internal::Environment fake(std::map<std::string, std::string> variables, std::optional<std::string> account_home) {
  // Both lambdas capture copies, so the Environment stays usable after the arguments of fake are
  // gone.
  return internal::Environment{
      [variables](const char* name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
      },
      [account_home] { return account_home; },
  };
}

TEST(BaseDirs, WithoutAnyHomeEveryDefaultIsNoneAfterOneErrorLine) {
  const auto env = fake({{"HOME", "relative"}}, std::nullopt);
  EXPECT_FALSE(internal::home_dir(env).has_value());
  struct Case {
    BaseDir kind;
    std::string_view logged;
  };
  const Case cases[] = {
      {BaseDir::Data, "Failed to get URL for directory: XDG_DATA_HOME: no home folder is known (HOME is not an absolute path "
                      "and the user account has none)"},
      {BaseDir::Config, "Failed to get URL for directory: XDG_CONFIG_HOME: no home folder is known (HOME is not an absolute path "
                        "and the user account has none)"},
      {BaseDir::State, "Failed to get URL for directory: XDG_STATE_HOME: no home folder is known (HOME is not an absolute path "
                       "and the user account has none)"},
      {BaseDir::Cache, "Failed to get URL for directory: XDG_CACHE_HOME: no home folder is known (HOME is not an absolute path "
                       "and the user account has none)"},
  };
  for (const Case& c : cases) {
    // A new capture per case, so the count of one covers this lookup alone.
    sorvik_utils::log::ScopedCapture capture;
    EXPECT_FALSE(internal::path_for_dir(c.kind, env).has_value());
    const auto records = capture.records();
    // Stops here on a wrong count, since records[0] needs an element.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Error);
    EXPECT_EQ(records[0].target, "tessa_sysinfo::dirs");
    EXPECT_EQ(records[0].message, c.logged);
  }
}

TEST(BaseDirs, AnAbsoluteXdgValueNeedsNoHomeAndTheAccountHomeStandsInForHome) {
  EXPECT_EQ(internal::base_dir(BaseDir::State, fake({{"XDG_STATE_HOME", "/s"}}, std::nullopt)).value(), fs::path("/s"));
  const auto account = fake({}, "/home/someone");
  EXPECT_EQ(internal::home_dir(account), fs::path("/home/someone"));
  EXPECT_EQ(internal::base_dir(BaseDir::Data, account).value(), fs::path("/home/someone/.local/share"));
  EXPECT_EQ(internal::base_dir(BaseDir::Config, account).value(), fs::path("/home/someone/.config"));
  // A relative account entry is as good as none.
  EXPECT_FALSE(internal::home_dir(fake({}, "home/someone")).has_value());
}

}  // namespace
}  // namespace tessa_sysinfo
