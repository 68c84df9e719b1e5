// The warehouse over a main tree, polling a local server: which polls and marks write the node,
// counted by the node's observers, and the exports' refusals.
#include "tessa_accessories/warehouse.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "sorvik/accessories.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "tessa_http/tests/local_server.h"
#include "tessa_identity/app_info.h"
#include "tessa_identity/global_identity.h"

namespace tessa_accessories {
namespace {

using namespace std::chrono_literals;
using sorvik_runtime::store::GlobalState;
using sorvik_runtime::store::accessories_warehouse::NewItemsInfo;
using Timestamp = sorvik_utils::json::codec::UtcTimestamp;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;

// Serves small JSON documents from an in-process HTTP server, lets a warehouse poll them, and
// compares the resulting node values and write counts. NewsServer supplies the server, Warehouse
// adds a temporary tree with one observer for each of two keys, and ReopenedStore loads a tree
// twice to see what survives. Reading a write count empties its observer, so each count covers
// only the writes since the last reading. The closing test goes through the C exports instead.
// This instant is 2024-05-01T12:00:00Z.
const Timestamp kT1{std::chrono::seconds(1714564800)};
const Timestamp kT2 = kT1 + 1h;

std::string doc(Timestamp t, std::string_view tag) {
  return "{\"timestamp\":\"" + sorvik_utils::json::codec::format_timestamp(t) + "\",\"url\":\"https://news/" +
         std::string(tag) + "\",\"default_url\":\"https://shop/" + std::string(tag) + "\"}";
}
NewItemsInfo announced(Timestamp t, std::string_view tag) {
  return {t, "https://news/" + std::string(tag), "https://shop/" + std::string(tag)};
}

// Counts by consuming: a second call with no write in between returns 0.
std::size_t drain(sorvik_runtime_core::observe::Observer& observer) {
  std::size_t n = 0;
  while (observer.try_next()) ++n;
  return n;
}

// The request handler runs on the server's side while the test thread changes the document, so
// body_ is touched only under mutex_ and requests_ is atomic.
class NewsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads body_ anew for each request, so a test can change the document between
    // polls without restarting the server.
    server_.server().Get(std::string(kDocumentPath), [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mutex_);
      res.set_content(body_, "application/json");
    });
    server_.start();
  }
  void serve(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  NewsSource source() const { return NewsSource{server_.base_url(), {}}; }

  tessa_http::testing::LocalServer server_;
  std::mutex mutex_;
  std::string body_;
  std::atomic<int> requests_{0};
};

class Warehouse : public NewsServer {
 protected:
  void SetUp() override {
    // Must come first: source() below needs the address of a running server.
    NewsServer::SetUp();
    warehouse_.emplace(root_, source());
    // Attached after the warehouse is built, so the counts start from here.
    info_obs_.emplace(root_.accessories_warehouse.observe_key("new_items_info"));
    seen_obs_.emplace(root_.accessories_warehouse.observe_key("last_known_whats_new_timestamp"));
  }
  NewItemsInfo info() const { return root_.accessories_warehouse.new_items_info(); }
  std::optional<Timestamp> seen() const { return root_.accessories_warehouse.last_known_whats_new_timestamp(); }
  std::size_t info_writes() { return drain(*info_obs_); }
  std::size_t seen_writes() { return drain(*seen_obs_); }

  // Declared before the warehouse and the observers, so it is destroyed after them.
  GlobalState root_ = GlobalState::temporary().value();
  std::optional<AccessoriesWarehouse> warehouse_;  // made once the server has its port
  std::optional<sorvik_runtime_core::observe::Observer> info_obs_, seen_obs_;
  sorvik_net::test::LogCapture logs_{sorvik_utils::log::Level::Debug};
};

// Both polls reach the server, as the two requests show. The unchanged document is recognised
// after the fetch, and only the write is skipped.
TEST_F(Warehouse, TheFirstPollAnnouncesAndTheSameDocumentWritesOnce) {
  serve(doc(kT1, "a"));
  warehouse_->poll_network();
  EXPECT_EQ(info(), announced(kT1, "a"));
  EXPECT_EQ(info_writes(), 1u);
  warehouse_->poll_network();
  EXPECT_EQ(info_writes(), 0u);
  EXPECT_EQ(seen_writes(), 0u);
  EXPECT_EQ(requests_.load(), 2);
}

