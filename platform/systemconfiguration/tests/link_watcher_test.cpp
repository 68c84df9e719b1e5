// The link keys' store and watcher: on the fake table (notices on the watcher's thread, patterns,
// stop before run, failing opens), and on the kernel's links in a network namespace made here.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/systemconfiguration/fake_link_table.h"
#include "platform/systemconfiguration/link_watcher.h"
#include "platform/systemconfiguration/tests/network_namespace.h"
#include "platform/systemconfiguration/tests/watched_keys.h"

namespace link_watcher_tests {
namespace {

using namespace platform::systemconfiguration;

constexpr const char* kWatcherChildVariable = "SORVIK_LINK_WATCHER_NETNS_CHILD";
const std::string kEn5 = "State:/Network/Interface/en5/Link";

using platform::systemconfiguration::testing::WatchedKeys;

TEST(LinkWatcherKeys, KeyOfAnInterface) {
  EXPECT_EQ(link_state_key("en5"), kEn5);
  EXPECT_EQ(std::string(kLinkKeyPattern), "State:/Network/Interface/[^/]+/Link");
}

TEST(FakeLinkTable, NotifiesMatchingKeysOnTheRunThreadInOrder) {
  auto table = FakeLinkTable::create();
  auto watcher = table->stores().open_watcher("test");
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->set_notification_patterns({std::string(kLinkKeyPattern)}));
  WatchedKeys watched(watcher);
  ASSERT_TRUE(table->wait_running(1));

  table->set_link("en5", true);
  table->set_link("en5", false);
  table->set_link("en6", std::nullopt);
  table->remove_link("en5");
  table->notify({"State:/Network/Global/IPv4", "State:/Network/Interface/en6/Link"});
  ASSERT_TRUE(table->wait_delivered());
  // Reads answer the table as it is when the notice is handled, so wait between changes would be
  // needed for exact values; the keys and their order are what the table promises.
  const auto notices = watched.notices();
  ASSERT_EQ(notices.size(), 5u);
  EXPECT_TRUE(notices[0].starts_with(kEn5));
  EXPECT_TRUE(notices[3].starts_with(kEn5));
  EXPECT_EQ(notices[4], "State:/Network/Interface/en6/Link no-active");
  EXPECT_TRUE(watched.onThread());
  EXPECT_GE(table->reads(), 5u);
}

TEST(FakeLinkTable, ValuesAsHandled) {
  auto table = FakeLinkTable::create();
  auto watcher = table->stores().open_watcher("test");
  ASSERT_TRUE(watcher->set_notification_patterns({std::string(kLinkKeyPattern)}));
  WatchedKeys watched(watcher);
  ASSERT_TRUE(table->wait_running(1));
  const struct {
    std::function<void()> change;
    std::string notice;
  } cases[] = {
      {[&] { table->set_link("en5", true); }, kEn5 + " active"},
      {[&] { table->set_link("en5", false); }, kEn5 + " inactive"},
      {[&] { table->remove_link("en5"); }, kEn5 + " none"},
  };
  for (const auto& step : cases) {
    step.change();
    ASSERT_TRUE(table->wait_delivered());
    EXPECT_EQ(watched.notices().back(), step.notice);
  }
  EXPECT_EQ(table->stores().open_store("reader")->copy_value(kEn5), std::nullopt);
}

TEST(FakeLinkTable, StopBeforeRunAndFailingOpens) {
  auto table = FakeLinkTable::create();
  auto watcher = table->stores().open_watcher("test");
  watcher->stop();
  watcher->run([](LinkStore&, const std::vector<std::string>&) { FAIL() << "a stopped watcher notified"; });
  EXPECT_EQ(table->watchers_running(), 0u);
  EXPECT_FALSE(watcher->set_notification_patterns({"("}));

  table->fail_opening(false, true);
  EXPECT_FALSE(table->stores().open_watcher("test")->set_notification_patterns({std::string(kLinkKeyPattern)}));
  table->fail_opening(true, false);
  EXPECT_EQ(table->stores().open_watcher("test"), nullptr);
  EXPECT_EQ(table->stores().open_store("test"), nullptr);
  EXPECT_EQ(table->watchers_opened(), 2u);
}

// Inside a namespace of its own: a link that comes, gets its carrier and is removed. A veth pair,
// whose end has a carrier once both ends are up; kernels without the dummy type have it too.
TEST(NetlinkLinkWatcherInNamespace, Child) {
  if (!std::getenv(kWatcherChildVariable)) GTEST_SKIP() << "runs inside NetlinkLinkWatcher.KernelLinks";
  const auto stores = netlink_link_stores();
  auto watcher = stores.open_watcher("test");
  ASSERT_TRUE(watcher);
  EXPECT_FALSE(watcher->set_notification_patterns({"["}));
  ASSERT_TRUE(watcher->set_notification_patterns({"State:/Network/Interface/dummy[0-9]+/Link"}));
  const std::string key = link_state_key("dummy0");
  {
    WatchedKeys watched(watcher);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the socket is subscribed at open
    ASSERT_EQ(network_namespace::run("ip link add dummy0 type veth peer name other0"), 0);
    EXPECT_TRUE(watched.waitFor(key + " inactive"));
    ASSERT_EQ(network_namespace::run("ip link set dummy0 up && ip link set other0 up"), 0);
    EXPECT_TRUE(watched.waitFor(key + " active"));
    EXPECT_EQ(stores.open_store("reader")->copy_value(key), (LinkValue{true}));
    ASSERT_EQ(network_namespace::run("ip link del dummy0"), 0);
    EXPECT_TRUE(watched.waitFor(key + " none"));
    for (const auto& notice : watched.notices()) EXPECT_TRUE(notice.starts_with(key)) << notice;
    EXPECT_TRUE(watched.onThread());
  }
  EXPECT_EQ(stores.open_store("reader")->copy_value("State:/Network/Interface/lo"), std::nullopt);
  EXPECT_EQ(stores.open_store("reader")->copy_value(link_state_key("lo")), (LinkValue{false}));  // down here

  auto early = stores.open_watcher("test");
  early->stop();
  early->run([](LinkStore&, const std::vector<std::string>&) {});  // returns at once
}

TEST(NetlinkLinkWatcher, KernelLinks) {
  if (std::getenv(kWatcherChildVariable)) GTEST_SKIP();
  const auto child = network_namespace::run_in_namespace(kWatcherChildVariable, "NetlinkLinkWatcherInNamespace.Child");
  if (child.skipped) GTEST_SKIP() << *child.skipped;
  EXPECT_TRUE(child.passed) << child.output;
}

}  // namespace
}  // namespace link_watcher_tests
