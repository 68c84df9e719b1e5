/*
 * Drives the discovery manager through fake runtimes, routers and link monitors, and checks which
 * effects follow a start, a runtime report, an interface change or a shutdown, and in what order.
 * Effects land in a shared trace that take() empties, so each expectation covers only what
 * happened since the last read. Log lines show which decision was taken. Tables of rows reuse one
 * manager, so a row ends by stopping discovery and draining the trace before the next begins.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "discovery_fakes.h"

namespace {

using discovery_fakes::DiscoveryFixture;
using Strings = std::vector<std::string>;
using State = framework::networking::p2p::ESRuntimeControllerState;
using Option = framework::networking::p2p::ESManager::InterfaceOption;
using framework::networking::p2p::ESPeerConnectionError;
using framework::networking::p2p::ESUSBMonitorUpdate;
using namespace std::chrono_literals;

const std::string kNoDelegate = "No external socket delegate available when checking P2P Connectivity Enabled";
const std::string kP2POff =
    "Cannot start P2P Discovery because P2P Connectivity is disabled or there is no `QXHostExternalSocketDelegate`";
const std::string kSecondary =
    "P2P Connectivity is disabled but we are still spinning it up on Vexa Secondary in case there is no connection to "
    "re-enable it.";
const std::string kKillSwitch = "P2P disabled via debug menu \u2013 not starting p2p discovery";
const std::string kManual =
    "P2P is currently manually disabled via explicit connectivity toggling \u2013 not starting p2p discovery";
const std::string kSleeping = "System is sleeping - skipping request to start P2P discovery";
const std::string kNotEnabled = "P2P is not enabled - skipping request to start P2P discovery";

ESPeerConnectionError networkError() {
  ESPeerConnectionError error;
  error.kind = ESPeerConnectionError::Kind::networkError;
  return error;
}

class ManagerTest : public DiscoveryFixture {};

// The expected order is P2P connectivity, kill switch, manual toggle, then sleep. Rows that close
// two gates prove it: with both the kill switch and the manual toggle set, only the kill switch
// line may appear.
TEST_F(ManagerTest, GatesDecideInOrderAndTheFirstClosedOneSpeaks) {
  struct Row {
    const char* name;
    // The defaults leave every gate open, so a row names only what it closes.
    bool noDelegate = false, p2pOff = false, secondary = false, multi = false, single = false, manual = false,
         sleeping = false;
    std::string line;  // the deciding line; empty: discovery starts
    // Lines of later gates, which must stay unlogged once an earlier gate has refused.
    std::vector<std::string> silent = {};
  };
  const std::vector<Row> rows = {
      {.name = "open", .line = ""},
      {.name = "no delegate", .noDelegate = true, .line = kP2POff},
      {.name = "p2p off", .p2pOff = true, .line = kP2POff},
      {.name = "p2p off on the secondary", .p2pOff = true, .secondary = true, .line = ""},
      {.name = "kill switch across sessions", .multi = true, .line = kKillSwitch},
      {.name = "kill switch for the session", .single = true, .line = kKillSwitch},
      {.name = "manually disabled", .manual = true, .line = kManual},
      {.name = "sleeping", .sleeping = true, .line = kSleeping},
      {.name = "p2p off before the kill switch", .p2pOff = true, .multi = true, .line = kP2POff, .silent = {kKillSwitch}},
      {.name = "kill switch before manual", .multi = true, .manual = true, .line = kKillSwitch, .silent = {kManual}},
      {.name = "manual before sleep", .manual = true, .sleeping = true, .line = kManual, .silent = {kSleeping}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    connectivity_fakes::LogCapture rowLog;
    // Every setting is written for every row, open or closed, so nothing carries over from the row
    // before.
    host->socketDelegate = row.noDelegate ? nullptr : delegate;
    delegate->p2pEnabled = !row.p2pOff;
    vexaSecondary = row.secondary;
    defaults->setBool(row.multi, "p2pMultiSessionKillSwitchKey");
    util->setP2pDisabledForSingleSession(row.single);
    manager->setManuallyDisabled(row.manual);
    host->sleeping = row.sleeping;
    // Asked before the start, so the query and the start are held to the same answer, sleep
    // included.
    EXPECT_EQ(manager->isP2PEnabled(), row.line.empty());
    manager->startDiscovery();
    settle();
    if (row.line.empty()) {
      EXPECT_EQ(made(), (Strings{"usb", "wifi"}));
      EXPECT_EQ(rowLog.count(kNotEnabled), 0u);
    } else {
      EXPECT_EQ(made(), Strings{});
      // At least once and not exactly once, because the isP2PEnabled() call above falls within the
      // same capture as the start.
      EXPECT_GE(rowLog.count(row.line), 1u);
      EXPECT_EQ(rowLog.count(kNotEnabled), 1u);
    }
    EXPECT_EQ(rowLog.count(kNoDelegate) > 0, row.noDelegate);
    // The secondary device gets past disabled connectivity, but says so in the log; no other row
    // may produce this line.
    EXPECT_EQ(rowLog.count(kSecondary) > 0, row.secondary);
    for (const auto& line : row.silent) {
      EXPECT_EQ(rowLog.count(line), 0u) << line;
    }
    // Without this a runtime left from an open row would make the next start skip as already
    // running.
    manager->discovery()->stopAll();
    settle();
    (void)trace.take();
  }
}

// The first start builds everything in a fixed order. A repeated start begins the monitor again
// but keeps both runtimes, logging one skip for each.
TEST_F(ManagerTest, AllStartsTheMonitorThenUsbThenWifiOnTheProcessingQueue) {
  manager->startDiscovery();
  settle();
  EXPECT_EQ(trace.take(), (Strings{"monitor1 start", "make usb", "make wifi"}));
  EXPECT_EQ(log.count("Starting P2PUSB Discovery"), 1u);
  EXPECT_EQ(log.count("Starting P2PWiFi Discovery"), 1u);
  manager->startDiscovery();
  settle();
  EXPECT_EQ(trace.take(), Strings{"monitor1 start"});
  EXPECT_EQ(log.count("Discovery already running for P2PWiFi - skipping request to start it"), 1u);
  EXPECT_EQ(log.count("P2P USB Discovery is already running for P2PUSB - skipping request to start it"), 1u);
  EXPECT_TRUE(manager->discovery()->isRunning());
  // Wi-Fi comes before USB in the status text, the reverse of the order in which they are made.
  EXPECT_NE(manager->discoveryStatus().find("\nP2PWiFi Discovery: Resolving\nP2PUSB Discover: Resolving"),
            std::string::npos);
  manager->startDiscovery(Option::wifi);
  settle();
  EXPECT_EQ(trace.take(), Strings{});  // Wi-Fi alone leaves the monitor be
}

// Each row closes one condition for USB discovery and expects no runtime plus the matching line.
// The row without USB support has no line to look for and only checks that nothing is made.
TEST_F(ManagerTest, UsbStartsOnlyPastItsGates) {
  struct Row {
    const char* name;
    bool supports = true, active = true, wired = false, noDelegate = false;
    std::int64_t transport = 0;
    std::string line;
  };
  const std::vector<Row> rows = {
      {.name = "open", .line = "Starting P2PUSB Discovery"},
      {.name = "identity without P2P USB", .supports = false, .line = ""},
      {.name = "no active usb link", .active = false, .line = "No active usb interface found - cannot setup P2PUSB Discovery"},
      {.name = "connected over P2P USB", .transport = 4,
       .line = "Active connections is already P2PUSB - skipping request to start P2P USB Discovery"},
      {.name = "resolved link wired", .wired = true,
       .line = "Active resovled adapter type is already has a P2PUSB - skipping request to start P2P USB Discovery"},
      {.name = "no TXT record", .noDelegate = true,
       .line = "Failed to obtain app handshaking TXTRecord - cannot setup P2PUSB discovery"},
  };
  vexaSecondary = true;  // lets the gate pass without a delegate
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    connectivity_fakes::LogCapture rowLog;
    *supportsUSB = row.supports;
    activeUSB = row.active;
    delegate->wired = row.wired;
    // 4 is the transport value for P2P USB, as the row's expected line shows; 0 is the default for
    // rows that are not about the connection.
    host->transport = row.transport;
    host->socketDelegate = row.noDelegate ? nullptr : delegate;
    manager->startDiscovery(Option::usb);
    settle();
    // The expected line doubles as the verdict: only the row announcing a start may make a
    // runtime.
    const bool starts = row.line == "Starting P2PUSB Discovery";
    EXPECT_EQ(made(), starts ? Strings{"usb"} : Strings{});
    if (!row.line.empty()) {
      EXPECT_EQ(rowLog.count(row.line), 1u);
    }
    manager->discovery()->stopAll();
    settle();
    (void)trace.take();
  }
}

// Fails Wi-Fi and USB in turn while the other runs on. The failed runtime loses its handler before
// it is stopped, so the stop cannot report back into the manager, and a replacement is made after
// five seconds.
TEST_F(ManagerTest, AFatalErrorRestartsItsOwnInterfaceAfterFiveSeconds) {
  for (const std::string failing : {"wifi", "usb"}) {
    SCOPED_TRACE(failing);
    connectivity_fakes::LogCapture rowLog;
    manager->startDiscovery();
    settle();
    (void)trace.take();
    runtime(failing)->report(State::fatal(networkError()));
    settle();
    EXPECT_EQ(trace.take(), (Strings{failing + " handler cleared", failing + " stop"}));
    EXPECT_EQ(rowLog.count("Will restart P2P discovery in 5.0s"), 1u);
    const auto lines = rowLog.lines();
    // Matches on part of the message, since other text precedes it; the interface name inside ties
    // the line to the runtime that failed.
    const auto fatal = std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
      return line.message.find(" fatal error, stopping runtime. Will restart P2P " + failing + " discovery shortly.") !=
             std::string::npos;
    });
    EXPECT_EQ(fatal, 1);
    // One millisecond short of five seconds nothing may have restarted; the next step completes
    // the 5000 ms.
    advance(4999ms);
    EXPECT_EQ(trace.take(), Strings{});
    advance(1ms);
    // The other interface still runs and is left alone; only USB restarts the link monitor.
    EXPECT_EQ(trace.take(), failing == "usb" ? (Strings{"monitor1 start", "make usb"}) : Strings{"make wifi"});
    manager->discovery()->stopAll();
    settle();
    (void)trace.take();
  }
}

// A resolved runtime is handed to the router and not stopped: its handler is cleared, then it is
// added. USB also ends link monitoring, while Wi-Fi leaves the monitor alone. With both handed
// over, discovery no longer counts as running.
TEST_F(ManagerTest, ResolvedGoesToTheRouterAndUsbStopsMonitoring) {
  manager->startDiscovery();
  settle();
  (void)trace.take();
  runtime("wifi")->report(State::of(State::Case::resolved));
  settle();
  EXPECT_EQ(trace.take(), (Strings{"wifi handler cleared", "router1 add [wifi]"}));
  runtime("usb")->report(State::of(State::Case::resolved));
  settle();
  EXPECT_EQ(trace.take(), (Strings{"usb handler cleared", "router1 add [usb]", "monitor1 stop"}));
  EXPECT_FALSE(manager->discovery()->isRunning());
}

// Any report but the current runtime's must be ignored. Here the first runtime gives up its place
// on receiving, a second takes it, and a late stopped from the first must not clear the second.
TEST_F(ManagerTest, TheFirstReportEmptiesTheFieldAndALateOneLeavesTheSuccessor) {
  manager->startDiscovery(Option::wifi);
  settle();
  EXPECT_EQ(made(), Strings{"wifi"});
  // Holding the pointer keeps the replaced runtime alive so that it can report again later.
  const auto first = runtime("wifi");
  first->report(State::of(State::Case::receiving));
  settle();
  EXPECT_FALSE(manager->discovery()->isRunning());
  manager->startDiscovery(Option::wifi);
  settle();
  EXPECT_EQ(made(), Strings{"wifi"});
  // Guards the rest of the case: if both were the same object, the late report would come from the
  // current runtime and prove nothing.
  ASSERT_NE(runtime("wifi"), first);
  first->report(State::of(State::Case::stopped));  // the given-up runtime reports once more
  settle();
  EXPECT_TRUE(manager->discovery()->isRunning());
  // Probes the field: a start makes nothing only if the second runtime is still in place.
  manager->startDiscovery(Option::wifi);
  settle();
  EXPECT_EQ(made(), Strings{});
}

// A runtime may report while it is being made (a listener that fails at once): the report is
// handled on the processing queue after the runtime was stored, so it empties the field instead
// of leaving a dead runtime there that blocks every later start.
TEST_F(ManagerTest, AReportDuringConstructionIsHandledAfterTheRuntimeIsStored) {
  // Built by hand because the runtime factory has to misbehave, which the fixture's own manager
  // does not do.
  auto environment = framework::networking::p2p::ESManager::Environment{};
  environment.host = host;
  environment.vexaSecondary = [] { return false; };
  environment.util = util;
  environment.makeRouter = [this] { return std::make_shared<discovery_fakes::FakeRouter>(trace, 9); };
  environment.makeUSBMonitor = [this](auto) {
    return std::make_shared<discovery_fakes::FakeUSBMonitor>(trace, 9, std::make_shared<std::atomic<bool>>(false));
  };
  environment.hasActiveUSBInterface = [] { return false; };
  // Sharing the main queue's clock lets the advance below trigger the delayed restart.
  environment.clock = mainQueue->clock();
  std::atomic<int> made{0};
  environment.makeRuntime = [this, &made](platform::network::TxtRecord, framework::networking::p2p::ESInterface interface,
                                          framework::networking::p2p::ESDiscoveryStateHandler handler) {
    auto runtime = std::make_shared<discovery_fakes::FakeRuntime>(trace, interface, std::move(handler));
    runtime->self = runtime;
    // Only the first runtime fails, and it does so before the factory returns, when the manager
    // cannot have stored it yet.
    if (++made == 1) runtime->report(State::fatal(networkError()));
    return runtime;
  };
  auto failing = framework::networking::p2p::ESManager::make(environment);
  failing->startDiscovery(Option::wifi);
  // Two passes are needed: the first waits for the start itself, the second for the report that
  // the start queued behind it.
  failing->discovery()->processingQueue()->sync([] {});
  failing->discovery()->processingQueue()->sync([] {});
  EXPECT_FALSE(failing->discovery()->isRunning());
  mainQueue->advance(std::chrono::milliseconds(5000));
  failing->discovery()->processingQueue()->sync([] {});
  failing->discovery()->processingQueue()->sync([] {});
  // One failed runtime plus one made by the restart; a dead runtime left in the field would have
  // kept this at 1.
  EXPECT_EQ(made.load(), 2);
  EXPECT_TRUE(failing->discovery()->isRunning());
  failing->shutdown();
}

// Leaving P2P USB for Wi-Fi or peer-to-peer Wi-Fi stops the USB processor and looks for USB again.
// The row with an active link makes a runtime at once; the row without one restarts link
// monitoring. A move to wired or to disconnected has no effects, even with the link active.
TEST_F(ManagerTest, InterfaceChangesAwayFromUsb) {
  struct Row {
    std::int64_t to;
    bool active;
    Strings effects;
    std::string line;
  };
  const std::vector<Row> rows = {
      {1, true, {"router1 stopProcessor P2PUSB", "make usb"}, "`P2P USB` -> `WiFi`"},
      {3, false, {"router1 stopProcessor P2PUSB", "monitor1 start"}, "`P2P USB` -> `Peer-to-Peer WiFi`"},
      {2, true, {}, "`P2P USB` -> `Wired`"},
      {0, true, {}, "`P2P USB` -> `Disconnected`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.to);
    connectivity_fakes::LogCapture rowLog;
    activeUSB = row.active;
    // The first argument is the interface being left, 4 for P2P USB, and the second the one taken
    // up, so 4 and 1 log as `P2P USB` -> `WiFi`.
    manager->activeConnectionInterfaceUpdate(4, row.to);
    settle();
    EXPECT_EQ(trace.take(), row.effects);
    EXPECT_EQ(rowLog.count(manager->description() + " interfaceDidChange: " + row.line), 1u);
    EXPECT_EQ(rowLog.count("Restarting usb network link monitoring after P2PUSB disconnected."), row.to == 3 ? 1u : 0u);
    manager->discovery()->stopAll();
    settle();
    (void)trace.take();
  }
}

TEST_F(ManagerTest, ShutdownStopsBothAndReplacesTheThreeObjects) {
  manager->startDiscovery();
  settle();
  // A weak pointer, so that the test itself does not keep the old discovery manager alive and
  // expired() can prove its release.
  const std::weak_ptr<framework::networking::p2p::ESDiscoveryManager> before = manager->discovery();
  (void)trace.take();
  manager->shutdown();
  // Read with no settle() in between: the stops have to be complete, and in this order, by the
  // time shutdown() returns.
  EXPECT_EQ(trace.take(), (Strings{"wifi stop", "usb stop", "router1 stopAll"}));
  EXPECT_EQ(log.count("Shutting down P2P discovery, usb link monitoring, routers, and all processing."), 1u);
  EXPECT_TRUE(before.expired());
  EXPECT_FALSE(manager->discovery()->isRunning());
  // The host follows with the delayed start: fresh monitor, runtimes and router.
  manager->startDiscoveryDelayed();
  advance(5000ms);
  // The number in a name tells the instances apart, so monitor2 here and router2 below show that
  // fresh objects are in use.
  EXPECT_EQ(trace.take(), (Strings{"monitor2 start", "make usb", "make wifi"}));
  runtime("wifi")->report(State::of(State::Case::resolved));
  settle();
  EXPECT_EQ(trace.take(), (Strings{"wifi handler cleared", "router2 add [wifi]"}));
  EXPECT_EQ(log.count("ESDiscoveryManager deinit"), 1u);
}

// Walks one manager through a chain of events, each step starting from the state the last one
// left. Losing all interfaces stops USB only, and a newly added one makes it again without
// restarting the monitor.
TEST_F(ManagerTest, MonitorReportsPeerInfoAndTheP2PSwitch) {
  manager->startDiscovery();
  settle();
  (void)trace.take();
  manager->usbMonitorDidUpdate({ESUSBMonitorUpdate::Kind::noInterfacesAvailable, ""});
  settle();
  EXPECT_EQ(trace.take(), Strings{"usb stop"});
  EXPECT_EQ(log.count("USB monitor reported no interfaces available"), 1u);
  manager->usbMonitorDidUpdate({ESUSBMonitorUpdate::Kind::added, "(en5, yes, usb)"});
  settle();
  EXPECT_EQ(trace.take(), Strings{"make usb"});
  EXPECT_EQ(log.count("Attempting to start P2PUSB Discovery with newly added interface: (en5, yes, usb)"), 1u);

  manager->checkPeerSupportedServices(sorvik_utils::json::Value());
  settle();
  EXPECT_EQ(trace.take(), Strings{"monitor1 checkPeerInfo"});
  // The same peer check now stops USB; the call before it left USB running because the peer still
  // counted as supporting it.
  monitor()->peerSupportsUSB = false;
  manager->checkPeerSupportedServices(sorvik_utils::json::Value());
  settle();
  EXPECT_EQ(trace.take(), (Strings{"monitor1 checkPeerInfo", "usb stop"}));
  EXPECT_EQ(log.count("Peer info known and does not support USB - shutting down P2P usb discovery"), 1u);

  manager->p2pConnectivityEnabledDidChange(false);
  settle();
  // USB was already stopped by the peer check, so only Wi-Fi and the router remain to be shut
  // down.
  EXPECT_EQ(trace.take(), (Strings{"wifi stop", "router1 stopAll"}));
  EXPECT_EQ(log.count("P2P connectivity disabled, shutting down P2P"), 1u);
  manager->p2pConnectivityEnabledDidChange(true);
  settle();
  // The second monitor shows that switching connectivity off replaced the objects, as shutdown()
  // does.
  EXPECT_EQ(trace.take(), (Strings{"monitor2 start", "make usb", "make wifi"}));
}

}  // namespace
