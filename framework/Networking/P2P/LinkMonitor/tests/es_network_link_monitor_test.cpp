// The link monitor on a fake link table: one result per changed key, typed by the USB list of that
// notice; keys it cannot read or parse; starting once; and the faults mended: a stop before the
// queued start, the thread holding the monitor weakly, dropping the last owner.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Networking/P2P/LinkMonitor/es_network_link_monitor.h"
#include "framework/Networking/P2P/LinkMonitor/tests/link_monitor_fixture.h"
#include "platform/systemconfiguration/fake_link_table.h"

namespace link_monitor_tests {
namespace {

using framework::networking::p2p::ESNetworkLinkMonitor;
using platform::systemconfiguration::FakeLinkTable;
using platform::systemconfiguration::link_state_key;
using platform::systemconfiguration::LinkValue;
using Result = ESNetworkLinkMonitor::InterfaceLinkResult;
using State = ESNetworkLinkMonitor::ActiveState;
using Type = ESNetworkLinkMonitor::InterfaceLinkType;
using Results = std::vector<Result>;

class LinkMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor = ESNetworkLinkMonitor::create([this](const Results& results) { calls.add(results); },
                                           link_monitor_fixture::fakeLinks(table));
  }
  void startAndWait() {
    monitor->start();
    ASSERT_TRUE(table->wait_running(1));
  }

  connectivity_fakes::LogCapture log;
  std::shared_ptr<FakeLinkTable> table = FakeLinkTable::create();
  link_monitor_fixture::Calls<Results> calls;
  std::shared_ptr<ESNetworkLinkMonitor> monitor;
};

TEST_F(LinkMonitorTest, OneResultPerChangedKeyTypedByTheUsbList) {
  startAndWait();
  EXPECT_EQ(log.count("Network link monitoring started"), 1u);
  EXPECT_TRUE(monitor->isRunning());
  const struct {
    std::string name;
    std::optional<bool> active;
    Result expected;
  } cases[] = {
      {"en5", true, {"en5", State::yes, Type::usb()}},
      {"en5", false, {"en5", State::no, Type::usb()}},
      {"en6", std::nullopt, {"en6", State::unknown, Type::usb()}},  // no "Active"
      {"bridge0", true, {"bridge0", State::yes, Type::bridge()}},
      {"en0", true, {"en0", State::yes, Type::other("en0")}},
      {"awdl0", false, {"awdl0", State::no, Type::other("awdl0")}},
  };
  for (const auto& step : cases) {
    calls.clear();
    table->set_link(step.name, step.active);
    ASSERT_TRUE(table->wait_delivered());
    EXPECT_EQ(calls.all(), std::vector<Results>{{step.expected}}) << step.name;
  }
  EXPECT_EQ(log.count("changed keys: [State:/Network/Interface/en5/Link]"), 2u);
  EXPECT_EQ(log.count("Interface link changed: State:/Network/Interface/en5/Link, name: en5, active: yes, "
                      "isUSB: true, isBridge: false"),
            1u);
  EXPECT_EQ(log.count("Interface link changed: State:/Network/Interface/bridge0/Link, name: bridge0, active: yes, "
                      "isUSB: false, isBridge: true"),
            1u);
}

TEST_F(LinkMonitorTest, KeysWithoutValueAreSkippedAndEveryListReachesTheHandler) {
  startAndWait();
  table->set_value(link_state_key("en5"), LinkValue{true});
  table->notify({link_state_key("gone0"), link_state_key("en5")});
  table->remove_link("en6");
  ASSERT_TRUE(table->wait_delivered());
  EXPECT_EQ(calls.all(), (std::vector<Results>{{{"en5", State::yes, Type::usb()}}, {}}));
  EXPECT_EQ(log.count("Failed to get SCDynamicStore info for key: State:/Network/Interface/gone0/Link"), 1u);
  EXPECT_EQ(log.count("Failed to get SCDynamicStore info for key: State:/Network/Interface/en6/Link"), 1u);
}

TEST_F(LinkMonitorTest, KeysThatDoNotParseGiveNoNameAndUnknown) {
  const std::string bad[] = {"State:/Network/Interface/en5/Link/Extra", "Setup:/Network/Service/en5/Link", "en5"};
  auto store = table->stores().open_store("test");
  for (const auto& key : bad) {
    calls.clear();
    table->set_value(key, LinkValue{true});
    monitor->handleChangedKeys(*store, {key});
    EXPECT_EQ(calls.all(), (std::vector<Results>{{{std::nullopt, State::yes, Type::unknown()}}})) << key;
    EXPECT_EQ(log.count("Failed to parse interface name for key: " + key), 1u);
    EXPECT_EQ(log.count("Interface link changed: " + key + ", name: nil, active: yes, isUSB: false, isBridge: false"), 1u);
  }
  EXPECT_EQ(ESNetworkLinkMonitor::interfaceName(link_state_key("en5")), "en5");
}