// The steps share one tree, so their order matters. A document is written when it is newer than
// the seen instant and its instant differs from the announced one. With seen at kT1 and kT2
// announced, kT1 + 1s is written although it is older than kT2; the same instant with tag "f" then
// changes nothing.
TEST_F(Warehouse, WhichDocumentsReplaceTheAnnouncedNews) {
  // Set directly on the node, so this write is drained before the steps are counted.
  root_.accessories_warehouse.set_last_known_whats_new_timestamp(kT1);
  (void)seen_writes();
  struct Step {
    const char* name;
    Timestamp at;
    const char* tag;
    bool writes;
  };
  const Step steps[] = {
      {"as old as the seen news", kT1, "a", false},
      {"older than the seen news", kT1 - 1s, "b", false},
      {"one nanosecond newer", kT1 + 1ns, "c", true},
      {"newer again: all three replaced", kT2, "d", true},
      {"older than announced, newer than seen", kT1 + 1s, "e", true},
      {"the announced instant with other links", kT1 + 1s, "f", false},
  };
  // Holds the last document that should have been written. After the final step it still carries
  // tag "e", which proves the links of "f" were not taken.
  NewItemsInfo expected = NewItemsInfo::no_news();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    serve(doc(s.at, s.tag));
    warehouse_->poll_network();
    if (s.writes) expected = announced(s.at, s.tag);
    EXPECT_EQ(info(), expected);
    EXPECT_EQ(info_writes(), s.writes ? 1u : 0u);
  }
  EXPECT_EQ(seen_writes(), 0u);  // polls never write the seen timestamp
}

// A mark copies the announced timestamp into seen, then clears the timestamp and the news link but
// keeps the default link.
TEST_F(Warehouse, MarkingMovesTheNewsIntoSeen) {
  warehouse_->mark_new_items_as_seen();  // no news: nothing written
  EXPECT_EQ(info_writes() + seen_writes(), 0u);

  serve(doc(kT1, "a"));
  warehouse_->poll_network();
  (void)info_writes();
  warehouse_->mark_new_items_as_seen();
  EXPECT_EQ(seen(), kT1);
  NewItemsInfo cleared{std::nullopt, std::nullopt, "https://shop/a"};
  EXPECT_EQ(info(), cleared);
  EXPECT_EQ(seen_writes(), 1u);
  EXPECT_EQ(info_writes(), 1u);

  // Neither call has work left: the news has no timestamp to move, and the served kT1 is not newer
  // than the seen kT1.
  warehouse_->mark_new_items_as_seen();
  warehouse_->poll_network();  // the same document after the mark
  EXPECT_EQ(info_writes() + seen_writes(), 0u);
  EXPECT_EQ(info(), cleared);
}

TEST_F(Warehouse, AnUnreachableServerLogsOnceAndLeavesTheNode) {
  // News is put in place first, so the test can tell a node left alone from one reset to no news.
  root_.accessories_warehouse.set_new_items_info(announced(kT1, "a"));
  (void)info_writes();
  // Built over the same tree as the fixture's warehouse, so the fixture's observers would see its
  // writes too.
  AccessoriesWarehouse unreachable(root_, NewsSource{"http://127.0.0.1:1", {}});
  unreachable.poll_network();
  const auto lines = logs_.lines(kTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(
      "ERROR failed to get What's New report: failed to access the web endpoint: Couldn't connect to server"))
      << lines[0];
  EXPECT_EQ(info(), announced(kT1, "a"));
  EXPECT_EQ(info_writes() + seen_writes(), 0u);
}

TEST_F(Warehouse, ADocumentWithAnHttpLinkIsRefusedAndStoresNothing) {
  // The instant is kT1 and nothing has been seen, so the document would be announced but for its
  // http link. The valid default link is not stored on its own.
  serve("{\"timestamp\":\"2024-05-01T12:00:00Z\",\"url\":\"http://news\",\"default_url\":\"https://shop\"}");
  warehouse_->poll_network();
  EXPECT_EQ(info(), NewItemsInfo::no_news());
  EXPECT_EQ(logs_.count_starting(kTarget, "ERROR failed to get What's New report: failed to access the web endpoint: "
                                          "the document's \"url\" is not an https link"),
            1u);
}

// A default-constructed source makes the poll return without touching the node.
TEST_F(Warehouse, NoSourceMakesNoRequest) {
  AccessoriesWarehouse off(root_, NewsSource{});
  off.poll_network();
  EXPECT_EQ(requests_.load(), 0);
  EXPECT_EQ(info_writes(), 0u);
}

