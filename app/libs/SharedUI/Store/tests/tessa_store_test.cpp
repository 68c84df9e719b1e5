/*
 * Checks record decoding, the shop action and the life of the warehouse handle against scripted
 * functions that append their names to one shared list. The order of that list is what most tests
 * assert, for instance "mark" before "open" or "poll ended" before "free". scripted() builds the
 * usual environment and a test swaps in what it needs: the framework's real functions, a queue of
 * tasks run by hand, or a detached thread. The list is locked because the polls of one test run on
 * another thread.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "app/libs/SharedUI/Store/tessa_store_controller.h"

namespace app::shared_ui::store {
namespace {

// What the scripted exports did, in order, from whichever thread called them.
std::vector<std::string> g_calls;
// Guards g_calls, and g_networkOpen wherever threads share it.
std::mutex g_callsLock;
// Serves two conditions, a call being recorded and the network opening, so waiters use predicates
// and notifiers wake all.
std::condition_variable g_callsChanged;

void called(std::string what) {
  std::lock_guard held(g_callsLock);
  g_calls.push_back(std::move(what));
  g_callsChanged.notify_all();
}
// Returns a copy made under the lock, for use while another thread may still be recording.
std::vector<std::string> calls() {
  std::lock_guard held(g_callsLock);
  return g_calls;
}

// A handle that knows when it was freed, as the real one's memory would not.
struct ScriptedWarehouse {
  bool freed = false;
};
// A global that is never deallocated, so its flag can still be read after scriptedFree() has run.
ScriptedWarehouse g_warehouse;
const ScriptedWarehouse& warehouseOf(const tessa_accessories_warehouse_t* handle) {
  return *reinterpret_cast<const ScriptedWarehouse*>(handle);
}

SorvikResult scriptedNew(const sorvik_runtime_handle*, tessa_accessories_warehouse_t** out) {
  called("new");
  // The object is shared by the tests, so a flag left by an earlier free must be cleared.
  g_warehouse.freed = false;
  *out = reinterpret_cast<tessa_accessories_warehouse_t*>(&g_warehouse);
  return {0, nullptr};
}
SorvikResult scriptedPoll(const tessa_accessories_warehouse_t* handle) {
  called(warehouseOf(handle).freed ? "poll after free" : "poll");
  return {0, nullptr};
}
// A poll that waits on the network until the test opens it.
bool g_networkOpen = true;
// called() takes g_callsLock itself and the mutex is not recursive, so the lock is taken after the
// first call and released before the second; holding it across either would deadlock.
SorvikResult slowPoll(const tessa_accessories_warehouse_t* handle) {
  called("poll started");
  std::unique_lock held(g_callsLock);
  g_callsChanged.wait(held, [] { return g_networkOpen; });
  held.unlock();
  called(warehouseOf(handle).freed ? "poll ended after free" : "poll ended");
  return {0, nullptr};
}
SorvikResult scriptedMark(const tessa_accessories_warehouse_t*) {
  called("mark");
  return {0, nullptr};
}
SorvikResult scriptedFree(tessa_accessories_warehouse_t* handle) {
  called("free");
  reinterpret_cast<ScriptedWarehouse*>(handle)->freed = true;
  return {0, nullptr};
}

class TessaStoreTest : public runtime_system::tree_test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_calls.clear();
  }
  // runInBackground stays empty, so a poll runs on the calling thread unless a test sets a runner.
  TessaStoreEnvironment scripted() {
    TessaStoreEnvironment environment;
    environment.state = [this] { return store(); };
    environment.warehouseNew = &scriptedNew;
    environment.pollNetwork = &scriptedPoll;
    environment.markNewItemsAsSeen = &scriptedMark;
    environment.warehouseFree = &scriptedFree;
    environment.openURL = [](const std::string& url) {
      called("open " + url);
      return true;
    };
    environment.log = log.sink();
    return environment;
  }
};

TEST_F(TessaStoreTest, ARecordThatDoesNotDecodeGivesTheDefault) {
  const NewItemsInfo fallback = NewItemsInfo::defaultValue();
  EXPECT_EQ(fallback.defaultUrl, "https://shop.tessaron.com/collections/shop-tessaron");
  EXPECT_FALSE(fallback.newItemsUrl);
  // An empty `expected` means the text must not decode: the first row lacks "default_url", the
  // second is no object. In the third, a timestamp of the wrong type does no harm because the
  // record does not list that field.
  struct Case {
    const char* json;
    std::optional<NewItemsInfo> expected;
  } cases[] = {
      {R"({"new_items_url":"https://a.example/new"})", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"new_items_timestamp":5,"new_items_url":"https://a.example/new","default_url":"https://a.example/"})",
       NewItemsInfo{"https://a.example/new", "https://a.example/"}},
      {R"({"default_url":"https://a.example/"})", NewItemsInfo{std::nullopt, "https://a.example/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeNewItemsInfo(c.json), c.expected) << c.json;
  // The row with just a default address, this time read through the tree and not straight from
  // text.
  setJSON(std::string(kNewItemsInfoKeyPath), cases[3].json);
  EXPECT_EQ(readNewItemsInfo(store()), *cases[3].expected);
  log.clear();
  EXPECT_EQ(readNewItemsInfo(nullptr), fallback) << "an unreadable record";
}

TEST_F(TessaStoreTest, MarksAsSeenBeforeOpeningAndOpensOnlyWebAddresses) {
  struct Case {
    const char* stored;
    // The exact calls in order, so a row with "mark" alone shows that the items are marked even
    // when the address is then rejected.
    std::vector<std::string> calls;
    std::string logged;
  } cases[] = {
      {R"({"new_items_url":"https://a.example/new","default_url":"https://a.example/"})",
       {"mark", "open https://a.example/new"}, ""},
      {R"({"default_url":"http://a.example/shop"})", {"mark", "open http://a.example/shop"}, ""},
      {R"({"new_items_url":"file:///etc/passwd","default_url":"https://a.example/"})", {"mark"},
       "refused to open Store URL (file:///etc/passwd): only http and https addresses open"},
      {R"({"new_items_url":"not a url","default_url":"https://a.example/"})", {"mark"},
       "failed to open Store URL (not a url), is it well formed?"},
      {R"({"new_items_url":"https:///nohost","default_url":"https://a.example/"})", {"mark"},
       "refused to open Store URL (https:///nohost): only http and https addresses open"},
  };
  // Made once, before the loop; its "new" call is dropped by the clear at the start of each row.
  TessaStoreController controller(scripted());
  for (const auto& c : cases) {
    setJSON(std::string(kNewItemsInfoKeyPath), c.stored);
    g_calls.clear();
    log.clear();
    controller.onAction();
    EXPECT_EQ(g_calls, c.calls) << c.stored;
    // An empty `logged` demands a silent run, not merely the absence of one message.
    if (c.logged.empty()) EXPECT_TRUE(log.messages().empty()) << c.stored;
    else EXPECT_EQ(log.count(c.logged), 1u) << c.stored;
  }
}

TEST_F(TessaStoreTest, AFailedCreationLogsTheNullHandleResultsAndStillOpens) {
  TessaStoreEnvironment environment = scripted();
  // A null state does two jobs: the real creation function fails on it, and the record cannot be
  // read, so onAction() uses the default address.
  environment.state = [] { return nullptr; };
  // The real functions do not write to g_calls, while freeing and opening stay scripted. The list
  // would therefore show a "free" if the destructor passed on its null handle.
  environment.warehouseNew = &tessa_accessories_warehouse_new;
  environment.pollNetwork = &tessa_accessories_warehouse_poll_network;
  environment.markNewItemsAsSeen = &tessa_accessories_warehouse_mark_new_items_as_seen;
  // Runs the poll in place, so its log line is there to check as soon as pollNetwork() returns.
  environment.runInBackground = [](std::function<void()> task) { task(); };
  {
    TessaStoreController controller(environment);
    EXPECT_EQ(log.count("error creating FFI Warehouse controller: sorvik error 4294967295: global_state can't be null"),
              1u);
    controller.pollNetwork();
    EXPECT_EQ(log.count("failed to poll warehouse network: sorvik error 4294967295: warehouse can't be null"), 1u);
    controller.onAction();
    EXPECT_EQ(log.count("failed to mark Accessories Store items as seen: sorvik error 4294967295: warehouse can't be null"),
              1u);
  }
  EXPECT_EQ(g_calls, std::vector<std::string>{"open https://shop.tessaron.com/collections/shop-tessaron"})
      << "the default address still opens; no handle is freed";
}

TEST_F(TessaStoreTest, PollsInTheBackgroundAndFreesTheHandle) {
  std::vector<std::function<void()>> background;
  TessaStoreEnvironment environment = scripted();
  // Holds tasks back until the test runs them, which separates asking for a poll from performing
  // it.
  environment.runInBackground = [&](std::function<void()> task) { background.push_back(std::move(task)); };
  {
    TessaStoreController controller(environment);
    controller.pollNetwork();
    EXPECT_EQ(g_calls, std::vector<std::string>{"new"}) << "nothing polled on the calling thread";
    ASSERT_EQ(background.size(), 1u);
    // Run while the controller is alive, so the poll finds its handle; leaving the block then adds
    // "free".
    background[0]();
    EXPECT_EQ(log.count("Polling warehouse network"), 1u);
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"new", "poll", "free"}));
}

// Quitting while the detached poll waits on the network: the handle goes only after the poll.
TEST_F(TessaStoreTest, QuittingDuringAPollFreesTheHandleOnlyAfterIt) {
  using namespace std::chrono_literals;
  // Closed before any poll can start, so slowPoll() is sure to wait.
  g_networkOpen = false;
  TessaStoreEnvironment environment = scripted();
  environment.pollNetwork = &slowPoll;
  environment.runInBackground = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  // Held by pointer so that another thread can destroy it at a chosen moment.
  auto controller = std::make_unique<TessaStoreController>(environment);
  controller->pollNetwork();
  {
    std::unique_lock held(g_callsLock);
    // Two calls are "new" and "poll started". By then the poll already holds the warehouse lock,
    // so the destructor started next has to wait for it.
    ASSERT_TRUE(g_callsChanged.wait_for(held, 5s, [] { return g_calls.size() == 2; }));
  }
  // The destructor blocks until the poll ends, so it needs its own thread; this one must stay free
  // to open the network.
  std::thread quitting([&] { controller.reset(); });
  // Gives the other thread time to reach the lock. If the destructor did not wait, "free" would
  // appear in the snapshot taken next.
  std::this_thread::sleep_for(200ms);
  const auto whilePolling = calls();
  {
    std::lock_guard held(g_callsLock);
    g_networkOpen = true;
    g_callsChanged.notify_all();
  }
  // After the join the destructor has finished, so "free" is in the list and the final order can
  // be compared.
  quitting.join();
  EXPECT_EQ(whilePolling, (std::vector<std::string>{"new", "poll started"})) << "freed under a running poll";
  EXPECT_EQ(calls(), (std::vector<std::string>{"new", "poll started", "poll ended", "free"}));
}

TEST_F(TessaStoreTest, APollThatStartsAfterTheControllerWentDoesNothing) {
  std::vector<std::function<void()>> background;
  TessaStoreEnvironment environment = scripted();
  environment.runInBackground = [&](std::function<void()> task) { background.push_back(std::move(task)); };
  {
    TessaStoreController controller(environment);
    controller.pollNetwork();
  }
  ASSERT_EQ(background.size(), 1u);
  // The controller is gone, but the task still owns a share of the Warehouse and can lock it and
  // see `released`.
  background[0]();
  EXPECT_EQ(calls(), (std::vector<std::string>{"new", "free"}));
  // The poll writes this line after its check of `released`, so a count of zero shows that it
  // returned there.
  EXPECT_EQ(log.count("Polling warehouse network"), 0u);
}

}  // namespace
}  // namespace app::shared_ui::store
