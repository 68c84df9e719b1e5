/*
 * Drives the arrangement manager against a recording display list, a main queue the test drains
 * itself and a real state tree. The fixture installs a two-display layout and then makes the
 * manager; a test changes the layout, the product display's id or the selection, and triggers the
 * manager by a reconfiguration report, a notification, a tree write or a direct call. Posted work
 * runs only once the queue is drained. Results are read back from the tree, the log, the list's
 * transactions and the recorded screen choices. One test exercises the program's own screen
 * manager directly instead of the recorder.
 */
#include "app/libs/ScreenArrangement/Server/qx_screen_arrangement_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/Vexa/SystemDisplayManager/Mac/vx_system_display_manager_mac.h"
#include "framework/Foundation/tests/display_reconfig_fixtures.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/recording_reconfiguration_events.h"

namespace app::screen_arrangement {
namespace {

namespace cg = platform::coregraphics;
using runtime_system::tree_test::contains;
using runtime_system::tree_test::countOf;

constexpr cg::DisplayId kMain = 1;
constexpr cg::DisplayId kVexa = 0x80000042;

// The pixel size is taken from the bounds, so a display made here has one pixel per point, and no
// mirroring is set on it.
cg::FakeDisplay display(cg::DisplayId id, cg::Rect bounds, std::uint32_t vendor, std::string name) {
  cg::FakeDisplay d;
  d.id = id;
  d.screen = {id, std::move(name)};
  d.bounds = bounds;
  d.vendor_number = vendor;
  d.pixels_wide = static_cast<std::size_t>(bounds.width);
  d.pixels_high = static_cast<std::size_t>(bounds.height);
  return d;
}

// Keeps each requested screen's id in call order, so a test can check both how often and where the
// region was sent.
struct RecordingScreenManager final : QXArrangementScreenManager {
  void setSelectedScreen(const NSScreen& screen) override { selected.push_back(screen.displayID); }
  std::vector<cg::DisplayId> selected;
};

// Flags that a change notification has arrived, which lets a test wait for delivery instead of
// guessing how long it takes.
struct Sentinel final : runtime_system::QXCoreStateSystemKeypathObserver {
  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem&, const std::string&) override { seen = true; }
  bool seen = false;
};

class ArrangementTest : public runtime_system::tree_test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // The layout must be in place before the manager is made, since its environment reads screens
    // and displays from this list.
    use({display(kMain, {0, 0, 1920, 1080}, 0x10AC, "Main"),
         display(kVexa, {1920, 0, 1024, 768}, kVexaVirtualDisplayVendorNumber, "Tessaron Display")});
    manager_ = QXScreenArrangementManager::make(environment());
  }
  void TearDown() override {
    // The manager's environment holds a raw pointer to the tree, so the manager is released before
    // the base class tears the tree down.
    manager_.reset();
    TreeTest::TearDown();
  }
  void use(std::vector<cg::FakeDisplay> displays) { list_->set_displays(std::move(displays), kMain); }
  QXScreenArrangementEnvironment environment() {
    QXScreenArrangementEnvironment e;
    e.mainQueue = queue;
    e.displayManager = &facade_;
    e.tree = root.get();
    e.center = &center_;
    e.reconfiguration = events_;
    e.displays = list_;
    e.screens = [this] { return cg::screens_of(*list_); };
    // The lambdas read the fixture's fields at call time, so a test can change vexaID_ or
    // selection_ after the manager is made.
    e.vexaDisplayID = [this] { return vexaID_; };
    e.selectionScreen = [this] { return selection_; };
    e.screenManager = screens_;
    e.openFile = [this](const std::string& path) { opened_.push_back(path); };
    e.log = log.sink();
    return e;
  }
  // Gives an empty result both when the tree has no screen list and when the list has no entries.
  std::vector<std::pair<std::string, std::uint32_t>> listed() {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    if (auto all = root->screen()->allScreens()) {
      for (const auto& s : *all) out.emplace_back(s->localizedName.value_or(""), s->vendor);
    }
    return out;
  }
  std::optional<NSScreen> screenOf(cg::DisplayId id) {
    for (const auto& s : cg::screens_of(*list_)) {
      if (s.displayID == id) return s;
    }
    return std::nullopt;
  }

  std::shared_ptr<cg::RecordingDisplayList> list_ = std::make_shared<cg::RecordingDisplayList>();
  std::shared_ptr<cg::RecordingReconfigurationEvents> events_ = std::make_shared<cg::RecordingReconfigurationEvents>();
  // Members initialise in declaration order: this one copies events_ and list_, and facade_ below
  // takes its address and reads vexaID_ through this, so the order must stay.
  framework::foundation::QXCGDisplayReconfigManager reconfig_{
      {events_, list_, std::make_shared<framework::foundation::testing::ManualWaitClock>()}};
  std::uint32_t vexaID_ = kVexa;
  vexa::VXSystemDisplayManager facade_{vexa::VXSystemDisplayManagerMac::make({list_, &reconfig_, [this] { return vexaID_; }, {}})};
  platform::foundation::NotificationCenter center_;
  std::optional<NSScreen> selection_;
  std::shared_ptr<RecordingScreenManager> screens_ = std::make_shared<RecordingScreenManager>();
  std::vector<std::string> opened_;
  std::shared_ptr<QXScreenArrangementManager> manager_;
};

