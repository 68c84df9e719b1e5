// The routing netlink's link and address events, the Wi-Fi reachability rule and the watcher over
// both: in a network namespace made here, with a sysfs-like tree that names a veth link wireless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/systemconfiguration/netlink_events.h"
#include "platform/systemconfiguration/recording_wifi_reachability.h"
#include "platform/systemconfiguration/tests/network_namespace.h"
#include "platform/systemconfiguration/wifi_reachability.h"

namespace {

namespace fs = std::filesystem;
namespace sc = platform::systemconfiguration;
using network_namespace::run;

// Child skips unless this is set and EventsAndReachability skips when it is, so an ordinary run
// changes links only inside the fresh namespace, and the child does not start another one.
constexpr const char* kChildVariable = "SORVIK_NETLINK_NETNS_CHILD";

// What the events' thread reported, as texts ("link wl0", "link gone wl0", "address wl0 192.0.2.1/24").
class EventLog {
 public:
  // Runs on the events' thread while the test waits in waitFor, so the text is built first and the
  // lock is held only to append it.
  void add(const sc::NetlinkEvent& event) {
    std::string text;
    if (const auto* link = std::get_if<sc::LinkEvent>(&event)) {
      text = (link->removed ? "link gone " : "link ") + link->name;
    } else if (const auto* address = std::get_if<sc::AddressEvent>(&event)) {
      text = std::string(address->removed ? "address gone " : "address ") + address->interface + " " +
             address->address.to_string() + "/" + std::to_string(address->prefix);
    } else {
      text = "lost";
    }
    std::lock_guard guard(lock_);
    texts_.push_back(text);
    changed_.notify_all();
  }
  // Searches the whole log, not just what came since the last wait. An event that arrived before
  // the call is therefore still found, but order is not checked, and a text awaited twice would
  // match its first occurrence again. Gives up with false after 5 seconds.
  bool waitFor(const std::string& text) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] {
      for (const auto& t : texts_) {
        if (t == text) return true;
      }
      return false;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// A sysfs-like tree in which `name` is a wireless link.
struct WirelessTree {
  explicit WirelessTree(const std::string& name) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sc-netlink-XXXXXX";
    root = ::mkdtemp(pattern);
    const fs::path dir = root / "sys/class/net" / name;
    fs::create_directories(dir);
    // The kernel's link is a plain veth; this DEVTYPE line is what presents it as wireless to code
    // that reads the tree.
    std::ofstream(dir / "uevent") << "DEVTYPE=wlan\nINTERFACE=" << name << "\n";
    std::ofstream(dir / "type") << "1\n";
    std::ofstream(dir / "ifindex") << "2\n";
  }
  ~WirelessTree() { fs::remove_all(root); }
  fs::path root;
};

// Counts the watcher's calls, from its thread.
struct ReachabilityCalls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  void add(const std::string& call) {
    std::lock_guard guard(lock);
    calls.push_back(call);
    changed.notify_all();
  }
  // Returns true at n calls or more, so a surplus call does not fail here; the test compares the
  // full list at its end.
  bool waitCount(std::size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return calls.size() >= n; });
  }
};

