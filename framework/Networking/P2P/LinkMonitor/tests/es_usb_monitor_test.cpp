// The USB monitor on a fake link table: `added` for the first active USB or bridge link while one
// is up, nothing while another stays up, `noInterfacesAvailable` when none is; the identity and
// start gates; the peer check; and releasing it while it monitors.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Networking/P2P/LinkMonitor/es_usb_monitor.h"
#include "framework/Networking/P2P/LinkMonitor/tests/link_monitor_fixture.h"
#include "platform/systemconfiguration/fake_link_table.h"

namespace usb_monitor_tests {
namespace {

using framework::networking::p2p::ESNetworkLinkMonitor;
using framework::networking::p2p::ESUSBMonitor;
using framework::networking::p2p::ESUSBMonitorEnvironment;
using framework::networking::p2p::ESUSBMonitorIdentity;
using platform::systemconfiguration::FakeLinkTable;
using Update = ESUSBMonitor::UsbMonitorInterfaceUpdate;
using State = ESNetworkLinkMonitor::ActiveState;
using Type = ESNetworkLinkMonitor::InterfaceLinkType;

// Constant answers let a case choose its edition whatever the test process itself is.
ESUSBMonitorIdentity identity(bool display, bool secondary, std::string name) {
  return {[display] { return display; }, [secondary] { return secondary; }, [name] { return name; }};
}

// The delegate's callbacks capture the fixture, so a monitor from make() must be gone before it.
// The tests keep theirs in local variables, whose release joins the link thread first.
class UsbMonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ESUSBMonitor> make(ESUSBMonitorIdentity who = identity(true, false, "Vexa Display")) {
    ESUSBMonitor::Delegate delegate;
    // Read at each start, so a case can change the flag without building a new delegate.
    delegate.isP2PEnabled = [this] { return p2pEnabled; };
    delegate.usbMonitorDidUpdate = [this](const Update& update) { updates.add(update); };
    ESUSBMonitorEnvironment environment{std::move(who), link_monitor_fixture::fakeLinks(table)};
    return ESUSBMonitor::create(std::move(delegate), std::move(environment));
  }
  void startAndWait(const std::shared_ptr<ESUSBMonitor>& monitor) {
    monitor->startMonitoring();
    // startMonitoring() returns before the link thread is watching; a link set without this wait
    // could come too early.
    ASSERT_TRUE(table->wait_running(1));
  }
  // A link change, handled to its end.
  void link(const std::string& name, bool active) {
    table->set_link(name, active);
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(table->wait_delivered());
  }