TEST_F(ArrangementTest, ScreenListVendorsNamesAndUnchangedLists) {
  use({display(kMain, {0, 0, 1920, 1080}, 0x10AC, "Main"), display(2, {1920, 0, 800, 600}, 0x05AC, ""),
       display(kVexa, {2720, 0, 1024, 768}, 0xEEEF, "Tessaron Display")});
  events_->deliver(2, cg::kDisplayAddFlag);
  EXPECT_TRUE(listed().empty()) << "the report's update runs on the main queue";
  queue->drain();
  using L = std::vector<std::pair<std::string, std::uint32_t>>;
  // The vendor number decides the stored value: 0x05AC gives 1, 0xEEEF gives 2147483647 and
  // another number such as 0x10AC gives 0. A display without a name is listed by its id, here
  // "Display 2".
  EXPECT_EQ(listed(), (L{{"Main", 0}, {"Display 2", 1}, {"Tessaron Display", 2147483647}}));
  EXPECT_EQ(root->screen()->selectedScreenIndex(), 2) << "the product display is preferred";
  EXPECT_EQ(countOf(log.messages(), "*** Updating screens: "), 1u);

  // The index is moved off the product display by hand. Had the second update written anything,
  // its preference for that display would have put the index back to 2.
  root->screen()->setSelectedScreenIndex(0);
  manager_->updateScreenRuntime();  // same displays: nothing written
  EXPECT_EQ(countOf(log.messages(), "*** Updating screens: "), 1u);
  EXPECT_EQ(root->screen()->selectedScreenIndex(), 0);
}

TEST_F(ArrangementTest, MovesBesideTheFurthestScreen) {
  struct Case {
    std::uint64_t direction, alignment;
    std::vector<cg::OriginChange> applied;
    const char* line;
  };
  // The target is Main, 1920 by 1080 at the origin, and the moved display is 1024 by 768. Left
  // gives x = 0 - 1024 = -1024; centring gives y = (1080 - 768) / 2 = 156, and bottom gives 1080 -
  // 768 = 312. Above Main, centring gives x = (1920 - 1024) / 2 = 448 and trailing gives 1920 -
  // 1024 = 896. Right with leading yields (1920, 0), where the display already is, so no
  // transaction is applied.
  const Case cases[] = {
      {QXDirectionLeft, QXAlignmentCenter, {{kVexa, -1024, 156}}, "Successfully moved vexa display!"},
      {QXDirectionLeft, QXAlignmentTop, {{kVexa, -1024, 0}}, "Successfully moved vexa display!"},
      {QXDirectionLeft, QXAlignmentBottom, {{kVexa, -1024, 312}}, "Successfully moved vexa display!"},
      {QXDirectionRight, QXAlignmentBottom, {{kVexa, 1920, 312}}, "Successfully moved vexa display!"},
      {QXDirectionRight, QXAlignmentLeading, {}, "Vexa frame already in correct position"},
      {QXDirectionTop, QXAlignmentCenter, {{kVexa, 448, -768}}, "Successfully moved vexa display!"},
      {QXDirectionTop, QXAlignmentTrailing, {{kVexa, 896, -768}}, "Successfully moved vexa display!"},
      {QXDirectionBottom, QXAlignmentLeading, {{kVexa, 0, 1080}}, "Successfully moved vexa display!"},
      {4, QXAlignmentCenter, {}, "No screen provided. Not moving Vexa screen"},
      {QXDirectionLeft, 5, {}, "Unknown alignment 5. Not moving Vexa screen"},
  };
  for (const auto& c : cases) {
    // The layout is installed anew for each case, so each starts with the product display at
    // (1920, 0) whatever the previous case applied.
    use({display(kMain, {0, 0, 1920, 1080}, 0x10AC, "Main"),
         display(kVexa, {1920, 0, 1024, 768}, kVexaVirtualDisplayVendorNumber, "Tessaron Display")});
    list_->set_configuration_statuses(cg::kSuccess, cg::kSuccess, cg::kSuccess);
    // The list keeps its applied changes across cases, so only those added after this point belong
    // to the current one.
    const auto before = list_->applied().size();
    manager_->didReceiveMoveVexaScreenInDirection(c.direction, c.alignment);
    queue->drain();
    const auto applied = list_->applied();
    EXPECT_EQ(std::vector<cg::OriginChange>(applied.begin() + static_cast<std::ptrdiff_t>(before), applied.end()), c.applied)
        << c.direction << "/" << c.alignment;
    // The last log line tells apart the cases that apply nothing: already in place, unknown
    // direction and unknown alignment.
    EXPECT_EQ(log.messages().back(), c.line) << c.direction << "/" << c.alignment;
    EXPECT_FALSE(root->vexa()->reconfiguring());
  }
}

