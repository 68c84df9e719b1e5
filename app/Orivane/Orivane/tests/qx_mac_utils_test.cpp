/*
 * Exercises the screen-access guess, the live screen probe and the input-posting check against
 * permissions that count how often they are asked. The guess and the probe are tied together by
 * one key in the defaults: a successful probe stores it, and without it the guess answers no
 * without asking the system. Once the key is there, each guess asks anew, so a revoked permission
 * is noticed.
 */
#include "app/Orivane/Orivane/qx_mac_utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/permissions/recording_permissions.h"

namespace app::orivane {
namespace {

using platform::permissions::RecordingPermissions;
using Kind = RecordingPermissions::Kind;

struct Utils {
  std::shared_ptr<RecordingPermissions> permissions = std::make_shared<RecordingPermissions>();
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  QXMacUtils utils;

  explicit Utils(std::optional<std::string> build = "4711") : utils(permissions, defaults, std::move(build)) {}

  std::optional<bool> guess() {
    // An empty result means that the completion was not called before the method returned, so
    // comparing with a bool also checks that the answer came at once.
    std::optional<bool> answer;
    utils.applicationGuessCanAccessScreenWithCompletion([&](bool ok) { answer = ok; });
    return answer;
  }
  std::optional<bool> probe() {
    std::optional<bool> answer;
    utils.promptUserForScreenAccessWithCompletion([&](bool ok) { answer = ok; });
    return answer;
  }
  std::optional<std::string> key() const { return defaults->stringForKey(kApplicationGuessCanAccessScreenKey); }
};

TEST(QXMacUtils, AFirstLaunchGuessesNoWithoutProbing) {
  Utils u;
  EXPECT_EQ(u.guess(), false);
  EXPECT_EQ(u.permissions->asked(Kind::ScreenCapture), 0);
  EXPECT_EQ(u.key(), std::nullopt);
}

TEST(QXMacUtils, AGoodProbeStoresTheBuildNumberOnceAndLaterGuessesProbeLive) {
  Utils u;
  u.permissions->set(Kind::ScreenCapture, false);
  EXPECT_EQ(u.probe(), false);
  EXPECT_EQ(u.key(), std::nullopt);
  u.permissions->set(Kind::ScreenCapture, true);
  EXPECT_EQ(u.probe(), true);
  EXPECT_EQ(u.key(), "4711");
  // Never rewritten, whatever holds it.
  u.defaults->setObject(platform::foundation::PlistValue("older"), kApplicationGuessCanAccessScreenKey);
  EXPECT_EQ(u.guess(), true);
  EXPECT_EQ(u.key(), "older");
  u.permissions->set(Kind::ScreenCapture, false);
  EXPECT_EQ(u.guess(), false);
  // Two probes and two guesses each asked once, which makes four.
  EXPECT_EQ(u.permissions->asked(Kind::ScreenCapture), 4);
}

TEST(QXMacUtils, WithoutABuildNumberTheKeyHoldsThreeZeros) {
  Utils u(std::nullopt);
  EXPECT_EQ(u.probe(), true);
  EXPECT_EQ(u.key(), "000");
}

TEST(QXMacUtils, InputPostingFollowsThePermission) {
  Utils u;
  EXPECT_TRUE(u.utils.applicationCanPostEvents());
  u.permissions->set(Kind::InputPosting, false);
  EXPECT_FALSE(u.utils.applicationCanPostEvents());
  u.utils.promptUserForAccessibilityAccess();
  // Two checks and one prompt make three requests, so the prompt goes through the same permission.
  EXPECT_EQ(u.permissions->asked(Kind::InputPosting), 3);
}

}  // namespace
}  // namespace app::orivane
