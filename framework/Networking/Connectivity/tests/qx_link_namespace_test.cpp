// The IPv4 list and the Wi-Fi interface on real links: inside a network namespace made here, a
// veth link with two addresses, and the same link named wireless by a sysfs-like tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/Foundation/tests/log_recorder.h"
#include "framework/Networking/Connectivity/qx_connectivity_ipv4_interfaces.h"
#include "framework/Networking/Connectivity/qx_net_interface.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/systemconfiguration/network_interfaces.h"
#include "platform/systemconfiguration/tests/network_namespace.h"

namespace {

namespace fs = std::filesystem;
using namespace framework::networking::connectivity;
using framework::foundation::QXLogWriter;
using framework::foundation::testing::LogRecorder;
using network_namespace::run;

// Tells the two runs apart: Child skips itself when this is absent and the outer test skips itself
// when it is present, so the outer test cannot open a further namespace from inside the first.
constexpr const char* kLinkChildVariable = "SORVIK_QX_LINK_NETNS_CHILD";

// A Wi-Fi interface that notes each reachability notice before acting on it.
class NotedNetInterface : public QXNetInterface {
 public:
  using QXNetInterface::QXNetInterface;
  void networkDidBecomeReachable() override {
    notices.push_back("reachable");
    QXNetInterface::networkDidBecomeReachable();
  }
  void networkDidBecomeUnreachable() override {
    notices.push_back("unreachable");
    QXNetInterface::networkDidBecomeUnreachable();
  }
  std::vector<std::string> notices;  // main thread only
};

TEST(QXLinksInNamespace, Child) {
  if (!std::getenv(kLinkChildVariable)) GTEST_SKIP() << "runs inside QXLinksNamespace.ListAndWirelessInterface";
  ASSERT_EQ(run("ip link set lo up"), 0);
  // The && chain lets one failed step fail the assertion. The two addresses lie in different /24
  // networks, so neither is a secondary of the other.
  ASSERT_EQ(run("ip link add wl0 type veth peer name wl1 && ip link set wl0 up && "
                "ip addr add 192.0.2.10/24 dev wl0 && ip addr add 198.51.100.7/24 dev wl0"),
            0);
  // One entry for the link, with the address the system lists last; loopback absent.
  std::string last;
  const auto addresses = platform::systemconfiguration::interface_addresses();
  ASSERT_TRUE(addresses);
  for (const auto& a : *addresses) {
    if (a.interface == "wl0" && !a.address.v6) last = a.address.to_string();
  }
  EXPECT_EQ(last, "198.51.100.7");
  EXPECT_EQ(QXConnectivityIPv4Interfaces(), (std::map<std::string, std::string>{{"wl0", last}}));

  // The same link named wireless: its address comes and goes, and its sessions end with it.
  ASSERT_EQ(run("ip addr flush dev wl0"), 0);
  // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array.
  char pattern[] = "/tmp/qx-links-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "sys/class/net/wl0");
  // Each stream is a temporary that closes at the semicolon, so both files are complete before the
  // interface below is given this tree.
  std::ofstream(root / "sys/class/net/wl0/uevent") << "DEVTYPE=wlan\nINTERFACE=wl0\n";
  std::ofstream(root / "sys/class/net/wl0/type") << "1\n";
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  LogRecorder log;
  auto wireless = std::make_shared<NotedNetInterface>(QXInterfaceOptions{queue, QXLogWriter(log.sink())},
                                                      [&] { return platform::systemconfiguration::make_wifi_reachability(root); });
  // The manual queue is drained here, on the test's own thread. The count is a running total, not
  // the number since the last call, which is why the calls ask for 1, 2 and 3. After five seconds
  // it gives up and returns false.
  auto drain_until = [&](std::size_t notices) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (wireless->notices.size() < notices && std::chrono::steady_clock::now() < until) {
      queue->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return wireless->notices.size() >= notices;
  };
  // The addresses were flushed above, so the first notice must be the unreachable one.
  wireless->setEnabled(true);
  ASSERT_TRUE(drain_until(1));
  EXPECT_FALSE(wireless->isNetworkReachable());
  auto session = std::make_shared<QXSession>(0, QXSessionOptions{queue, QXLogWriter(log.sink())});
  ASSERT_TRUE(wireless->addSession(session));

  ASSERT_EQ(run("ip addr add 192.0.2.10/24 dev wl0"), 0);
  ASSERT_TRUE(drain_until(2));
  EXPECT_TRUE(wireless->isNetworkReachable());
  EXPECT_FALSE(session->isCancelled());

  ASSERT_EQ(run("ip addr del 192.0.2.10/24 dev wl0"), 0);
  ASSERT_TRUE(drain_until(3));
  EXPECT_FALSE(wireless->isNetworkReachable());
  EXPECT_TRUE(session->isCancelled());
  EXPECT_EQ(wireless->numberOfSessions(), 0u);
  // drain_until also accepts more notices than asked for, so the exact list is checked here.
  EXPECT_EQ(wireless->notices, (std::vector<std::string>{"unreachable", "reachable", "unreachable"}));
  // The interface goes before the tree its reachability was made from.
  wireless.reset();
  fs::remove_all(root);
}

TEST(QXLinksNamespace, ListAndWirelessInterface) {
  if (std::getenv(kLinkChildVariable)) GTEST_SKIP();
  const auto child = network_namespace::run_in_namespace(kLinkChildVariable, "QXLinksInNamespace.Child");
  if (child.skipped) GTEST_SKIP() << *child.skipped;
  EXPECT_TRUE(child.passed) << child.output;
}

}  // namespace