TEST_F(ArrangementTest, TargetsAndFailures) {
  // Three screens left of the primary's origin: Right still targets the right-most one.
  use({display(kMain, {0, 0, 1000, 800}, 0, "Main"), display(2, {-3000, 0, 1000, 800}, 0, "A"),
       display(3, {-2000, 0, 1000, 800}, 0, "B"), display(kVexa, {-1000, -500, 500, 400}, 0xEEEF, "V")});
  const auto screens = cg::screens_of(*list_);
  // Drops the product display, which is last in this layout, so that it can't be chosen as its own
  // neighbour.
  std::vector<NSScreen> candidates(screens.begin(), screens.end() - 1);
  // Right edges are 1000 for Main, -2000 for A and -1000 for B, so Main wins; on the left A wins
  // with -3000.
  EXPECT_EQ(QXScreenArrangementManager::screenFurthestInDirection(QXDirectionRight, candidates, screens)->displayID, kMain);
  EXPECT_EQ(QXScreenArrangementManager::screenFurthestInDirection(QXDirectionLeft, candidates, screens)->displayID, 2u);
  // Equal extremes: the first in screen order wins.
  EXPECT_EQ(QXScreenArrangementManager::screenFurthestInDirection(QXDirectionTop, candidates, screens)->displayID, kMain);
  // Screen frames count y upwards from the primary's bottom, so V sits at 800 + 500 - 400 = 900
  // there. Converting back gives 800 - (900 + 400) = -500, its display-space y.
  EXPECT_EQ(QXScreenArrangementManager::CGDisplayFrameForScreen(screens[3], screens), (cg::Rect{-1000, -500, 500, 400}));

  // A failed completion is cancelled, reported and leaves the flag clear.
  list_->set_configuration_statuses(cg::kSuccess, cg::kSuccess, cg::kCannotComplete);
  // The wanted origin is (1000, 0), away from V's (-1000, -500), so the request does reach the
  // transaction that is set to fail.
  manager_->didReceiveMoveVexaScreenInDirection(QXDirectionRight, QXAlignmentTop);
  queue->drain();
  EXPECT_EQ(log.messages().back(), "Error moving Vexa display: 1004");
  EXPECT_EQ(list_->calls().back(), "cancel");
  EXPECT_FALSE(root->vexa()->reconfiguring());

  vexaID_ = 0;
  manager_->didReceiveMoveVexaScreenInDirection(QXDirectionRight, QXAlignmentTop);
  queue->drain();
  EXPECT_EQ(log.messages().back(), "Couldn't find Vexa display to move");
}

TEST_F(ArrangementTest, AMirroredProductDisplayIsUnmirroredFirst) {
  // Identical bounds are all that marks the product display as mirrored here.
  use({display(kMain, {0, 0, 1920, 1080}, 0, "Main"), display(kVexa, {0, 0, 1920, 1080}, 0xEEEF, "V")});
  manager_->didReceiveMoveVexaScreenInDirection(QXDirectionLeft, QXAlignmentTop);
  queue->drain();
  // Mirroring onto display 0 means onto none. It completes in a transaction of its own before the
  // move begins, and the move then uses the display's full width: 0 - 1920 = -1920.
  EXPECT_EQ(list_->applied_changes(),
            (std::vector<cg::StagedChange>{cg::StagedMirror{kVexa, 0}, cg::StagedOrigin{kVexa, -1920, 0}}));
  EXPECT_EQ(list_->calls(), (std::vector<std::string>{"begin", "mirror", "complete", "begin", "configure", "complete"}));
}