TEST(NetlinkInNamespace, Child) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs inside NetlinkNamespace.EventsAndReachability";
  ASSERT_EQ(run("ip link set lo up"), 0);

  // Declared before the listener, whose callback refers to it, so that it is destroyed after it.
  EventLog events;
  auto opened = sc::NetlinkEvents::open("netlink test", [&](const sc::NetlinkEvent& e) { events.add(e); });
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(run("ip link add tx0 type veth peer name tx1"), 0);
  EXPECT_TRUE(events.waitFor("link tx0"));
  ASSERT_EQ(run("ip addr add 192.0.2.1/24 dev tx0"), 0);
  EXPECT_TRUE(events.waitFor("address tx0 192.0.2.1/24"));
  ASSERT_EQ(run("ip addr del 192.0.2.1/24 dev tx0"), 0);
  EXPECT_TRUE(events.waitFor("address gone tx0 192.0.2.1/24"));
  ASSERT_EQ(run("ip link del tx0"), 0);
  EXPECT_TRUE(events.waitFor("link gone tx0"));
  opened->reset();

  // The watcher: the veth is wireless in the tree; its address makes the Wi-Fi reachable.
  ASSERT_EQ(run("ip link add wl0 type veth peer name wl1 && ip link set wl0 up"), 0);
  // Only wl0 is put in the tree. Its peer wl1 exists in the kernel but has no entry here, so it
  // cannot pass for a wireless link.
  const WirelessTree tree("wl0");
  auto watcher = sc::make_wifi_reachability(tree.root);
  ReachabilityCalls calls;
  watcher->setCallbacks([&] { calls.add("reachable"); }, [&] { calls.add("unreachable"); });
  EXPECT_FALSE(watcher->isReachable());
  ASSERT_TRUE(watcher->start());
  EXPECT_FALSE(watcher->isReachable());
  ASSERT_EQ(run("ip addr add 192.0.2.9/24 dev wl0"), 0);
  // Waits for the callback before asking, because the address change reaches the watcher on
  // another thread.
  ASSERT_TRUE(calls.waitCount(1));
  EXPECT_TRUE(watcher->isReachable());
  // An IPv4 address on a wired link changes nothing.
  ASSERT_EQ(run("ip addr add 198.51.100.1/24 dev wl1"), 0);
  ASSERT_EQ(run("ip addr del 192.0.2.9/24 dev wl0"), 0);
  ASSERT_TRUE(calls.waitCount(2));
  EXPECT_FALSE(watcher->isReachable());
  watcher->stop();
  ASSERT_EQ(run("ip addr add 192.0.2.9/24 dev wl0"), 0);
  EXPECT_TRUE(watcher->isReachable());  // read afresh once stopped
  // The list is shared with the watcher's thread, hence the lock. Exactly two entries means that
  // neither wl1's address nor the one added after stop() caused a call.
  std::lock_guard guard(calls.lock);
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"reachable", "unreachable"}));
}

TEST(NetlinkNamespace, EventsAndReachability) {
  if (std::getenv(kChildVariable)) GTEST_SKIP();
  // The filter must match the suite and test name above. run_in_namespace looks for "1 test" in
  // the child's passed line, so a filter that matches nothing, or a child that skips itself,
  // counts as a failure.
  const auto child = network_namespace::run_in_namespace(kChildVariable, "NetlinkInNamespace.Child");
  if (child.skipped) GTEST_SKIP() << *child.skipped;
  EXPECT_TRUE(child.passed) << child.output;
}

TEST(WifiReachability, TheRule) {
  using sc::InterfaceKind;
  const std::vector<sc::NetworkInterface> interfaces = {{"wl0", std::nullopt, InterfaceKind::IEEE80211},
                                                        {"en0", std::nullopt, InterfaceKind::Ethernet}};
  auto v4 = [](const char* name) { return sc::InterfaceAddress{name, sc::IpAddress::v4_from(10, 0, 0, 2), 24}; };
  auto v6 = [](const char* name) { return sc::InterfaceAddress{name, *sc::IpAddress::parse("fe80::1"), 64}; };
  struct Case {
    std::vector<sc::InterfaceAddress> addresses;
    bool reachable;
  } cases[] = {
      {{}, false}, {{v4("wl0")}, true}, {{v4("en0")}, false}, {{v6("wl0")}, false}, {{v6("wl0"), v4("wl0")}, true},
      {{v4("wl9")}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sc::wifi_reachable(interfaces, cases[i].addresses), cases[i].reachable) << i;
  }
}

TEST(WifiReachability, RecordingFakeCallsBackOnlyOnChangesWhileStarted) {
  sc::RecordingWifiReachability fake;
  std::vector<std::string> calls;
  fake.setCallbacks([&] { calls.push_back("reachable"); }, [&] { calls.push_back("unreachable"); });
  fake.setReachable(true);  // not started: no call
  EXPECT_TRUE(fake.start());
  // The answer is already true from before start(), so this is no change and makes no call. The
  // step to false is the only one reported; the return to true after stop() is stored silently,
  // which is why isReachable() ends true with "unreachable" as the single call.
  fake.setReachable(true);
  fake.setReachable(false);
  fake.stop();
  fake.setReachable(true);
  EXPECT_EQ(calls, std::vector<std::string>{"unreachable"});
  EXPECT_TRUE(fake.isReachable());
  EXPECT_EQ(fake.starts(), 1u);
  EXPECT_EQ(fake.stops(), 1u);
}

}  // namespace
