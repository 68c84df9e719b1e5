// The fake link table against the kernel's links it stands for, one contract run over both: a
// link that comes, gets its carrier, loses it and goes is notified each time with the value read
// then; only keys of the registered patterns are notified, and a refused pattern keeps the old
// ones; stop from within the callback ends run() with no notice after it. The kernel side runs in
// a network namespace of its own (root and iproute2), its links veth pairs, whose end has a
// carrier while both ends are up.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/contract.h"
#include "platform/systemconfiguration/fake_link_table.h"
#include "platform/systemconfiguration/link_watcher.h"
#include "platform/systemconfiguration/tests/network_namespace.h"
#include "platform/systemconfiguration/tests/watched_keys.h"

namespace link_table_contract {
namespace {

using namespace platform::systemconfiguration;
using namespace std::chrono_literals;

constexpr const char* kChildVariable = "SORVIK_LINK_TABLE_CONTRACT_CHILD";

// Changes links the way each side can; every link `name` comes with a peer that is not `name`.
class Links {
 public:
  virtual ~Links() = default;
  virtual LinkStores stores() = 0;
  // The link comes, without carrier.
  virtual bool add(const std::string& name) = 0;
  virtual bool carrier(const std::string& name, bool on) = 0;
  virtual bool remove(const std::string& name) = 0;
};

class KernelLinks final : public Links {
 public:
  LinkStores stores() override { return netlink_link_stores(); }
  bool add(const std::string& name) override {
    return network_namespace::run("ip link add " + name + " type veth peer name " + name + "p") == 0;
  }
  bool carrier(const std::string& name, bool on) override {
    if (on) return network_namespace::run("ip link set " + name + " up && ip link set " + name + "p up") == 0;
    return network_namespace::run("ip link set " + name + "p down") == 0;
  }
  bool remove(const std::string& name) override { return network_namespace::run("ip link del " + name) == 0; }
};

class FakeLinks final : public Links {
 public:
  LinkStores stores() override { return table_->stores(); }
  bool add(const std::string& name) override {
    table_->set_link(name, false);
    table_->set_link(name + "p", false);
    return true;
  }
  bool carrier(const std::string& name, bool on) override {
    table_->set_link(name, on);
    table_->set_link(name + "p", on);
    return true;
  }
  bool remove(const std::string& name) override {
    table_->remove_link(name);
    table_->remove_link(name + "p");
    return true;
  }

 private:
  std::shared_ptr<FakeLinkTable> table_ = FakeLinkTable::create();
};

using platform::systemconfiguration::testing::WatchedKeys;

using Implementation = platform::contract::Implementation<std::unique_ptr<Links>>;

class LinkTableContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (GetParam().name == "Kernel") network_namespace::run_in_namespace_from_set_up(kChildVariable, delegated_);
    links_ = GetParam().make();
  }
  // The watcher opened, its patterns set, and its run() under way (the kernel's socket is
  // subscribed at open; the fake's watcher takes notices once it runs).
  std::shared_ptr<LinkWatcher> watcher(const std::vector<std::string>& patterns) {
    auto opened = links_->stores().open_watcher("contract");
    if (opened && !opened->set_notification_patterns(patterns)) return nullptr;
    return opened;
  }

  bool delegated_ = false;
  std::unique_ptr<Links> links_;
};

const std::string kKey = link_state_key("contract0");

TEST_P(LinkTableContract, EachChangeOfALinkIsNotifiedWithTheValueReadThen) {
  if (delegated_) return;
  auto opened = watcher({std::string(kLinkKeyPattern)});
  ASSERT_NE(opened, nullptr);
  WatchedKeys watched(opened);
  std::this_thread::sleep_for(50ms);  // run() under way
  const auto reader = links_->stores().open_store("contract reader");
  ASSERT_NE(reader, nullptr);

  ASSERT_TRUE(links_->add("contract0"));
  EXPECT_TRUE(watched.waitFor(kKey + " inactive"));
  EXPECT_EQ(reader->copy_value(kKey), (LinkValue{false}));
  ASSERT_TRUE(links_->carrier("contract0", true));
  EXPECT_TRUE(watched.waitFor(kKey + " active"));
  EXPECT_EQ(reader->copy_value(kKey), (LinkValue{true}));
  ASSERT_TRUE(links_->carrier("contract0", false));
  EXPECT_TRUE(watched.waitFor(kKey + " inactive"));
  ASSERT_TRUE(links_->remove("contract0"));
  EXPECT_TRUE(watched.waitFor(kKey + " none"));
  EXPECT_EQ(reader->copy_value(kKey), std::nullopt);
  EXPECT_EQ(reader->copy_value("State:/Network/Global/IPv4"), std::nullopt);
}

TEST_P(LinkTableContract, OnlyKeysOfThePatternsAreNotifiedAndARefusedPatternKeepsThem) {
  if (delegated_) return;
  auto opened = watcher({"State:/Network/Interface/contract0/Link"});
  ASSERT_NE(opened, nullptr);
  EXPECT_FALSE(opened->set_notification_patterns({"State:/Network/Interface/(/Link"}));
  WatchedKeys watched(opened);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(links_->add("other0"));
  ASSERT_TRUE(links_->add("contract0"));
  ASSERT_TRUE(watched.waitFor(kKey + " inactive"));
  ASSERT_TRUE(links_->remove("other0"));
  ASSERT_TRUE(links_->remove("contract0"));
  ASSERT_TRUE(watched.waitFor(kKey + " none"));
  for (const auto& notice : watched.noticesAfterAWhile()) EXPECT_TRUE(notice.starts_with(kKey + " ")) << notice;
}

TEST_P(LinkTableContract, AStopFromTheCallbackEndsRunWithNoNoticeAfterIt) {
  if (delegated_) return;
  auto opened = watcher({std::string(kLinkKeyPattern)});
  ASSERT_NE(opened, nullptr);
  WatchedKeys watched(opened, true);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(links_->add("contract0"));
  ASSERT_TRUE(watched.waitReturned());
  ASSERT_TRUE(links_->carrier("contract0", true));
  ASSERT_TRUE(links_->remove("contract0"));
  EXPECT_EQ(watched.noticesAfterAWhile().size(), 1u);
}

TEST_P(LinkTableContract, AStopBeforeRunReturnsAtOnce) {
  if (delegated_) return;
  auto opened = watcher({std::string(kLinkKeyPattern)});
  ASSERT_NE(opened, nullptr);
  opened->stop();
  ASSERT_TRUE(links_->add("contract0"));
  bool notified = false;
  opened->run([&](LinkStore&, const std::vector<std::string>&) { notified = true; });
  EXPECT_FALSE(notified);
}

INSTANTIATE_TEST_SUITE_P(KernelAndFake, LinkTableContract,
                         ::testing::Values(Implementation{"Kernel", [] { return std::make_unique<KernelLinks>(); }},
                                           Implementation{"Fake", [] { return std::make_unique<FakeLinks>(); }}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace link_table_contract