TEST_F(ArrangementTest, IndexFollowsTheSelectionBothWaysWhileConnected) {
  using framework::networking::connectivity::QXHostDidConnectNotification;
  using framework::networking::connectivity::QXHostDidDisconnectNotification;
  const std::string selectionChanged(selection_manager::QXSelectionManager::ScreenSelectionDidChangeNotification);
  center_.postNotificationName(std::string(QXHostDidConnectNotification));
  // No selection is set yet, so connecting falls to the preferred product display at index 1.
  EXPECT_EQ(root->screen()->selectedScreenIndex(), 1);

  // The index the manager writes is observed too: the region is moved to that screen.
  ASSERT_TRUE(drainUntil([&] { return screens_->selected.size() == 1; }));
  // Set before the notification is posted, because the manager asks for the selection's screen
  // while handling it.
  selection_ = screenOf(kMain);
  center_.postNotificationName(selectionChanged);
  EXPECT_EQ(root->screen()->selectedScreenIndex(), 0);
  ASSERT_TRUE(drainUntil([&] { return screens_->selected.size() == 2; }));

  // The tablet picks the product display.
  setJSON("screen.selected_screen_index", "1");
  ASSERT_TRUE(drainUntil([&] { return screens_->selected.size() == 3; }));
  EXPECT_EQ(screens_->selected, (std::vector<cg::DisplayId>{kVexa, kMain, kVexa}));

  center_.postNotificationName(std::string(QXHostDidDisconnectNotification));
  // selection_ still names Main, so a manager that was still following would write 0 here.
  center_.postNotificationName(selectionChanged);
  EXPECT_EQ(root->screen()->selectedScreenIndex(), 1) << "no longer follows the selection";
  setJSON("screen.selected_screen_index", "0");
  ASSERT_TRUE(drainUntil([&] { return root->screen()->selectedScreenIndex() == 0; }));
  // A later observed change proves the earlier one was delivered (or dropped) by now.
  auto sentinel = std::make_shared<Sentinel>();
  // Added only once the index reads 0, so the sentinel's first notification is for the change to 1
  // that follows.
  root->screen()->addObserver(sentinel, "selectedScreenIndex");
  setJSON("screen.selected_screen_index", "1");
  ASSERT_TRUE(drainUntil([&] { return sentinel->seen; }));
  EXPECT_EQ(screens_->selected.size(), 3u);
}

// The program's screen manager leaves a region on the screen it names as it is, so the index
// written for the product display keeps its full-screen region; from another screen the region
// comes centred, with its client size.
TEST_F(ArrangementTest, TheRegionMovesOnlyFromAnotherScreen) {
  using screen_manager_ui::QXScreenSelection;
  cg::install_screen_display_list(list_);
  selection_manager::QXSelectionManager selections({queue, &center_, {}, [] { return false; }});
  const auto screenManager = selectionScreenManager(selections);
  const auto vexa = screenOf(kVexa), main = screenOf(kMain);
  ASSERT_TRUE(vexa && main);
  // The client size equals the product display's bounds, so the region fills that screen.
  const framework::foundation::CGSize client{1024, 768};
  selections.setScreenSelection(QXScreenSelection::fullscreenSelectionForClientSize(client, vexa));
  const auto full = selections.screenSelection();
  ASSERT_EQ(full->screen(), vexa);

  screenManager->setSelectedScreen(*vexa);
  EXPECT_EQ(selections.screenSelection(), full);
  screenManager->setSelectedScreen(*main);
  EXPECT_EQ(selections.screenSelection()->screen(), main);
  EXPECT_EQ(selections.screenSelection()->clientSize(), client);
  EXPECT_EQ(selections.screenSelection()->frame(), QXScreenSelection::defaultSelectionForClientSize(client, main)->frame());
  cg::install_screen_display_list(nullptr);
}

TEST_F(ArrangementTest, MovesFromOtherThreadsRunOnTheMainQueue) {
  std::thread receiver([this] {
    manager_->didReceiveMoveVexaScreenInDirection(QXDirectionLeft, QXAlignmentTop);
    manager_->didReceiveDisplaySystemPreferences();
  });
  // Joining first means both calls have returned, so the empty records below show that they only
  // posted their work.
  receiver.join();
  EXPECT_TRUE(list_->calls().empty());
  EXPECT_TRUE(opened_.empty());
  queue->drain();
  EXPECT_EQ(list_->applied(), (std::vector<cg::OriginChange>{{kVexa, -1024, 0}}));
  EXPECT_EQ(opened_, (std::vector<std::string>{"/System/Library/PreferencePanes/Displays.prefPane"}));
}

}  // namespace
}  // namespace app::screen_arrangement
