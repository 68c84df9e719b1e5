// The monitors on the kernel's links, inside a network namespace made here (root only): a plain
// link is `other`, a veth end named as a bridge is `added` when its peer comes up and gone when it
// goes down, and no monitor thread outlives a stop before its start or its last owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Networking/P2P/LinkMonitor/es_network_link_monitor.h"
#include "framework/Networking/P2P/LinkMonitor/es_usb_monitor.h"
#include "framework/Networking/P2P/LinkMonitor/tests/link_monitor_fixture.h"
#include "platform/systemconfiguration/tests/network_namespace.h"

namespace link_monitor_namespace_tests {
namespace {

using framework::networking::p2p::ESNetworkLinkMonitor;
using framework::networking::p2p::ESUSBMonitor;
using framework::networking::p2p::ESUSBMonitorEnvironment;
using network_namespace::run;
using Results = std::vector<ESNetworkLinkMonitor::InterfaceLinkResult>;
using Update = ESUSBMonitor::UsbMonitorInterfaceUpdate;

constexpr const char* kMonitorChildVariable = "SORVIK_LINK_MONITOR_NETNS_CHILD";

TEST(LinkMonitorsInNamespace, Child) {
  if (!std::getenv(kMonitorChildVariable)) GTEST_SKIP() << "runs inside LinkMonitorsNamespace.KernelLinks";
  connectivity_fakes::LogCapture log;

  // A plain link: a dummy where the kernel has that type, else one end of a veth pair.
  link_monitor_fixture::Calls<Results> calls;
  auto monitor = ESNetworkLinkMonitor::create([&](const Results& results) { calls.add(results); });
  const bool dummy = run("ip link add dummy0 type dummy") == 0;
  if (!dummy) {
    ASSERT_EQ(run("ip link add dummy0 type veth peer name dpeer0 && ip link set dpeer0 up"), 0);
  }
  monitor->start();
  ASSERT_TRUE(log.waitFor("Network link monitoring started"));
  ASSERT_EQ(run("ip link set dummy0 up"), 0);
  const ESNetworkLinkMonitor::InterfaceLinkResult expected{"dummy0", ESNetworkLinkMonitor::ActiveState::yes,
                                                           ESNetworkLinkMonitor::InterfaceLinkType::other("dummy0")};
  EXPECT_TRUE(calls.waitUntil([&](const Results& results) {
    return std::find(results.begin(), results.end(), expected) != results.end();
  })) << (dummy ? "dummy" : "veth");
  monitor.reset();
  EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());

  // A veth end named as a bridge: active once its peer is up.
  link_monitor_fixture::Calls<Update> updates;
  ESUSBMonitor::Delegate delegate{[] { return true; }, [&](const Update& update) { updates.add(update); }};
  ESUSBMonitorEnvironment environment;
  environment.identity = {[] { return true; }, [] { return false; }, [] { return std::string("Vexa Display"); }};
  auto usb = ESUSBMonitor::create(delegate, environment);
  ASSERT_EQ(run("ip link add bridge7 type veth peer name peer7 && ip link set bridge7 up"), 0);
  usb->startMonitoring();
  ASSERT_TRUE(log.waitFor("Network link monitoring started", 2));
  ASSERT_EQ(run("ip link set peer7 up"), 0);
  const ESNetworkLinkMonitor::InterfaceLinkResult bridge{"bridge7", ESNetworkLinkMonitor::ActiveState::yes,
                                                         ESNetworkLinkMonitor::InterfaceLinkType::bridge()};
  EXPECT_TRUE(updates.waitUntil([&](const Update& update) { return update == Update::added(bridge); }));
  EXPECT_TRUE(ESUSBMonitor::hasActiveUSBInterface());
  ASSERT_EQ(run("ip link set peer7 down"), 0);
  EXPECT_TRUE(updates.waitUntil([](const Update& update) { return update == Update::noInterfacesAvailable(); }));
  EXPECT_FALSE(ESUSBMonitor::hasActiveUSBInterface());

  // A running USB monitor let go, and link monitors stopped before their start ran.
  usb.reset();
  EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
  for (int round = 0; round < 10; ++round) {
    auto early = ESNetworkLinkMonitor::create(nullptr);
    early->start();
    early->stop();
    EXPECT_TRUE(link_monitor_fixture::waitNoMonitorThreads());
  }
  EXPECT_EQ(log.count("Network link monitoring started"), log.count("Network link monitoring stopped"));
}

TEST(LinkMonitorsNamespace, KernelLinks) {
  if (std::getenv(kMonitorChildVariable)) GTEST_SKIP();
  const auto child = network_namespace::run_in_namespace(kMonitorChildVariable, "LinkMonitorsInNamespace.Child");
  if (child.skipped) GTEST_SKIP() << *child.skipped;
  EXPECT_TRUE(child.passed) << child.output;
}

}  // namespace
}  // namespace link_monitor_namespace_tests