  connectivity_fakes::LogCapture log;
  std::shared_ptr<FakeLinkTable> table = FakeLinkTable::create();
  link_monitor_fixture::Calls<Update> updates;
  bool p2pEnabled = true;
};

TEST_F(UsbMonitorTest, UsbLinkUpThenDownWhileAnotherStaysUpThenNone) {
  auto monitor = make();
  startAndWait(monitor);
  EXPECT_EQ(log.count("Starting USB network link monitoring"), 1u);

  link("en5", true);
  const ESNetworkLinkMonitor::InterfaceLinkResult en5{"en5", State::yes, Type::usb()};
  // Comparing the whole list also shows that the change was reported just once.
  EXPECT_EQ(updates.all(), std::vector<Update>{Update::added(en5)});
  EXPECT_EQ(log.count("An active usb interface became available: "
                      "InterfaceLinkResult(bsdName: en5, activeState: yes, interfaceType: usb)"),
            1u);
  EXPECT_EQ(log.count("Network link monitor update: \n  InterfaceLinkResult(bsdName: en5, activeState: yes, "
                      "interfaceType: usb)"),
            1u);

  link("en6", true);
  // en6 coming up gave its own `added`; clearing it leaves the list to show only what en5 going
  // down causes.
  updates.clear();
  link("en5", false);  // en6 still up
  EXPECT_TRUE(updates.all().empty());
  EXPECT_EQ(log.count("No new active usb interfaces found in network link monitor update"), 1u);

  // Now no USB link remains, and as the list was empty before, exactly one report must be in it.
  link("en6", false);
  EXPECT_EQ(updates.all(), std::vector<Update>{Update::noInterfacesAvailable()});
  EXPECT_EQ(log.count("No USB interfaces are available"), 1u);

  // A link that is neither USB nor a bridge coming up while none is active: still none.
  updates.clear();
  // The batch does hold an active link, but en0 has type `other` and does not count. The report
  // repeats because it is made per batch, not only when the state changes.
  link("en0", true);
  EXPECT_EQ(updates.all(), std::vector<Update>{Update::noInterfacesAvailable()});
}

TEST_F(UsbMonitorTest, ActiveBridgeIsAdded) {
  auto monitor = make();
  startAndWait(monitor);
  link("bridge0", true);
  const ESNetworkLinkMonitor::InterfaceLinkResult bridge{"bridge0", State::yes, Type::bridge()};
  EXPECT_EQ(updates.all(), std::vector<Update>{Update::added(bridge)});
  // Reads the same table through a temporary store, without using the running monitor.
  EXPECT_TRUE(ESUSBMonitor::hasActiveUSBInterface(link_monitor_fixture::fakeLinks(table)));
}

TEST_F(UsbMonitorTest, IdentityAndStartGates) {
  const struct {
    bool display, secondary, p2p;
    std::vector<std::string> lines;
    bool monitors;
  } cases[] = {
      {true, false, true, {"Starting USB network link monitoring"}, true},
      {false, true, true, {"Starting USB network link monitoring"}, true},
      {false, false, true,
       {"Not attempting P2PUSB because (`Tessaron Drennor`) does not support P2PUSB.",
        "Unsupported - unable to start USB monitor"},
       false},
      {true, false, false, {"P2P is not enabled - skipping request to start USB monitor"}, false},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.lines.front());
    p2pEnabled = step.p2p;
    // The table counts watchers over all cases, so each case compares with its own start: the
    // first goes from 0 to 1, the second from 1 to 2, and the last two stay at 2.
    const auto opened = table->watchers_opened();
    auto monitor = make(identity(step.display, step.secondary, "Tessaron Drennor"));
    // The log is shared by the cases as well; only lines after this point, which excludes the
    // previous monitor's "deinit", belong to this start.
    const auto before = log.lines().size();
    monitor->startMonitoring();
    std::vector<std::string> said;
    for (const auto& line : log.lines()) said.push_back(line.message);
    said.erase(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(before));
    std::erase(said, "Network link monitoring started");  // the link thread's, whenever it comes
    EXPECT_EQ(said, step.lines);
    EXPECT_EQ(monitor->isMonitoring(), step.monitors);
    // The P2P switch plays no part in this answer: the last case supports USB yet does not
    // monitor.
    EXPECT_EQ(monitor->supportsP2PUSB(), step.display || step.secondary);
    if (step.monitors) {
      // Two cases come through here, so the count is relative: 0 to 1, then 1 to 2.
      const auto already = log.count("USB network link monitoring already running");
      monitor->startMonitoring();
      EXPECT_EQ(log.count("USB network link monitoring already running"), already + 1);
      // The watcher opens on the link thread, so its count is settled only after this wait; one
      // more than before proves the second start opened none.
      ASSERT_TRUE(table->wait_running(1));
      EXPECT_EQ(table->watchers_opened(), opened + 1);
      monitor->stopMonitoring();
      EXPECT_FALSE(monitor->isMonitoring());
      EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
    } else {
      // No wait is needed: a refused start returns before any link monitor is created.
      EXPECT_EQ(table->watchers_opened(), opened);
    }
  }
}

