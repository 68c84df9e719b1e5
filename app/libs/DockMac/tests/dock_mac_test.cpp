/*
 * Drives QXDockMac with an invented desktop and a real state tree. The fake workspace supplies
 * entries, favourites and running applications and records reads and launches, while the tree's
 * recent-apps node carries the list out and the launch requests in. Request writes come back
 * through the store later, so the request helper drains the queue until the log shows how each one
 * ended. Tests that change the running applications must call runningChanged themselves.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/libs/DockMac/qx_dock_mac.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::dock_mac {
namespace {

using platform::workspace::ApplicationEntry;
using platform::workspace::ApplicationsWatch;
using platform::workspace::RunningApplication;

class FakeWorkspace final : public platform::workspace::Applications {
 public:
  std::optional<ApplicationEntry> entryAtPath(const std::string& path) override {
    // Counted before the lookup, so that repeated reads of a path without an entry would show as
    // well.
    ++reads[path];
    const auto found = entries.find(path);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  std::vector<RunningApplication> runningApplications() override { return running; }
  std::vector<std::string> favoritePaths() override { return favorites; }
  std::optional<std::string> fileManagerPath() override { return fileManager; }
  bool launch(const std::string& path) override {
    launched.push_back(path);
    return true;
  }
  // Keeps the callback for the test to call. The returned watch isn't tied to it, so releasing the
  // watch doesn't clear runningChanged.
  std::unique_ptr<ApplicationsWatch> watchRunningApplications(std::shared_ptr<platform::dispatch::MainQueue>,
                                                             std::function<void()> changed) override {
    runningChanged = std::move(changed);
    return std::make_unique<ApplicationsWatch>();
  }

  std::map<std::string, ApplicationEntry> entries{
      {"/apps/files.desktop", {"org.files", "Files", false}},
      {"/apps/paint.desktop", {"paint", "Paint", false}},
      {"/apps/agent.desktop", {"agent", "Agent", true}},
      {"/apps/editor.desktop", {"editor", "Editor", false}},
      {"/apps/tray.desktop", {"tray", "Tray", true}},
      {"/apps/noid.desktop", {std::nullopt, "No id", false}},
  };
  std::optional<std::string> fileManager = "/apps/files.desktop";
  // One ordinary favourite, one background entry that is still to be listed, and one without an id
  // that is to be left out.
  std::vector<std::string> favorites{"/apps/paint.desktop", "/apps/agent.desktop", "/apps/noid.desktop"};
  // Paint is also a favourite and must appear once. Tray is a background entry, and the last two
  // don't name a .desktop file, so none of these three may be listed.
  std::vector<RunningApplication> running{{101, "/apps/editor.desktop"}, {102, "/apps/tray.desktop"},
                                          {103, "/apps/paint.desktop"}, {104, ""}, {105, "/opt/editor"}};
  std::vector<std::string> launched;
  std::map<std::string, int> reads;
  std::function<void()> runningChanged;
};

class DockMacTest : public runtime_system::tree_test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    dock = QXDockMac::create({root->workspace()->recentApps(), workspace, queue, log.sink()});
  }
  void TearDown() override {
    // The dock is released before the tree it observes is taken down.
    dock.reset();
    TreeTest::TearDown();
  }
  // Reads the list back from the tree, so it shows what the tablet would get and not what appsInfo
  // returns.
  std::vector<std::pair<std::string, std::uint32_t>> listed() const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    if (const auto apps = root->workspace()->recentApps()->apps()) {
      for (const auto& app : *apps) out.emplace_back(app->path.value_or(""), app->pid);
    }
    return out;
  }
  // Writes a request and waits for the change to come back through the store.
  void request(std::int32_t id, std::optional<std::string> path) {
    auto launch = std::make_shared<runtime_system::TRRuntimeLaunchApp>();
    launch->requestID = id;
    launch->path = path;
    // The waits below search the whole log, so lines left by an earlier request would end them too
    // soon.
    log.clear();
    root->workspace()->recentApps()->setLaunchAppRequest(launch);
    // An ignored request ends with a "Launch app request" line, and one that is acknowledged ends
    // with "dock: current id". A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(drainUntil([&] {
      return runtime_system::tree_test::contains(log.messages(), "Launch app request") ||
             runtime_system::tree_test::contains(log.messages(), "dock: current id");
    }));
    // An acknowledged request's own write comes back too, and reads whatever the node holds then:
    // it must be in before the next request is written.
    if (runtime_system::tree_test::contains(log.messages(), "dock: current id")) {
      ASSERT_TRUE(drainUntil([&] {
        return runtime_system::tree_test::contains(
            log.messages(), "there is no app path. New request id: " + std::to_string(id));
      }));
    }
  }
  std::shared_ptr<runtime_system::TRRuntimeLaunchApp> stored() const {
    return root->workspace()->recentApps()->launchAppRequest();
  }

  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<QXDockMac> dock;
};

TEST_F(DockMacTest, ListsTheFileManagerThenFavouritesThenOtherRunningApplications) {
  dock->startSyncing();
  // Files and agent aren't running and so have pid 0. Paint takes 103 from the running list but
  // keeps its place as a favourite.
  const std::vector<std::pair<std::string, std::uint32_t>> expected{
      {"/apps/files.desktop", 0}, {"/apps/paint.desktop", 103}, {"/apps/agent.desktop", 0}, {"/apps/editor.desktop", 101}};
  EXPECT_EQ(listed(), expected) << "a background entry only as a favourite; no entry, no listing";
  EXPECT_EQ(log.count("no appBundleID for /apps/noid.desktop"), 1u);
  EXPECT_EQ(log.count("allApps.count: 4"), 1u);

  // Records are read once; a refresh after a change only updates the pids.
  workspace->entries["/apps/paint.desktop"].name = "Renamed";
  // Paint has stopped but stays as a favourite, with its pid back at 0. Editor has a new process,
  // so 101 becomes 201.
  workspace->running = {{201, "/apps/editor.desktop"}};
  workspace->runningChanged();
  const std::vector<std::pair<std::string, std::uint32_t>> after{
      {"/apps/files.desktop", 0}, {"/apps/paint.desktop", 0}, {"/apps/agent.desktop", 0}, {"/apps/editor.desktop", 201}};
  EXPECT_EQ(listed(), after);
  // Index 1 is paint, whose entry was renamed above. The old name proves that the record came from
  // the cache.
  EXPECT_EQ((*root->workspace()->recentApps()->apps())[1]->localizedName, "Paint");
  // Covers tray and noid too, which are read but not listed.
  for (const auto& [path, count] : workspace->reads) EXPECT_EQ(count, 1) << path;
}

TEST_F(DockMacTest, StartTwiceAndStopWhenStoppedAreHarmless) {
  dock->stopSyncing();
  dock->startSyncing();
  // The second start logs an assertion and returns before it sets up another watch.
  dock->startSyncing();
  EXPECT_TRUE(dock->started());
  EXPECT_TRUE(runtime_system::tree_test::contains(log.messages(), "already started"));
  dock->stopSyncing();
  EXPECT_FALSE(dock->started());
}

TEST_F(DockMacTest, LaunchesNewerRequestsOfListedEntriesAndAcknowledgesThem) {
  dock->startSyncing();
  request(5, "/apps/editor.desktop");
  EXPECT_EQ(workspace->launched, std::vector<std::string>{"/apps/editor.desktop"});
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->requestID, 5);
  // The cleared path may come back from the store as none or as empty text, and both count as no
  // path.
  EXPECT_EQ(stored()->path.value_or(""), "");
  EXPECT_EQ(dock->currentRequestID(), 5);

  // Paint is in the list, so the lower number is the one reason to ignore this request.
  request(3, "/apps/paint.desktop");
  EXPECT_EQ(log.count("Launch app request with path `/apps/paint.desktop` ignored because new id (3) < current (5)"), 1u);
  EXPECT_EQ(workspace->launched.size(), 1u);

  // A higher number but an unlisted path: nothing is launched, yet 6 is acknowledged and becomes
  // the current number.
  request(6, "/usr/bin/rm");
  EXPECT_EQ(workspace->launched.size(), 1u) << "only what the list holds is launched";
  EXPECT_TRUE(runtime_system::tree_test::contains(log.messages(), "`/usr/bin/rm` refused"));
  EXPECT_EQ(stored()->requestID, 6);
  EXPECT_EQ(dock->currentRequestID(), 6);

  dock->stopSyncing();
  EXPECT_EQ(dock->currentRequestID(), 0);
  dock->startSyncing();
  // Number 1 is below the 6 handled before, and is accepted because stopping set the current
  // number back to 0.
  request(1, "/apps/paint.desktop");
  EXPECT_EQ(workspace->launched, (std::vector<std::string>{"/apps/editor.desktop", "/apps/paint.desktop"}));
}

}  // namespace
}  // namespace app::dock_mac
