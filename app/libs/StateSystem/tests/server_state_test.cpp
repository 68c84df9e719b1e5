/*
 * Checks the vended snapshot, the analytics events and the locale parsing without depending on the
 * host's hardware. The fixture writes a product-name file, supplies two fake displays and a fixed
 * locale, and routes events through a QXAnalytics object whose exports append to `tracked`. The
 * assertions therefore see the attributes as serialized text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/libs/StateSystem/qx_server_state.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "platform/coregraphics/recording_display_list.h"

namespace app::state_system {
namespace {

using sorvik_utils::json::Value;

struct Tracked {
  std::string event;
  std::string attributes;
};
// Global because the export below captures nothing and cannot reach the fixture; the fixture's
// constructor clears it for each test.
std::vector<Tracked> tracked;

// The analytics client's exports, recording what reaches the engine.
framework::analytics::QXAnalyticsExports recording_exports() {
  framework::analytics::QXAnalyticsExports exports;
  exports.track = [](const char* event, const char* attributes) {
    // Null attributes are stored as "", which is what the "Mac:" event is expected to show.
    tracked.push_back({event, attributes ? attributes : ""});
    return SorvikResult{0, nullptr};
  };
  return exports;
}

class ServerStateTest : public ::testing::Test {
 protected:
  ServerStateTest() {
    tracked.clear();
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // state reads it. The newline is not expected in the model.
    std::ofstream(dmi) << "ThinkPad X1 Carbon\n";
  }
  ~ServerStateTest() override { std::filesystem::remove(dmi); }

  QXServerStateEnvironment environment() {
    QXServerStateEnvironment env;
    env.productNamePath = dmi;
    env.localeIdentifier = [] { return std::string("de_DE"); };
    using platform::coregraphics::FakeDisplay;
    FakeDisplay left;
    left.screen = {1, "Left"};
    left.id = 1;
    left.bounds = {0, 0, 1920, 1080};
    FakeDisplay right;
    right.screen = {2, "Right"};
    right.id = 2;
    right.bounds = {1920, 0, 2560, 1440};
    env.displays = std::make_shared<platform::coregraphics::RecordingDisplayList>(std::vector{left, right}, 1);
    // The callback uses the fixture's `analytics`, so a state made from this environment must not
    // outlive the test.
    env.trackEvent = [this](const char* event, const framework::analytics::Attributes& attributes) {
      analytics.track(event, attributes, false, std::nullopt);
    };
    return env;
  }

  // The process id keeps test processes running side by side from sharing, or removing, each
  // other's file.
  std::filesystem::path dmi = std::filesystem::path(::testing::TempDir()) /
                              ("product_name." + std::to_string(::getpid()));
  framework::analytics::QXAnalytics analytics{recording_exports(),
                                              std::make_shared<platform::foundation::InMemoryUserDefaults>()};
};

TEST_F(ServerStateTest, ModelComesFromTheDMITableAndNameIsNeverVended) {
  QXServerState state(environment());
  EXPECT_EQ(state.model(), "ThinkPad X1 Carbon");
  // Rewritten after the first read, so a second read of the file would give "Changed" and fail the
  // next check.
  std::ofstream(dmi) << "Changed\n";
  EXPECT_EQ(state.model(), "ThinkPad X1 Carbon");  // kept from the first read
  // "name" is listed as a property, yet the snapshot below lacks it because its getter has no
  // value.
  EXPECT_EQ(state.vendedProperties(), (std::vector<std::string>{"model", "name"}));
  EXPECT_EQ(Value(state.snapshotDictionary()), Value(sorvik_utils::json::Object{{"model", Value("ThinkPad X1 Carbon")}}));

  QXServerStateEnvironment missing;
  missing.productNamePath = dmi.string() + ".missing";
  EXPECT_EQ(QXServerState(missing).snapshotDictionary(), sorvik_utils::json::Object{});
}

TEST_F(ServerStateTest, AnalyticsReportTheMachineInOrder) {
  QXServerState state(environment());
  state.trackAnalytics();
  // Stops the test here on a wrong count, since the checks below index both entries.
  ASSERT_EQ(tracked.size(), 2u);
  EXPECT_EQ(tracked[0].event, "Mac:ThinkPad X1 Carbon");
  EXPECT_EQ(tracked[0].attributes, "");
  EXPECT_EQ(tracked[1].event, "MacInfo");
  // Compared as parsed JSON, so the order of the keys does not matter. The right display starts at
  // x = 1920 but reports "{2560, 1440}": sizes are sent, not origins.
  EXPECT_EQ(framework::foundation::JSONObjectWithText(tracked[1].attributes).value(),
            framework::foundation::JSONObjectWithText(
                R"({"model":"ThinkPad X1 Carbon","screen-count":2,"locale":"de_DE","wacom":"no","metal":"no",)"
                R"("duet.v2":"no","display-interface":"virtual","screen0":"{1920, 1080}","screen1":"{2560, 1440}",)"
                R"("screen-scale":1.0})")
                .value());
}

TEST(EnvironmentLocale, ReadsTheFirstSetVariableWithoutEncoding) {
  const char* saved = std::getenv("LC_ALL");
  // Copied before setenv, which may invalidate the text that `saved` points to. Afterwards `saved`
  // just tells whether the variable was set.
  const std::string keep = saved ? saved : "";
  ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_EQ(environment_locale_identifier(), "pt_BR");
  ::setenv("LC_ALL", "C", 1);
  // LC_ALL is consulted first, so the host's LC_MESSAGES and LANG cannot affect either result.
  EXPECT_EQ(environment_locale_identifier(), "en_US_POSIX");
  // An unset variable is unset again, not left as an empty string, so later tests find the
  // environment as it was.
  if (saved) {
    ::setenv("LC_ALL", keep.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace app::state_system