class ReopenedStore : public NewsServer {
 protected:
  // The XDG directories are pointed below dir_ before a test calls open().
  void SetUp() override {
    NewsServer::SetUp();
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ASSERT_TRUE(tessa_identity::set_global_identity(tessa_identity::AppIdentity::TessaronDrennor,
                                                    tessa_identity::BuildVariant::Release));
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // Each call loads a new tree for the same info_, so the second one shows what the first left
  // behind.
  GlobalState open() {
    auto root = GlobalState::load(info_, sorvik_runtime::store::node::Origin::Server);
    EXPECT_TRUE(root) << root.error().log_text();
    return std::move(*root);
  }

  kv_db::testing::TempDir dir_;
  tessa_identity::AppInfo info_ = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "2.1", "7");
};

TEST_F(ReopenedStore, NewsIsGoneAndSeenIsKept) {
  {
    // The inner block ends the first tree and its warehouse before the store is opened again.
    auto root = open();
    AccessoriesWarehouse warehouse(root, source());
    serve(doc(kT1, "a"));
    warehouse.poll_network();
    warehouse.mark_new_items_as_seen();
    // Polling a second document after the mark leaves both keys filled at the flush: kT2 announced
    // and kT1 seen. Losing only the first is then visible after reopening.
    serve(doc(kT2, "b"));
    warehouse.poll_network();
    ASSERT_EQ(root.accessories_warehouse.new_items_info(), announced(kT2, "b"));
    ASSERT_TRUE(root.store.force_flush());
  }
  auto root = open();
  EXPECT_EQ(root.accessories_warehouse.new_items_info(), NewItemsInfo::no_news());
  EXPECT_EQ(root.accessories_warehouse.last_known_whats_new_timestamp(), kT1);
  AccessoriesWarehouse warehouse(root, source());
  // The reloaded tree has no news and kT2 is newer than the kept kT1, so the document is written
  // again.
  warehouse.poll_network();  // the first poll of a launch announces again
  EXPECT_EQ(root.accessories_warehouse.new_items_info(), announced(kT2, "b"));
}

TEST(WarehouseExports, RefusalsAndTheHandleLifecycle) {
  sorvik_net::test::LogCapture logs(sorvik_utils::log::Level::Debug);
  // A valid runtime handle of the wrong kind: it passes the null check and fails only at the
  // downcast.
  auto* tovel = sorvik_runtime_core::ffi::runtime::into_handle(sorvik_statesync_tovel::TovelState::temporary().value());
  auto* global = sorvik_runtime_core::ffi::runtime::into_handle(GlobalState::temporary().value());
  // A non-null marker that is compared but never dereferenced. It shows that the refused calls
  // leave `out` as it was.
  tessa_accessories_warehouse_t* const sentinel = reinterpret_cast<tessa_accessories_warehouse_t*>(&logs);
  tessa_accessories_warehouse_t* out = sentinel;

  const Outcome not_main{SorvikResultUnexpectedError, "the StateSync passed as argument is not a GlobalState"};
  EXPECT_EQ(take(tessa_accessories_warehouse_new(tovel, &out)), not_main);
  EXPECT_EQ(logs.lines("tessa_accessories::ffi"),
            std::vector<std::string>{"ERROR the StateSync passed as argument is not a GlobalState"});
  // Both arguments are null, and the first in the export's list is the one named.
  EXPECT_EQ(take(tessa_accessories_warehouse_new(nullptr, nullptr)), (Outcome{SorvikResultInvalidArgument, "global_state can't be null"}));
  EXPECT_EQ(take(tessa_accessories_warehouse_new(global, nullptr)), (Outcome{SorvikResultInvalidArgument, "out can't be null"}));
  EXPECT_EQ(out, sentinel);
  const Outcome no_warehouse{SorvikResultInvalidArgument, "warehouse can't be null"};
  EXPECT_EQ(take(tessa_accessories_warehouse_free(nullptr)), no_warehouse);
  EXPECT_EQ(take(tessa_accessories_warehouse_poll_network(nullptr)), no_warehouse);
  EXPECT_EQ(take(tessa_accessories_warehouse_mark_new_items_as_seen(nullptr)), no_warehouse);

  // The warehouse keeps the store open after the caller's handle is gone.
  ASSERT_EQ(take(tessa_accessories_warehouse_new(global, &out)).code, SorvikResultSuccess);
  // Released before the warehouse is used, so the mark below works on a tree whose runtime handle
  // is already freed.
  sorvik_runtime_free(global);
  EXPECT_EQ(take(tessa_accessories_warehouse_mark_new_items_as_seen(out)).code, SorvikResultSuccess);
  EXPECT_EQ(take(tessa_accessories_warehouse_free(out)).code, SorvikResultSuccess);
  sorvik_runtime_free(tovel);
}

}  // namespace
}  // namespace tessa_accessories
