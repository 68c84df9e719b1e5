// The recording listener and browser against the DNS-SD ones they stand for, one contract run over
// both: what they report by themselves around the answers a test plays for the daemon — the
// cancelled state once on cancel and nothing after it, nothing after a cancel that came before
// start, and a connection arriving without a handler turned away. The DNS-SD side needs the
// test services' avahi-daemon on lo (SORVIK_TEST_AVAHI=loopback) and root, to bind to "lo"; the
// recording side is played only as far as the daemon would go by itself (ready after start).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/contract.h"
#include "platform/network/dnssd_discovery.h"
#include "platform/network/recording_connection.h"
#include "platform/network/recording_discovery.h"
#include "platform/network/socket_connection.h"
#include "platform/network/tests/guarded_waits.h"

namespace platform::network::discovery_contract {
namespace {

using namespace std::chrono_literals;

const std::string kType = "_tessacontract._tcp";

std::shared_ptr<const Parameters> tcp() {
  auto made = std::make_shared<Parameters>();
  made->transport = TcpOptions{};
  return made;
}

// What a listener or a browser reports, as state texts in order, and the connections it hands on.
class Reports : public testing::GuardedWaits {
 public:
  void watch(ServiceListener& listener) {
    listener.setStateUpdateHandler([this](const ListenerState& state) { add(state.text()); });
  }
  void watch(Browser& browser) {
    browser.setStateUpdateHandler([this](const BrowserState& state) { add(state.text()); });
    browser.setBrowseResultsChangedHandler(
        [this](const std::vector<BrowseResult>&, const std::vector<BrowseChange>& changes) {
          push([&] { changes_ += changes.size(); });
        });
  }
  ServiceListener::NewConnectionHandler taker() {
    return [this](std::shared_ptr<Connection> connection) { push([&] { taken_.push_back(std::move(connection)); }); };
  }
  // The daemon's answer may take a while on a loaded machine: a safety limit, not a timing check.
  bool reached(const std::string& state) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return !states_.empty() && states_.back() == state; });
  }
  // What was reported once the queue had a moment to run whatever was still owed.
  std::vector<std::string> statesAfterAWhile() {
    std::this_thread::sleep_for(300ms);
    std::lock_guard guard(lock);
    return states_;
  }
  std::size_t changes() {
    std::lock_guard guard(lock);
    return changes_;
  }
  bool waitTaken(std::size_t count) {
    return waitFor([&] { return taken_.size() == count; });
  }
  std::size_t taken() {
    std::lock_guard guard(lock);
    return taken_.size();
  }
  ~Reports() {
    for (auto& connection : taken_) connection->cancel();
  }

 private:
  void add(std::string text) {
    push([&] { states_.push_back(std::move(text)); });
  }
  std::vector<std::string> states_;
  std::size_t changes_ = 0;
  std::vector<std::shared_ptr<Connection>> taken_;
};

// One implementation, with the daemon's and the peers' side played as each can be.
class Side {
 public:
  virtual ~Side() = default;
  virtual std::shared_ptr<ServiceListener> listener(const std::string& name) = 0;
  // What the daemon would answer a started listener or browser by itself.
  virtual void settle(ServiceListener& listener) = 0;
  virtual void settle(Browser& browser) = 0;
  virtual std::shared_ptr<Browser> browser() = 0;
  // A peer connects to the listener; true once it sees its connection turned away (closed).
  virtual bool offerIsTurnedAway(ServiceListener& listener) = 0;
  // A peer connects to the listener; false when it cannot even get that far (refused).
  virtual bool offerConnects(ServiceListener& listener) = 0;
  // Another instance of the browsed type appears.
  virtual void anotherInstanceAppears(Browser& browser) = 0;
};

