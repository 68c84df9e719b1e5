/*
 * Tests enableConnectivity against a real ESManager over fakes. The environment's callbacks write
 * to the same trace as the fakes, so one list shows the order between discovery and the
 * connectivity call. Log lines are checked separately by their prefix.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "discovery_fakes.h"
#include "framework/Networking/Connectivity/API/qx_host_connectivity_switch.h"

namespace {

using discovery_fakes::DiscoveryFixture;
using framework::networking::connectivity::ConnectivitySwitchEnvironment;
using framework::networking::connectivity::enableConnectivity;
using framework::runtime::QXSorvikCoreResult;
using SwitchStrings = std::vector<std::string>;

// Leaves the message alone: the messages here are string literals behind a const_cast, or null,
// and must not be freed or written.
void keepMessage(char*) {}

// What the faked connectivity call returns. With manager false there is no result at all, as
// opposed to a result with a failing code.
struct Answer {
  bool manager = true;
  std::int32_t code = 0;
  const char* message = nullptr;
};

class SwitchTest : public DiscoveryFixture {
 protected:
  ConnectivitySwitchEnvironment environment(Answer answer) {
    ConnectivitySwitchEnvironment made;
    made.startDiscoveryDelayed = [this] {
      trace.add("startDiscoveryDelayed");
      manager->startDiscoveryDelayed();
    };
    made.shutdownDiscovery = [this] {
      trace.add("shutdown");
      manager->shutdown();
    };
    made.setConnectivityEnabled = [this, answer](bool enabled) -> std::optional<QXSorvikCoreResult> {
      // Traced before the manager check, so "set 1" appears even when no result is returned.
      trace.add(std::string("set ") + (enabled ? "1" : "0"));
      if (!answer.manager) return std::nullopt;
      return std::optional<QXSorvikCoreResult>(std::in_place, SorvikResult{answer.code, const_cast<char*>(answer.message)},
                                               framework::runtime::QXSorvikCoreResultFunctions{&keepMessage});
    };
    return made;
  }
  SwitchStrings lines() {
    SwitchStrings texts;
    for (const auto& line : log.lines())
      if (line.message.rfind("SetConnectivityEnabled", 0) == 0) texts.push_back(line.message);
    return texts;
  }
};

TEST_F(SwitchTest, OffShutsDiscoveryDownBeforeTheServerManagerHears) {
  manager->startDiscovery();
  settle();
  (void)trace.take();
  enableConnectivity(false, environment({}));
  // "router1 stopAll" appears although nothing resolved, because shutdown() makes the first router
  // in order to stop it.
  EXPECT_EQ(trace.take(), (SwitchStrings{"shutdown", "wifi stop", "usb stop", "router1 stopAll", "set 0"}));
  EXPECT_EQ(lines(), (SwitchStrings{"SetConnectivityEnabled Setting connectivity to false",
                                    "SetConnectivityEnabled Informed core to set connectivity to false"}));
}

TEST_F(SwitchTest, OnSchedulesTheDelayedStartThenSetsConnectivity) {
  enableConnectivity(true, environment({}));
  EXPECT_EQ(trace.take(), (SwitchStrings{"startDiscoveryDelayed", "set 1"}));
  EXPECT_EQ(log.count("Will restart P2P discovery in 5.0s"), 1u);
  EXPECT_EQ(lines(), (SwitchStrings{"SetConnectivityEnabled Setting connectivity to true",
                                    "SetConnectivityEnabled Informed core to set connectivity to true"}));
  // The delayed start runs once the virtual clock reaches restartDelay, with the monitor started
  // ahead of both runtimes.
  advance(std::chrono::seconds(5));
  EXPECT_EQ(trace.take(), (SwitchStrings{"monitor1 start", "make usb", "make wifi"}));
}

TEST_F(SwitchTest, FailuresAndAMissingServerManager) {
  enableConnectivity(false, environment({.code = 7, .message = "boom"}));
  // A failing code adds a line but does not replace the closing one.
  EXPECT_EQ(lines(), (SwitchStrings{"SetConnectivityEnabled Setting connectivity to false",
                                    "SetConnectivityEnabled Failed to toggle connectivity to false: boom - 7",
                                    "SetConnectivityEnabled Informed core to set connectivity to false"}));
  EXPECT_EQ(log.lines().back().level, framework::foundation::QXLogLevel::Info);
  // A second capture, so the count covers the second call alone. With no message the text between
  // the colon and the dash is empty, which leaves two spaces.
  connectivity_fakes::LogCapture quiet;
  enableConnectivity(true, environment({.code = -1}));
  std::size_t failed = 0;
  for (const auto& line : quiet.lines()) {
    if (line.message != "SetConnectivityEnabled Failed to toggle connectivity to true:  - -1") continue;
    ++failed;
    EXPECT_EQ(line.level, framework::foundation::QXLogLevel::Error);
  }
  EXPECT_EQ(failed, 1u);
}

TEST_F(SwitchTest, WithoutServerManagerOnlyTheFirstLine) {
  enableConnectivity(true, environment({.manager = false}));
  EXPECT_EQ(lines(), SwitchStrings{"SetConnectivityEnabled Setting connectivity to true"});
  // A missing server manager shortens the log, not the work: the delayed start is still scheduled
  // first.
  EXPECT_EQ(trace.take(), (SwitchStrings{"startDiscoveryDelayed", "set 1"}));
}

TEST_F(SwitchTest, AnEnginePanicRaises) {
  // Unlike 7 and -1 above, which are logged, this code makes the call throw.
  EXPECT_ANY_THROW(enableConnectivity(false, environment({.code = 3008})));
}

TEST_F(SwitchTest, AClientHostSwitchesOffInTheBackground) {
  auto made = environment({});
  made.isConnectivityClient = [] { return true; };
  std::function<void()> queued;
  // Keeps the work instead of running it, which shows that shutdown happens at once and the
  // connectivity call waits. Discovery was never started, so no runtime stops are traced.
  made.background = [&](std::function<void()> work) { queued = std::move(work); };
  enableConnectivity(false, made);
  EXPECT_EQ(trace.take(), (SwitchStrings{"shutdown", "router1 stopAll"}));
  ASSERT_TRUE(queued);
  queued();
  EXPECT_EQ(trace.take(), SwitchStrings{"set 0"});
}

}  // namespace
