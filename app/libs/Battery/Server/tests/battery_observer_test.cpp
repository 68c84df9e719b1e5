/*
 * Drives the battery observers with made-up power sources and checks what they write to the
 * battery node of a runtime tree. The fixture replaces both environment functions: the source list
 * comes from a member, and the change callback is kept so that a test can fire it by hand. A test
 * therefore sets the sources, creates an observer or calls the notice, and compares the node's
 * keys.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/libs/Battery/Server/qx_mac_battery_observer.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::battery {
namespace {

using platform::iokit::power_sources::PowerSourceDescription;
using platform::iokit::power_sources::PowerSourceNotifications;
using Sources = std::vector<PowerSourceDescription>;

const PowerSourceDescription kLaptopOnMains{"BAT0", "Internal", "AC Power", 80};
const PowerSourceDescription kLaptopUnplugged{"BAT0", "Internal", "Battery Power", 80};
// An external source with a charge of its own: its 40 must not show up as the computer's level.
const PowerSourceDescription kMouse{"hid-mouse", "External", "Battery Power", 40};

struct Written {
  bool charging;
  bool usesBattery;
  std::uint64_t level;
  bool operator==(const Written&) const = default;
};

class BatteryObserverTest : public runtime_system::tree_test::TreeTest {
 protected:
  QXBatteryObserverEnvironment environment() {
    QXBatteryObserverEnvironment env;
    // The list is read through the fixture at each call, so assigning to sources changes what an
    // existing observer sees at its next read.
    env.copyPowerSources = [this] { return sources; };
    env.registerNotifications = [this](std::function<void()> changed) -> std::unique_ptr<PowerSourceNotifications> {
      // Kept outside the observer, the callback can still be called after the observer is gone,
      // which the release test relies on.
      notice = std::move(changed);
      return std::make_unique<PowerSourceNotifications>();
    };
    env.log = log.sink();
    return env;
  }
  Written server() const {
    const auto& node = *root->battery();
    return {node.serverBatteryCharging(), node.serverUsesBattery(), node.serverBatteryLevel()};
  }

  Sources sources;
  std::function<void()> notice;
};

TEST_F(BatteryObserverTest, WritesTheInternalSourceAtCreation) {
  struct Case {
    const char* what;
    Sources sources;
    Written expected;
  } cases[] = {
      {"no battery", {}, {false, false, 0}},
      {"80 % on mains", {kLaptopOnMains}, {true, true, 80}},
      {"80 % unplugged", {kLaptopUnplugged}, {false, true, 80}},
      {"a peripheral only", {kMouse}, {false, false, 0}},
      {"a peripheral after the battery", {kLaptopOnMains, kMouse}, {true, true, 80}},
      {"the last internal source's level", {kLaptopOnMains, {"BAT1", "Internal", "AC Power", 30}}, {true, true, 30}},
  };
  for (const auto& c : cases) {
    sources = {kLaptopOnMains};
    // The 99 is a marker no case expects. Where 0 is expected, it shows that creation wrote the 0
    // rather than leaving an older value.
    root->battery()->setServerBatteryLevel(99);
    sources = c.sources;
    auto observer = QXMacServerBatteryObserver::create(root->battery(), environment());
    EXPECT_EQ(server(), c.expected) << c.what;
  }
}

TEST_F(BatteryObserverTest, RewritesOnEveryNoticeAndNeverAfterRelease) {
  sources = {kLaptopOnMains};
  auto observer = QXMacServerBatteryObserver::create(root->battery(), environment());
  EXPECT_EQ(server(), (Written{true, true, 80}));
  sources = {kLaptopUnplugged};
  notice();
  EXPECT_EQ(server(), (Written{false, true, 80}));
  EXPECT_NE(observer->description().find("QXMacServerBatteryObserver:"), std::string::npos);
  EXPECT_NE(observer->description().find(" AC:0 Battery:1 (80%)>"), std::string::npos);
  // This drops the last strong reference. The kept callback then fails to lock its weak pointer,
  // so the notice below writes nothing although the sources say mains again.
  observer.reset();
  sources = {kLaptopOnMains};
  notice();
  EXPECT_EQ(server(), (Written{false, true, 80})) << "the keys keep their last values";
}

TEST_F(BatteryObserverTest, TheClientVariantWritesTheClientKeys) {
  sources = {kLaptopOnMains};
  // The 7 must survive: the client variant reads a level of 80 but may not touch the server's key.
  root->battery()->setServerBatteryLevel(7);
  auto observer = QXMacClientBatteryObserver::create(root->battery(), environment());
  const auto& node = *root->battery();
  EXPECT_TRUE(node.clientBatteryCharging());
  EXPECT_TRUE(node.clientUsesBattery());
  EXPECT_EQ(node.clientBatteryLevel(), 80u);
  EXPECT_EQ(node.serverBatteryLevel(), 7u);
}

}  // namespace
}  // namespace app::battery
