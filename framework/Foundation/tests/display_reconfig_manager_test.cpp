/*
 * Checks how the manager routes display reports to its observers: scripted reports go in through a
 * recording event source, and the tests compare what recording watchers received and which
 * registrations are left. Delivery is synchronous, so results are read right after deliver()
 * returns. The tests cover the filters, replacement and removal, watchers that vanish, changes
 * made from inside a callback, and the manager's own registration with the event source.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "display_reconfig_fixtures.h"
#include "framework/Foundation/qx_cg_display_reconfig_manager.h"

namespace framework::foundation::testing {
namespace {

using namespace platform::coregraphics;

// GoogleTest builds a new fixture for each test, so no registration passes from one test to
// another. The manager is declared last because its initializer copies the two pointers above it,
// which must be set by then; it is also destroyed first.
class ReconfigManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingReconfigurationEvents> events_ = std::make_shared<RecordingReconfigurationEvents>();
  std::shared_ptr<RecordingDisplayList> displays_ =
      displays_with({fake_display(kProductDisplay, kVexaDisplayVendorNumber), fake_display(kOtherDisplay, 0x04A3)});
  // The clock only completes the manager's services; no test here moves it.
  QXCGDisplayReconfigManager manager_{{events_, displays_, std::make_shared<ManualWaitClock>()}};
};

TEST_F(ReconfigManagerTest, FiltersDecideWhichReportsAWatcherReceives) {
  struct Row {
    std::string name;
    // 0 lets every report through. Otherwise one shared bit is enough: a filter of the add flag
    // alone accepts a report carrying both the add and the enabled flag.
    std::uint32_t expected_flags;
    // The product filter and the flag filter must both pass. With the add flag and product
    // displays only, add_other fails on its display and mode_product on its flag, which leaves
    // add_enabled_product.
    bool vexa_only, one_shot;
    std::vector<ReconfigurationReport> script;
    std::vector<ReconfigurationReport> received;
    bool still_registered;
  };
  const ReconfigurationReport add_other{kOtherDisplay, kDisplayAddFlag};
  const ReconfigurationReport moved_other{kOtherDisplay, kDisplayMovedFlag};
  const ReconfigurationReport add_enabled_product{kProductDisplay, kDisplayAddFlag | kDisplayEnabledFlag};
  const ReconfigurationReport mode_product{kProductDisplay, kDisplaySetModeFlag};
  // The order matters to the one-shot rows: without a filter the first report, moved_other, uses
  // up the registration, while the add flag on product displays skips it and takes the second.
  const std::vector<ReconfigurationReport> script{moved_other, add_enabled_product, add_other, mode_product};
  const std::vector<Row> rows = {
      {"flags 0: every report", 0, false, false, script, script, true},
      {"add flag: reports that include it", kDisplayAddFlag, false, false, script, {add_enabled_product, add_other}, true},
      {"several flags: any bit in common", kDisplayMovedFlag | kDisplaySetModeFlag, false, false, script,
       {moved_other, mode_product}, true},
      {"a flag no report has", kDisplayRemoveFlag, false, false, script, {}, true},
      {"product displays only", 0, true, false, script, {add_enabled_product, mode_product}, true},
      {"product displays and add flag", kDisplayAddFlag, true, false, script, {add_enabled_product}, true},
      {"one-shot: the first report only", 0, false, true, script, {moved_other}, false},
      {"one-shot: the first matching report", kDisplayAddFlag, true, true, script, {add_enabled_product}, false},
      {"one-shot that nothing matches stays", kDisplayRemoveFlag, false, true, script, {}, true},
  };
  for (const Row& row : rows) {
    auto watcher = std::make_shared<RecordingWatcher>();
    manager_.addObserver(watcher, row.expected_flags, row.vexa_only, row.one_shot);
    events_->deliver(row.script);
    EXPECT_EQ(watcher->received, row.received) << row.name;
    EXPECT_EQ(manager_.observers().size(), row.still_registered ? 1u : 0u) << row.name;
    // The rows share one manager, so a watcher that is still registered must go before the next
    // row counts observers. For a one-shot watcher that has had its report there is nothing left
    // to remove.
    manager_.removeObserver(watcher.get());
  }
}

TEST_F(ReconfigManagerTest, RegisteringAgainReplacesTheRegistration) {
  auto watcher = std::make_shared<RecordingWatcher>();
  manager_.addObserver(watcher, kDisplayAddFlag);
  manager_.addObserver(watcher, kDisplayMovedFlag);
  const auto observers = manager_.observers();
  ASSERT_EQ(observers.size(), 1u);
  const auto& [key, item] = *observers.begin();
  char address[32];
  // The key is the address of the observer base, so the cast to the base comes before the one to
  // void*: a base part need not lie at the address of the whole object.
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(static_cast<QXCGDisplayReconfigObserver*>(watcher.get())));
  EXPECT_EQ(key, address);
  EXPECT_EQ(item->expectedFlags(), kDisplayMovedFlag);
  // Only the replaced registration asked for the add flag, so a report of it reaching the watcher
  // would show that the old filter is still in force.
  events_->deliver(kOtherDisplay, kDisplayAddFlag);
  events_->deliver(kOtherDisplay, kDisplayMovedFlag);
  EXPECT_EQ(watcher->received, (std::vector<ReconfigurationReport>{{kOtherDisplay, kDisplayMovedFlag}}));

  manager_.removeObserver(watcher.get());
  manager_.removeObserver(watcher.get());  // none left: nothing happens
  events_->deliver(kOtherDisplay, kDisplayMovedFlag);
  EXPECT_EQ(watcher->received.size(), 1u);
  EXPECT_TRUE(manager_.observers().empty());
}

// Items of vanished watchers are pruned at the next report, whatever their filter.
TEST_F(ReconfigManagerTest, AVanishedWatcherIsIgnoredAndItsRegistrationPruned) {
  struct Row {
    std::string name;
    std::uint32_t expected_flags;
    bool one_shot;
  };
  const std::vector<Row> rows = {
      {"plain, matching", 0, false},
      {"plain, not matching", kDisplayRemoveFlag, false},
      {"one-shot, matching", kDisplayAddFlag, true},
      {"one-shot, not matching", kDisplayRemoveFlag, true},
  };
  for (const Row& row : rows) {
    auto survivor = std::make_shared<RecordingWatcher>();
    manager_.addObserver(survivor);
    {
      // This block holds the only strong pointer. The watcher dies at its end while its item stays
      // registered, which is why two observers are still counted before the report.
      auto vanished = std::make_shared<RecordingWatcher>();
      manager_.addObserver(vanished, row.expected_flags, false, row.one_shot);
    }
    ASSERT_EQ(manager_.observers().size(), 2u) << row.name;
    // The add flag matches the rows with filter 0 or the add flag and misses those with the remove
    // flag, yet the item must be gone after this single report in all four.
    events_->deliver(kOtherDisplay, kDisplayAddFlag);
    EXPECT_EQ(survivor->received.size(), 1u) << row.name;
    EXPECT_EQ(manager_.observers().size(), 1u) << row.name;
    manager_.removeObserver(survivor.get());
  }
}

TEST_F(ReconfigManagerTest, ChangesFromInsideACallbackLeaveTheRunningDispatchUnchanged) {
  auto changer = std::make_shared<RecordingWatcher>();
  auto added = std::make_shared<RecordingWatcher>();
  auto removed = std::make_shared<RecordingWatcher>();
  manager_.addObserver(removed);
  // One-shot, so the second report does not reach it and the changes below are made only once.
  manager_.addObserver(changer, 0, false, true);
  changer->on_report = [&] {
    manager_.addObserver(added);
    manager_.removeObserver(removed.get());
  };
  events_->deliver(kOtherDisplay, kDisplayAddFlag);
  EXPECT_EQ(changer->received.size(), 1u);
  EXPECT_TRUE(added->received.empty());
  // The removed watcher gets this report whether it comes before or after the changer in the
  // dispatch.
  EXPECT_EQ(removed->received.size(), 1u);  // in the dispatch's copy

  events_->deliver(kOtherDisplay, kDisplayMovedFlag);
  EXPECT_EQ(changer->received.size(), 1u);
  EXPECT_EQ(added->received, (std::vector<ReconfigurationReport>{{kOtherDisplay, kDisplayMovedFlag}}));
  EXPECT_EQ(removed->received.size(), 1u);
}

// The one-shot removal takes only the item that was reported to, not one registered since.
TEST_F(ReconfigManagerTest, AOneShotWatcherThatRegistersAgainInsideItsCallbackStaysRegistered) {
  auto watcher = std::make_shared<RecordingWatcher>();
  manager_.addObserver(watcher, 0, false, true);
  // Registering the same watcher puts a new item under the same key while the old one is still
  // being reported to. Removing by key alone would then take the new item too.
  watcher->on_report = [&] { manager_.addObserver(watcher, kDisplayMovedFlag, false, true); };
  events_->deliver(kOtherDisplay, kDisplayAddFlag);
  ASSERT_EQ(manager_.observers().size(), 1u);
  EXPECT_EQ(manager_.observers().begin()->second->expectedFlags(), kDisplayMovedFlag);
  // Without this the second report would register the watcher once more, and the final check for
  // an empty list could not hold.
  watcher->on_report = nullptr;
  events_->deliver(kOtherDisplay, kDisplayMovedFlag);
  EXPECT_EQ(watcher->received.size(), 2u);
  EXPECT_TRUE(manager_.observers().empty());
}

TEST(ReconfigManagerLifetime, OneCallbackRegisteredWhileTheManagerLives) {
  auto events = std::make_shared<RecordingReconfigurationEvents>();
  {
    // The test keeps its own pointer to the event source, so it can still count registrations and
    // deliver a report after the manager is gone.
    QXCGDisplayReconfigManager manager({events, displays_with({}), std::make_shared<ManualWaitClock>()});
    EXPECT_EQ(events->registrations(), 1u);
  }
  EXPECT_EQ(events->registrations(), 0u);
  events->deliver(kOtherDisplay, kDisplayAddFlag);  // reaches no freed manager
}

TEST(ReconfigManagerCallback, ANullManagerIsLoggedAndTheReportDropped) {
  ScopedLogWatch log;
  QXCGDisplayConfigWatcherReconfigurationCallback(kOtherDisplay, kDisplayAddFlag, nullptr);
  // The object layer's one assertion form.
  EXPECT_TRUE(log->contains_text("Assertion failure: manager != nil in QXCGDisplayConfigWatcherReconfigurationCallback on line "));
  // The text before and after the line number is checked separately, so the test does not depend
  // on where the assertion stands.
  EXPECT_TRUE(log->contains_text(". Manager shouldn't be nil"));
}

}  // namespace
}  // namespace framework::foundation::testing