TEST_F(LinkMonitorTest, OnDemandTestAndFirstActiveUsbLink) {
  EXPECT_FALSE(monitor->isAnyUSBLinkActive());  // no store yet: a temporary one, no link
  table->set_value(link_state_key("en0"), LinkValue{true});
  table->set_value(link_state_key("en5"), LinkValue{std::nullopt});
  EXPECT_FALSE(ESNetworkLinkMonitor::isAnyUSBLinkActive(nullptr, link_monitor_fixture::fakeLinks(table)));
  EXPECT_EQ(log.count("Unable to get `Active` for network interface key: State:/Network/Interface/en5/Link"), 1u);
  table->set_value(link_state_key("en6"), LinkValue{true});
  EXPECT_TRUE(monitor->isAnyUSBLinkActive());
  EXPECT_EQ(log.count("Interface: `en6`, active: true"), 1u);
  table->fail_opening(true, false);
  EXPECT_FALSE(monitor->isAnyUSBLinkActive());
  EXPECT_EQ(log.count("Failed to create SCDynamic store"), 1u);

  const Results results{{"en0", State::yes, Type::other("en0")},
                        {"en5", State::no, Type::usb()},
                        {"bridge0", State::yes, Type::bridge()},
                        {"en6", State::yes, Type::usb()}};
  EXPECT_EQ(ESNetworkLinkMonitor::firstActiveUSBLink(results), results[2]);
  EXPECT_EQ(ESNetworkLinkMonitor::firstActiveUSBLink({results[0], results[1]}), std::nullopt);
}

TEST_F(LinkMonitorTest, StartsOnceAndIsNeverRestarted) {
  monitor->stop();  // never ran: nothing
  EXPECT_EQ(log.count("Network link monitoring stopped"), 0u);
  auto fresh = ESNetworkLinkMonitor::create(nullptr, link_monitor_fixture::fakeLinks(table));
  fresh->start();
  ASSERT_TRUE(table->wait_running(1));
  fresh->start();
  EXPECT_EQ(log.count("Cannot start USB network link monitor because it is already running."), 1u);
  fresh->stop();
  EXPECT_EQ(log.count("Network link monitoring stopped"), 1u);
  EXPECT_FALSE(fresh->isRunning());
  EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());  // joined by stop()
  fresh->start();
  fresh->stop();
  EXPECT_EQ(table->watchers_opened(), 1u);
  EXPECT_EQ(table->watchers_running(), 0u);
}

TEST_F(LinkMonitorTest, FailedSetUpLeavesItNotRunningForGood) {
  const struct {
    bool store, patterns;
    std::string line;
  } cases[] = {{true, false, "Failed to obtain system configuration store for network link monitoring"},
               {false, true, "Failed to set notification with patterns: [State:/Network/Interface/[^/]+/Link]"}};
  for (const auto& step : cases) {
    table->fail_opening(step.store, step.patterns);
    auto failing = ESNetworkLinkMonitor::create(nullptr, link_monitor_fixture::fakeLinks(table));
    failing->start();
    ASSERT_TRUE(log.waitFor(step.line));
    EXPECT_FALSE(failing->isRunning());
    table->fail_opening(false, false);
    failing->start();
    failing->stop();
    EXPECT_EQ(log.count("Network link monitoring started"), 0u);
  }
}

// Mended: a stop that overtakes the queued start used to find the monitor not running and do
// nothing, and the start then ran for ever on its own reference. Whichever comes first, nothing
// may be left running; mostly the stop wins, as a thread takes long to start.
TEST_F(LinkMonitorTest, StopBeforeTheQueuedStartLeavesNothingRunning) {
  std::size_t overtaken = 0;
  for (int round = 0; round < 40; ++round) {
    auto raced = ESNetworkLinkMonitor::create(nullptr, link_monitor_fixture::fakeLinks(table));
    const auto opened = table->watchers_opened();
    raced->start();
    raced->stop();
    overtaken += table->watchers_opened() == opened ? 1 : 0;
    EXPECT_EQ(table->watchers_running(), 0u);
    EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
    raced->start();  // stopped: never again
    EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
    EXPECT_FALSE(raced->isRunning());
  }
  EXPECT_GT(overtaken, 0u);
  EXPECT_EQ(log.count("Network link monitoring started"), log.count("Network link monitoring stopped"));
}

// Mended: the running monitor's thread held it by a counted reference, so an owner letting go kept
// it running; now the thread holds it weakly and the last owner's release stops and joins it.
TEST_F(LinkMonitorTest, DroppingTheLastOwnerStopsAndJoins) {
  startAndWait();
  std::weak_ptr<ESNetworkLinkMonitor> watched = monitor;
  monitor.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(table->watchers_running(), 0u);
  EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
  EXPECT_EQ(log.count("deinit"), 1u);
  EXPECT_EQ(log.count("Network link monitoring stopped"), 1u);
  table->set_link("en5", true);  // nobody listens any more
  EXPECT_TRUE(calls.all().empty());
}

// The last owner let go on the monitor's own thread, from its handler: it cannot join itself, so
// the thread ends once the handler returns.
TEST_F(LinkMonitorTest, LastOwnerDroppedInItsHandler) {
  auto holder = std::make_shared<std::shared_ptr<ESNetworkLinkMonitor>>();
  *holder = ESNetworkLinkMonitor::create(
      [holder, this](const Results& results) {
        calls.add(results);
        holder->reset();
      },
      link_monitor_fixture::fakeLinks(table));
  std::weak_ptr<ESNetworkLinkMonitor> watched = *holder;
  (*holder)->start();
  ASSERT_TRUE(table->wait_running(1));
  holder.reset();  // the handler's copy is the last way to the monitor
  table->set_link("en5", true);
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(table->watchers_running(), 0u);
}

}  // namespace
}  // namespace link_monitor_tests