class DnssdSide final : public Side {
 public:
  std::shared_ptr<ServiceListener> listener(const std::string& name) override {
    auto made = makeDnssdServiceListener({"lo"}, tcp());
    if (!made) return nullptr;
    (*made)->setService(ServiceAdvertisement{name, kType, "", TxtRecord::fromDictionary({{"k", "v"}})});
    return *made;
  }
  void settle(ServiceListener&) override {}
  void settle(Browser&) override {}
  std::shared_ptr<Browser> browser() override {
    auto made = makeDnssdBrowser(kType, "", "lo");
    return made ? *made : nullptr;
  }
  bool offerIsTurnedAway(ServiceListener& listener) override {
    const auto connection = connect(listener);
    if (!connection) return false;
    bool ended = false;
    testing::GuardedWaits waits;
    connection->receive(1, 64, [&](Received got) { waits.push([&] { ended = got.error || got.isComplete; }); });
    const bool turnedAway = waits.waitFor([&] { return ended; });
    connection->cancel();
    queue_->sync([] {});
    return turnedAway;
  }
  bool offerConnects(ServiceListener& listener) override {
    const auto connection = connect(listener);
    if (connection) connection->cancel();
    queue_->sync([] {});
    return connection != nullptr;
  }
  void anotherInstanceAppears(Browser&) override {
    other_ = listener("Contract-other-" + std::to_string(::getpid()));
    if (other_) other_->start(queue_);
    std::this_thread::sleep_for(1500ms);  // the daemon's announcement goes out within this
  }
  ~DnssdSide() override {
    if (other_) other_->cancel();
    queue_->sync([] {});
  }

 private:
  // A peer's TCP connection to the listener's port; null when it never got ready.
  std::shared_ptr<Connection> connect(ServiceListener& listener) {
    auto made = makeSocketConnection({"127.0.0.1", *listener.port(), "lo"}, tcp());
    if (!made) return nullptr;
    testing::GuardedWaits waits;
    ConnectionState::Kind kind = ConnectionState::Kind::setup;
    (*made)->setStateUpdateHandler([&](const ConnectionState& state) { waits.push([&] { kind = state.kind; }); });
    (*made)->start(queue_);
    waits.waitFor([&] { return kind == ConnectionState::Kind::ready || kind == ConnectionState::Kind::failed; });
    (*made)->setStateUpdateHandler({});
    queue_->sync([] {});
    if (kind != ConnectionState::Kind::ready) {
      (*made)->cancel();
      return nullptr;
    }
    return *made;
  }

  std::shared_ptr<dispatch::SerialQueue> queue_ = std::make_shared<dispatch::SerialQueue>("contract peer");
  std::shared_ptr<ServiceListener> other_;
};

class RecordingSide final : public Side {
 public:
  std::shared_ptr<ServiceListener> listener(const std::string& name) override {
    auto made = std::make_shared<RecordingServiceListener>();
    made->setService(ServiceAdvertisement{name, kType, "", TxtRecord::fromDictionary({{"k", "v"}})});
    return made;
  }
  void settle(ServiceListener& listener) override {
    static_cast<RecordingServiceListener&>(listener).play({ListenerStateKind::ready, std::nullopt});
  }
  void settle(Browser& browser) override {
    static_cast<RecordingBrowser&>(browser).playState({BrowserStateKind::ready, std::nullopt});
  }
  std::shared_ptr<Browser> browser() override { return std::make_shared<RecordingBrowser>(); }
  bool offerIsTurnedAway(ServiceListener& listener) override {
    auto connection = std::make_shared<RecordingConnection>();
    static_cast<RecordingServiceListener&>(listener).deliver(connection);
    testing::GuardedWaits waits;
    return waits.waitFor([&] { return connection->state().kind == ConnectionState::Kind::cancelled; });
  }
  bool offerConnects(ServiceListener& listener) override {
    auto connection = std::make_shared<RecordingConnection>();
    return static_cast<RecordingServiceListener&>(listener).deliver(connection) &&
           connection->state().kind != ConnectionState::Kind::cancelled;
  }
  void anotherInstanceAppears(Browser& browser) override {
    BrowseChange change;
    change.kind = BrowseChange::Kind::added;
    change.result.endpoint = ServiceEndpoint{"Contract-other", kType, "local.", std::nullopt};
    static_cast<RecordingBrowser&>(browser).play({change});
  }
};

using Implementation = platform::contract::Implementation<std::unique_ptr<Side>>;

class DiscoveryContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (GetParam().name == "Dnssd") {
      const char* avahi = std::getenv("SORVIK_TEST_AVAHI");
      if (avahi == nullptr || std::string(avahi) != "loopback")
        GTEST_SKIP() << "needs the avahi-daemon of scripts/with-test-services.sh (SORVIK_TEST_AVAHI=loopback)";
      if (::geteuid() != 0) GTEST_SKIP() << "binding a listener to lo needs root here";
    }
    side_ = GetParam().make();
  }
  void TearDown() override { queue_->sync([] {}); }

  std::string name() const { return "Contract-" + std::to_string(::getpid()); }

  // Outlives the queue's last task, which TearDown waits for.
  Reports reports;
  std::shared_ptr<dispatch::SerialQueue> queue_ = std::make_shared<dispatch::SerialQueue>("discovery contract");
  std::unique_ptr<Side> side_;
};

TEST_P(DiscoveryContract, AListenerReportsCancelledOnceAndTakesNoConnectionAfterIt) {
  const auto listener = side_->listener(name());
  ASSERT_NE(listener, nullptr);
  reports.watch(*listener);
  listener->setNewConnectionHandler(reports.taker());
  listener->start(queue_);
  side_->settle(*listener);
  ASSERT_TRUE(reports.reached("ready"));
  ASSERT_TRUE(side_->offerConnects(*listener));
  EXPECT_TRUE(reports.waitTaken(1));

  listener->cancel();
  ASSERT_TRUE(reports.reached("cancelled"));
  listener->cancel();
  side_->settle(*listener);
  EXPECT_EQ(reports.statesAfterAWhile(), (std::vector<std::string>{"ready", "cancelled"}));
  EXPECT_FALSE(side_->offerConnects(*listener));
  EXPECT_EQ(reports.taken(), 1u);
}

TEST_P(DiscoveryContract, AConnectionArrivingWithoutAHandlerIsTurnedAway) {
  const auto listener = side_->listener(name());
  ASSERT_NE(listener, nullptr);
  reports.watch(*listener);
  listener->start(queue_);
  side_->settle(*listener);
  ASSERT_TRUE(reports.reached("ready"));
  EXPECT_TRUE(side_->offerIsTurnedAway(*listener));
  listener->cancel();
}

TEST_P(DiscoveryContract, AListenerCancelledBeforeStartStaysSilent) {
  const auto listener = side_->listener(name());
  ASSERT_NE(listener, nullptr);
  reports.watch(*listener);
  listener->setNewConnectionHandler(reports.taker());
  listener->cancel();
  listener->start(queue_);
  side_->settle(*listener);
  EXPECT_EQ(reports.statesAfterAWhile(), std::vector<std::string>{});
  EXPECT_FALSE(side_->offerConnects(*listener));
  EXPECT_EQ(reports.taken(), 0u);
}

TEST_P(DiscoveryContract, ABrowserReportsCancelledOnceAndNoChangeAfterIt) {
  const auto browser = side_->browser();
  ASSERT_NE(browser, nullptr);
  reports.watch(*browser);
  browser->start(queue_);
  side_->settle(*browser);
  ASSERT_TRUE(reports.reached("ready"));

  browser->cancel();
  ASSERT_TRUE(reports.reached("cancelled"));
  browser->cancel();
  side_->settle(*browser);
  const std::size_t before = reports.changes();
  side_->anotherInstanceAppears(*browser);
  EXPECT_EQ(reports.statesAfterAWhile(), (std::vector<std::string>{"ready", "cancelled"}));
  EXPECT_EQ(reports.changes(), before);
}

TEST_P(DiscoveryContract, ABrowserCancelledBeforeStartStaysSilent) {
  const auto browser = side_->browser();
  ASSERT_NE(browser, nullptr);
  reports.watch(*browser);
  browser->cancel();
  browser->start(queue_);
  side_->settle(*browser);
  side_->anotherInstanceAppears(*browser);
  EXPECT_EQ(reports.statesAfterAWhile(), std::vector<std::string>{});
  EXPECT_EQ(reports.changes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(DnssdAndRecording, DiscoveryContract,
                         ::testing::Values(Implementation{"Dnssd", [] { return std::make_unique<DnssdSide>(); }},
                                           Implementation{"Recording",
                                                          [] { return std::make_unique<RecordingSide>(); }}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace platform::network::discovery_contract
