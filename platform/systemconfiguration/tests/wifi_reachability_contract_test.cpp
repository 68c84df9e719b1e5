// The recording Wi-Fi reachability against the kernel's it stands for, one contract run over both:
// while started each change of the answer calls its callback once and a change that keeps the
// answer calls none; before start and after stop nothing is called and the answer is the present
// one. The kernel side runs in a network namespace of its own (root and iproute2): its Wi-Fi link
// is a veth that a sysfs-like tree names wireless, reachable while it holds an IPv4 address.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/contract.h"
#include "platform/systemconfiguration/recording_wifi_reachability.h"
#include "platform/systemconfiguration/tests/network_namespace.h"
#include "platform/systemconfiguration/wifi_reachability.h"
#include "tests/support/recorded_texts.h"

namespace wifi_reachability_contract {
namespace {

using namespace platform::systemconfiguration;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kChildVariable = "SORVIK_WIFI_REACHABILITY_CONTRACT_CHILD";

// The world each side can change: the Wi-Fi's IPv4 address, a second one, and an address on a
// wired link (which never makes the Wi-Fi reachable).
class World {
 public:
  virtual ~World() = default;
  virtual WifiReachability& reachability() = 0;
  virtual bool wifiAddress(bool present) = 0;
  virtual bool secondWifiAddress() = 0;
  virtual bool wiredAddress() = 0;
};

class KernelWorld final : public World {
 public:
  KernelWorld() {
    char pattern[] = "/tmp/wifi-contract-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const fs::path dir = root_ / "sys/class/net/wl0";
    fs::create_directories(dir);
    std::ofstream(dir / "uevent") << "DEVTYPE=wlan\nINTERFACE=wl0\n";
    std::ofstream(dir / "type") << "1\n";
    made_ = network_namespace::run("ip link add wl0 type veth peer name en0 && ip link set wl0 up") == 0;
    reachability_ = make_wifi_reachability(root_);
  }
  ~KernelWorld() override {
    reachability_.reset();
    network_namespace::run("ip link del wl0");
    fs::remove_all(root_);
  }
  bool made() const { return made_; }
  WifiReachability& reachability() override { return *reachability_; }
  bool wifiAddress(bool present) override {
    return network_namespace::run(std::string("ip addr ") + (present ? "add" : "del") + " 192.0.2.9/24 dev wl0") == 0;
  }
  bool secondWifiAddress() override { return network_namespace::run("ip addr add 203.0.113.10/24 dev wl0") == 0; }
  bool wiredAddress() override { return network_namespace::run("ip addr add 198.51.100.1/24 dev en0") == 0; }

 private:
  fs::path root_;
  bool made_ = false;
  std::shared_ptr<WifiReachability> reachability_;
};

// The fake knows the answer only: the world keeps the addresses and sets it from them.
class FakeWorld final : public World {
 public:
  WifiReachability& reachability() override { return fake_; }
  bool wifiAddress(bool present) override {
    first_ = present;
    return update();
  }
  bool secondWifiAddress() override {
    second_ = true;
    return update();
  }
  bool wiredAddress() override { return update(); }

 private:
  bool update() {
    fake_.setReachable(first_ || second_);
    return true;
  }
  RecordingWifiReachability fake_;
  bool first_ = false;
  bool second_ = false;
};

// The callbacks' calls, "reachable" or "unreachable", from whichever thread makes them.
class Calls : public test_support::RecordedTexts {
 public:
  void watch(WifiReachability& reachability) {
    reachability.setCallbacks([this] { add("reachable"); }, [this] { add("unreachable"); });
  }
};

using Implementation = platform::contract::Implementation<std::unique_ptr<World>>;

class WifiReachabilityContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (GetParam().name == "Kernel") {
      network_namespace::run_in_namespace_from_set_up(kChildVariable, delegated_);
      if (delegated_) return;
      auto kernel = std::make_unique<KernelWorld>();
      ASSERT_TRUE(kernel->made()) << "the veth pair could not be made";
      world_ = std::move(kernel);
      return;
    }
    world_ = GetParam().make();
  }

  bool delegated_ = false;
  // Outlives the world, whose reachability may call back until it is gone.
  Calls calls;
  std::unique_ptr<World> world_;
};

TEST_P(WifiReachabilityContract, WhileStartedEachChangeOfTheAnswerCallsItsCallbackOnce) {
  if (delegated_) return;
  auto& reachability = world_->reachability();
  calls.watch(reachability);
  ASSERT_TRUE(reachability.start());
  EXPECT_FALSE(reachability.isReachable());

  ASSERT_TRUE(world_->wifiAddress(true));
  ASSERT_TRUE(calls.waitCount(1));
  EXPECT_TRUE(reachability.isReachable());
  ASSERT_TRUE(world_->secondWifiAddress());
  ASSERT_TRUE(world_->wiredAddress());
  EXPECT_EQ(calls.afterAWhile(), std::vector<std::string>{"reachable"});

  ASSERT_TRUE(world_->wifiAddress(false));
  EXPECT_TRUE(reachability.isReachable()) << "the second address keeps it reachable";
  reachability.stop();
  EXPECT_EQ(calls.afterAWhile(), std::vector<std::string>{"reachable"});
}

TEST_P(WifiReachabilityContract, BeforeStartAndAfterStopNothingIsCalledAndTheAnswerIsThePresentOne) {
  if (delegated_) return;
  auto& reachability = world_->reachability();
  calls.watch(reachability);
  ASSERT_TRUE(world_->wifiAddress(true));
  EXPECT_TRUE(reachability.isReachable());
  ASSERT_TRUE(reachability.start());
  EXPECT_TRUE(reachability.isReachable());
  EXPECT_EQ(calls.afterAWhile(), std::vector<std::string>{}) << "starting on a reachable Wi-Fi is no change";

  ASSERT_TRUE(world_->wifiAddress(false));
  ASSERT_TRUE(calls.waitCount(1));
  EXPECT_FALSE(reachability.isReachable());
  reachability.stop();
  ASSERT_TRUE(world_->wifiAddress(true));
  EXPECT_TRUE(reachability.isReachable());
  EXPECT_EQ(calls.afterAWhile(), std::vector<std::string>{"unreachable"});

  ASSERT_TRUE(reachability.start());
  ASSERT_TRUE(world_->wifiAddress(false));
  ASSERT_TRUE(calls.waitCount(2));
  EXPECT_EQ(calls.afterAWhile(), (std::vector<std::string>{"unreachable", "unreachable"}))
      << "a restart takes the answer afresh, so the loss after it is a change";
  reachability.stop();
}

INSTANTIATE_TEST_SUITE_P(KernelAndFake, WifiReachabilityContract,
                         ::testing::Values(Implementation{"Kernel", nullptr},
                                           Implementation{"Fake", [] { return std::make_unique<FakeWorld>(); }}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace wifi_reachability_contract