TEST_F(UsbMonitorTest, PeerCheck) {
  const struct {
    sorvik_utils::json::Object peer;
    std::string line;
    bool stillEnabled;
  } cases[] = {
      {{{"app_identity", "VexaSecondary"}}, "Peer is known and supports P2P USB connections", true},
      {{{"name", "iPad"}}, "Unable to obtain peer's app identity with peer info: {\"name\":\"iPad\"}", true},
      {{{"app_identity", 4}}, "Unable to obtain peer's app identity with peer info: {\"app_identity\":4}", true},
      {{{"app_identity", "VexaDisplay"}},
       "Peer is known `VexaDisplay` and does not support P2P USB connections, disabling P2P usb services for this "
       "session",
       false},
  };
  for (const auto& step : cases) {
    // Each case needs a new monitor because a cleared session flag stays cleared. The previous one
    // is released at the end of its round, so its watcher cannot satisfy the wait below.
    auto monitor = make();
    startAndWait(monitor);
    monitor->checkPeerInfo(step.peer);
    EXPECT_EQ(log.count(step.line), 1u) << step.line;
    EXPECT_EQ(monitor->enabledForCurrentSession(), step.stillEnabled) << step.line;
    // Can be checked at once, as checkPeerInfo() stops monitoring before it returns.
    EXPECT_EQ(monitor->isMonitoring(), step.stillEnabled) << step.line;
    if (!step.stillEnabled) {
      EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
      // The identity still qualifies, so only the session flag can refuse this start.
      monitor->startMonitoring();
      EXPECT_EQ(log.count("Not attempting P2PUSB because it's been disabled for this session."), 1u);
      EXPECT_FALSE(monitor->isMonitoring());
    }
  }
  // The secondary edition itself checks nothing.
  auto secondary = make(identity(false, true, "Vexa Secondary"));
  // The same peer disabled the display edition above; here the check returns before reading it.
  secondary->checkPeerInfo({{"app_identity", "VexaDisplay"}});
  EXPECT_TRUE(secondary->enabledForCurrentSession());
}

TEST_F(UsbMonitorTest, ReleasingItWhileMonitoringLeavesNoThread) {
  auto monitor = make();
  startAndWait(monitor);
  link("en5", true);
  // The only owner goes here on the test's thread, so the destructor has joined the link thread
  // when this returns and the watcher count needs no wait.
  monitor.reset();
  EXPECT_EQ(table->watchers_running(), 0u);
  EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
  EXPECT_EQ(log.count("Stopping USB network link monitoring"), 1u);
  // Drops the report for en5, so anything found below could only come from en6.
  updates.clear();
  table->set_link("en6", true);
  EXPECT_TRUE(updates.all().empty());
}

// The manager lets go of the monitor from its report (on the link thread).
TEST_F(UsbMonitorTest, ReleasedFromItsOwnReport) {
  auto holder = std::make_shared<std::shared_ptr<ESUSBMonitor>>();
  ESUSBMonitor::Delegate delegate;
  delegate.isP2PEnabled = [] { return true; };
  // A strong capture would close a cycle: holder, monitor, shared state, delegate and back to
  // holder.
  delegate.usbMonitorDidUpdate = [this, weakHolder = std::weak_ptr(holder)](const Update& update) {
    // The destructor runs here on the link thread, where stop() does not join. linkUpdate() and
    // its caller still hold the link monitor and the shared state, so this closure stays valid for
    // the next line.
    if (auto owner = weakHolder.lock()) owner->reset();
    updates.add(update);  // after the release, which the test then sees
  };
  *holder = ESUSBMonitor::create(std::move(delegate), {identity(true, false, "Vexa Display"), link_monitor_fixture::fakeLinks(table)});
  (*holder)->startMonitoring();
  ASSERT_TRUE(table->wait_running(1));
  table->set_link("en5", true);
  ASSERT_TRUE(updates.waitFor(1));
  // The release could not join its own thread, so the test has to wait for it to end.
  EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
  // Read only after the report has arrived, because the link thread writes this pointer.
  EXPECT_EQ(*holder, nullptr);
}

}  // namespace
}  // namespace usb_monitor_tests
