/*
 * Checks how the discovery timeout is scheduled, fires, is kept and is cancelled, using a clock
 * that the cases move by hand. A reported interface change arms a ten-second timer when discovery
 * is running; on expiry a running runtime is stopped unless it is finalizing. Outcomes are read
 * from the effect trace, which take() empties, and from counted log lines, once settle() or
 * advance() has run the pending work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "discovery_fakes.h"

namespace {

using discovery_fakes::DiscoveryFixture;
using TimeoutStrings = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kScheduled = "P2P discovery timeout scheduled for 10.0s";
const std::string kWifiStopped = "P2P discovery timedout - stopping P2PWiFi: running: true, resolved: false";
const std::string kUsbIdle =
    "P2P discovery timeout ignored for P2PUSB becauses it's either not running or is finalizing: running: false, "
    "finalizing: false";

class TimeoutTest : public DiscoveryFixture {
 protected:
  TimeoutTest() { *supportsUSB = false; }  // Wi-Fi alone unless a case says otherwise
};

TEST_F(TimeoutTest, TenSecondsAfterAConnectionAStillResolvingRuntimeStops) {
  struct Row {
    const char* name;
    // Of the three states only true spares the runtime; an empty value and false both end in a
    // stop.
    std::optional<bool> finalizing;
    bool stops;
  };
  const std::vector<Row> rows = {
      {"no coordinator socket", std::nullopt, true},
      {"nothing resolved", false, true},
      {"waiting for approval", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Counts only this row's lines, so each row can expect exactly one.
    connectivity_fakes::LogCapture rowLog;
    manager->shutdown();  // a fresh discovery manager, which has not timed out yet
    manager->startDiscovery();
    settle();
    // Must follow settle(), because the shutdown and restart above replace the runtime this flag
    // is set on.
    runtime("wifi")->finalizing = row.finalizing;
    (void)trace.take();
    manager->activeConnectionInterfaceUpdate(0, 1);
    settle();
    EXPECT_EQ(rowLog.count(kScheduled), 1u);
    // 9999 ms plus the 1 ms below makes exactly 10 s, so the check is pinned to the boundary and
    // not merely to some time before it.
    advance(9999ms);
    EXPECT_EQ(rowLog.count("P2P discovery timeout checking if we should shutdown"), 0u);
    advance(1ms);
    EXPECT_EQ(rowLog.count("P2P discovery timeout checking if we should shutdown"), 1u);
    EXPECT_EQ(trace.take(), row.stops ? TimeoutStrings{"wifi stop"} : TimeoutStrings{});
    EXPECT_EQ(rowLog.count(kWifiStopped), row.stops ? 1u : 0u);
    EXPECT_EQ(rowLog.count("P2P discovery timeout ignored for P2PWiFi becauses it's either not running or is "
                           "finalizing: running: true, finalizing: true"),
              row.stops ? 0u : 1u);
    // USB support is off in this fixture, so expiry finds no USB runtime and reports it as idle in
    // every row.
    EXPECT_EQ(rowLog.count(kUsbIdle), 1u);
    EXPECT_EQ(manager->discovery()->isRunning(), !row.stops);
  }
}

TEST_F(TimeoutTest, OncePerDiscoveryManagerUntilCancelled) {
  manager->startDiscovery();
  settle();
  runtime("wifi")->finalizing = true;  // keeps running through each time-out
  manager->activeConnectionInterfaceUpdate(0, 1);
  advance(10s);
  EXPECT_EQ(log.count(kScheduled), 1u);
  manager->activeConnectionInterfaceUpdate(0, 3);
  advance(10s);
  EXPECT_EQ(log.count(kScheduled), 1u);  // the fired timer is kept
  EXPECT_EQ(log.count("P2P discovery timeout checking if we should shutdown"), 1u);

  // Makes Wi-Fi the active interface, which the expected log line names; the preference change
  // then drops the kept timer and arms a second one.
  host->transport = 1;
  manager->p2pWirelessPreferredDidChange(true);
  settle();
  EXPECT_EQ(log.count("p2pWirelessPreferred changed: true, active interface: WiFi"), 1u);
  EXPECT_EQ(log.count("Cancelling scheduled P2P discovery timeout"), 1u);
  EXPECT_EQ(log.count(kScheduled), 2u);
  // The new timer runs its own full ten seconds, taking the check count from 1 to 2.
  advance(10s);
  EXPECT_EQ(log.count("P2P discovery timeout checking if we should shutdown"), 2u);

  manager->p2pWirelessPreferredDidChange(false);  // only the line
  settle();
  EXPECT_EQ(log.count("Cancelling scheduled P2P discovery timeout"), 1u);
}

TEST_F(TimeoutTest, NotScheduledOrCancelledWhenNothingRuns) {
  // Discovery was never started here, so the connection arms nothing.
  manager->activeConnectionInterfaceUpdate(0, 1);
  settle();
  EXPECT_EQ(log.count("P2P discovery timeout not scheduled because discovery is not running"), 1u);
  EXPECT_EQ(log.count(kScheduled), 0u);

  manager->shutdown();
  manager->startDiscovery();
  settle();
  manager->activeConnectionInterfaceUpdate(0, 1);
  settle();
  // Ends discovery without cancelling the timeout explicitly, unlike the next case, so a
  // cancellation line is still expected.
  manager->discovery()->stopAll();
  advance(10s);
  EXPECT_EQ(log.count("P2P discovery timeout cancelled because P2P discovery is not running"), 1u);
}

TEST_F(TimeoutTest, ACancelledTimerNeverFires) {
  manager->startDiscovery();
  settle();
  manager->activeConnectionInterfaceUpdate(0, 1);
  settle();
  manager->discovery()->cancelDiscoveryTimeout();
  // Twice the timeout, so a timer that was merely postponed would show up too.
  advance(20s);
  EXPECT_EQ(log.count("P2P discovery timeout checking if we should shutdown"), 0u);
  EXPECT_TRUE(manager->discovery()->isRunning());
}

}  // namespace
