// The DNS-SD backends against a daemon of our own scripts: a
// listener's advertisement found by a browser on the same interface with its TXT record and port,
// a connection made to the result by asking the daemon for the host's address, and the
// withdrawal on cancel. Skips, saying why, without that daemon.
#include "platform/network/dnssd_discovery.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace platform::network {
namespace {

using namespace std::chrono_literals;

// What the handlers were told, for waiting on.
struct Seen {
  // Guards the three vectors below, which the handlers fill while the test thread reads them.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ListenerState> states;
  std::vector<BrowseChange> changes;
  std::vector<std::shared_ptr<Connection>> connections;

  template <typename Done>
  bool waitFor(Done done) {
    // The condition is checked with the lock held, so it may read the vectors directly but must
    // not call update() or waitFor(), as the mutex isn't recursive. False means that 10 seconds
    // went by without it coming true.
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return done(); });
  }
  template <typename Body>
  void update(Body body) {
    {
      // The lock is let go before the notification, so a woken waiter doesn't run straight into
      // it.
      std::lock_guard guard(lock);
      body();
    }
    changed.notify_all();
  }
};

// An endpoint of another kind gives a null pointer here and counts as not named, instead of
// throwing as std::get would.
bool named(const BrowseChange& change, const std::string& name) {
  const auto* service = std::get_if<ServiceEndpoint>(&change.result.endpoint);
  return service != nullptr && service->name == name;
}

TEST(DnssdDiscoveryTest, AnAdvertisedListenerIsFoundConnectedToAndWithdrawn) {
  // Our own daemon only: on lo under scripts/with-test-services.sh, or on the link's end under
  // scripts/with-p2p-link.sh.
  const char* loopback = std::getenv("SORVIK_TEST_AVAHI");
  // This variable holds the interface's name itself and wins when both are set; the other one
  // counts only with the exact value "loopback".
  const char* link = std::getenv("SORVIK_P2P_LINK");
  std::string interface;
  if (link != nullptr) {
    interface = link;
  } else if (loopback != nullptr && std::string(loopback) == "loopback") {
    interface = "lo";
  } else {
    GTEST_SKIP() << "skipped: needs the avahi-daemon of scripts/with-test-services.sh or scripts/with-p2p-link.sh";
  }
  auto parameters = std::make_shared<Parameters>();
  parameters->transport = TcpOptions{};
  // The process id keeps runs that share a daemon from finding each other's instance.
  const std::string name = "TessaServer-" + std::to_string(::getpid());
  const std::string type = "_tessalink._tcp";

  // Declared before the queue, the listener and the browser, so it is destroyed after them: their
  // handlers hold it by reference.
  Seen seen;
  auto queue = std::make_shared<dispatch::SerialQueue>("dnssd discovery test");
  auto listener = makeDnssdServiceListener({interface}, parameters);
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  (*listener)->setService(ServiceAdvertisement{name, type, "", TxtRecord::fromDictionary({{"app_version", "2.1"}})});
  (*listener)->setStateUpdateHandler([&](const ListenerState& state) { seen.update([&] { seen.states.push_back(state); }); });
  (*listener)->setNewConnectionHandler([&](std::shared_ptr<Connection> connection) {
    seen.update([&] { seen.connections.push_back(std::move(connection)); });
  });
  (*listener)->start(queue);
  ASSERT_TRUE(seen.waitFor([&] { return !seen.states.empty(); }));
  EXPECT_EQ(seen.states.front().text(), "ready");

  auto browser = makeDnssdBrowser(type, "", interface);
  ASSERT_TRUE(browser.has_value());
  (*browser)->setBrowseResultsChangedHandler([&](const std::vector<BrowseResult>&, const std::vector<BrowseChange>& changes) {
    seen.update([&] { seen.changes.insert(seen.changes.end(), changes.begin(), changes.end()); });
  });
  (*browser)->start(queue);
  // Waits for this test's own name, since the browser may report other instances of the type as
  // well.
  ASSERT_TRUE(seen.waitFor([&] {
    return std::any_of(seen.changes.begin(), seen.changes.end(), [&](const auto& c) { return named(c, name); });
  }));
  BrowseResult found;
  {
    std::lock_guard guard(seen.lock);
    // The wait above has seen a match and entries are only ever appended, so the search can't come
    // back empty.
    auto it = std::find_if(seen.changes.begin(), seen.changes.end(), [&](const auto& c) { return named(c, name); });
    EXPECT_EQ(it->kind, BrowseChange::Kind::added);
    // Copied while the lock is held, because a later report may grow the vector and move its
    // elements.
    found = it->result;
  }
  ASSERT_TRUE(found.txtRecord);
  EXPECT_EQ(found.txtRecord->text("app_version"), "2.1");
  ASSERT_EQ(found.interfaces.size(), 1u);
  EXPECT_EQ(found.interfaces.front().name, interface);
  ASSERT_EQ(found.targets.size(), 1u);
  // The test sets no port, so this compares what was advertised with what the listener got when it
  // was made.
  EXPECT_EQ(found.targets.front().second.port, (*listener)->port());

  auto connection = makeDnssdConnection(found, interface, parameters);
  ASSERT_TRUE(connection.has_value()) << connection.error().description();
  (*connection)->start(queue);
  // The connection's own states aren't watched; the proof is the one the listener hands over.
  EXPECT_TRUE(seen.waitFor([&] { return seen.connections.size() == 1; }));
  (*connection)->cancel();

  (*listener)->cancel();
  // The browser is still running here, so it can report the withdrawal. The kind is checked too,
  // because the earlier "added" entry with the same name is still in the list.
  EXPECT_TRUE(seen.waitFor([&] {
    return std::any_of(seen.changes.begin(), seen.changes.end(),
                       [&](const auto& c) { return named(c, name) && c.kind == BrowseChange::Kind::removed; });
  }));
  (*browser)->cancel();
  // Runs the handlers still queued before `seen` goes away. It must come before the lock is taken:
  // a queued handler would wait for that lock while sync waits for the handler.
  queue->sync([] {});
  std::lock_guard guard(seen.lock);
  for (auto& accepted : seen.connections) accepted->cancel();
}

}  // namespace
}  // namespace platform::network
