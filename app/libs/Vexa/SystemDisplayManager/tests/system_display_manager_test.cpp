/*
 * Runs the display manager over a recording display list instead of a real window system. Tests
 * put displays in with use(), act through the manager, and compare its answers, or the list's
 * recorded calls and state, with what is expected. A batch travels from batchChanges through the
 * processor to the list as one transaction, and the call log shows how far it got. Reconfiguration
 * flags take the other way: from events_ through reconfig_ to the observers added to the manager.
 */
#include <gtest/gtest.h>

#include "app/libs/Vexa/SystemDisplayManager/Mac/vx_system_display_manager_mac.h"
#include "framework/Foundation/tests/display_reconfig_fixtures.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/recording_reconfiguration_events.h"

namespace app::vexa {
namespace {

namespace cg = platform::coregraphics;
using framework::foundation::testing::ManualWaitClock;

// Pixel size equals point size even when the HiDPI flag is given, so isHiDPI() is decided by the
// flags and not by comparing the two sizes.
cg::ModeInfo mode(std::size_t w, std::size_t h, double hz, std::uint32_t flags = cg::kModeValid) {
  return cg::ModeInfo{w, h, w, h, hz, flags, {}};
}

// The mode's size is taken from the bounds, so two displays given the same bounds have equal
// origin and mode, which is what makes the list report them as mirrored.
cg::FakeDisplay display(cg::DisplayId id, cg::Rect bounds, std::uint32_t vendor = 0x10AC) {
  cg::FakeDisplay d;
  d.id = id;
  d.screen = {id, "Display " + std::to_string(id)};
  d.bounds = bounds;
  d.vendor_number = vendor;
  d.current_mode = mode(static_cast<std::size_t>(bounds.width), static_cast<std::size_t>(bounds.height), 60);
  // The current mode is the one mode on offer, so a search for the best mode has a single
  // candidate.
  d.modes = std::vector<cg::ModeInfo>{*d.current_mode};
  return d;
}

VXDisplayID idOf(std::uint32_t id) { return VXSystemDisplayIDMac::displayIDWithInnerID(id); }

class SystemDisplayManagerTest : public ::testing::Test {
 protected:
  void use(std::vector<cg::FakeDisplay> displays) {
    list_->set_displays(std::move(displays), 1);
  }
  // An absent list comes out empty, so comparisons through this helper cannot tell an absent list
  // from an empty one.
  std::vector<std::uint32_t> ids(const std::optional<std::vector<VXDisplayID>>& ids) {
    std::vector<std::uint32_t> out;
    for (const auto& i : ids.value_or(std::vector<VXDisplayID>{})) out.push_back(static_cast<std::uint32_t>(i->integer()));
    return out;
  }

  // The order of these members matters: reconfig_ is built from events_ and list_, and manager_
  // from list_ and reconfig_. Destruction runs in reverse, so the fixture lets go of manager_
  // before reconfig_, which the manager points to without owning.
  std::shared_ptr<cg::RecordingDisplayList> list_ = std::make_shared<cg::RecordingDisplayList>();
  std::shared_ptr<cg::RecordingReconfigurationEvents> events_ = std::make_shared<cg::RecordingReconfigurationEvents>();
  framework::foundation::QXCGDisplayReconfigManager reconfig_{{events_, list_, std::make_shared<ManualWaitClock>()}};
  // The lambda below reads this at call time, so a test can change the product display after the
  // manager is built; 0 means there is none.
  std::uint32_t vexaID_ = 0;
  std::shared_ptr<VXSystemDisplayManagerMac> manager_ =
      VXSystemDisplayManagerMac::make({list_, &reconfig_, [this] { return vexaID_; }, {}});
};

// Displays 1, 2 and 3 share origin and mode, and the first of them is the parent. Display 4 starts
// at x 1920 and stands apart.
TEST_F(SystemDisplayManagerTest, TwoDisplaysMirroringAThird) {
  use({display(1, {0, 0, 1920, 1080}), display(2, {0, 0, 1920, 1080}), display(3, {0, 0, 1920, 1080}),
       display(4, {1920, 0, 1280, 800})});
  const auto displays = manager_->availableDisplays().value();
  ASSERT_EQ(displays.size(), 4u);
  EXPECT_EQ(ids(displays[0]->mirrorChildIDs()), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_TRUE(displays[0]->isMirroring());
  EXPECT_FALSE(displays[0]->mirrorParentID());
  // A child names its parent, while the parent has none, yet both sides count as mirroring.
  for (int i : {1, 2}) {
    ASSERT_TRUE(displays[i]->mirrorParentID());
    EXPECT_EQ(displays[i]->mirrorParentID()->integer(), 1);
    EXPECT_TRUE(displays[i]->isMirroring());
  }
  EXPECT_FALSE(displays[3]->isMirroring());
  EXPECT_TRUE(displays[0]->main());
  EXPECT_EQ(displays[3]->name(), "Display 4");
  EXPECT_EQ(displays[3]->currentMode()->resolution(), (CGSize{1280, 800}));
}

TEST_F(SystemDisplayManagerTest, BatchesCompleteOrCancelAndReportTheirError) {
  use({display(1, {0, 0, 1920, 1080}), display(2, {0, 0, 1920, 1080}), display(3, {0, 0, 1920, 1080})});
  std::optional<VXDisplayManagerError> error;
  // A block answering NO: cancelled, nothing changes.
  EXPECT_FALSE(manager_->batchChanges(
      [](auto& p) { return p.mirrorDisplays({idOf(2)}, nullptr) && false; }, &error));
  // The left operand of && runs first, so the mirror change is staged before the block answers
  // false; the cancel then drops it and display 2 still mirrors 1.
  EXPECT_EQ(list_->calls(), (std::vector<std::string>{"begin", "mirror", "cancel"}));
  EXPECT_EQ(list_->mirrors_display(2), 1u);
  // A block that declines is not a failure: batchChanges returns false but leaves the error empty.
  EXPECT_FALSE(error);

  // Un-mirroring one display alone: one completed transaction.
  EXPECT_TRUE(manager_->batchChanges([](auto& p) { return p.mirrorDisplays({idOf(3)}, nullptr); }, &error));
  // The log runs on across batches, so the first three calls are those of the cancelled one.
  EXPECT_EQ(list_->calls(), (std::vector<std::string>{"begin", "mirror", "cancel", "begin", "mirror", "complete"}));
  EXPECT_EQ(list_->mirrors_display(3), 0u);
  // A null primary is staged as 0, which ends the mirroring. The cancelled change to display 2 is
  // absent because it was never applied.
  EXPECT_EQ(list_->applied_changes(), (std::vector<cg::StagedChange>{cg::StagedMirror{3, 0}}));

  struct Case {
    std::int32_t begin, configure, complete;
    std::vector<std::string> calls;
    const char* text;
  };
  // Only a failure between begin and complete leads to a cancel: a failed begin has opened
  // nothing, and a failed complete is not followed by one.
  const Case cases[] = {
      {cg::kFailure, cg::kSuccess, cg::kSuccess, {"begin"}, "Error beginning display configuration"},
      // Mirroring stops at the first failure.
      {cg::kSuccess, cg::kIllegalArgument, cg::kSuccess, {"begin", "mirror", "cancel"},
       "Error configuring display for mirroring"},
      {cg::kSuccess, cg::kSuccess, cg::kCannotComplete, {"begin", "mirror", "mirror", "complete"},
       "Error completing display configuration"},
  };
  for (const auto& c : cases) {
    // The displays mirrored are there: a list refuses to stage a change for one it lacks.
    auto list = std::make_shared<cg::RecordingDisplayList>(
        std::vector{display(1, {0, 0, 800, 600}), display(2, {800, 0, 800, 600}), display(3, {1600, 0, 800, 600})}, 1);
    list->set_configuration_statuses(c.begin, c.configure, c.complete);
    auto manager = VXSystemDisplayManagerMac::make({list, &reconfig_, [] { return 0u; }, {}});
    EXPECT_FALSE(manager->batchChanges([](auto& p) { return p.mirrorDisplays({idOf(2), idOf(3)}, idOf(1)); }, &error));
    EXPECT_EQ(list->calls(), c.calls) << c.text;
    ASSERT_TRUE(error) << c.text;
    // The error variable is shared by the cases, so it is the text, different in each, that shows
    // this run has set it.
    EXPECT_EQ(error->localizedDescription, c.text);
  }
}

TEST_F(SystemDisplayManagerTest, AlignmentPositionsAgainstTheExtremeDisplays) {
  // 2 is left-most and bottom-most, 3 right-most and top-most; 1 is the one being placed.
  use({display(1, {0, 0, 800, 600}), display(2, {-1000, 200, 1000, 900}), display(3, {1000, -300, 500, 400})});
  auto manager = manager_;
  CGPoint got[6];
  // Positions are only computed here; answering false cancels the batch, so the layout stays as it
  // was for all five.
  manager_->batchChanges([&](VXSystemDisplayManagerBaseBatchProcessor& p) {
    for (std::uint64_t a = 0; a < 5; ++a) got[a] = p.positionForAlignment(a, idOf(1));
    return false;
  });
  // Left of display 2, bottoms level: x is -1000 less the own width 800, y is the bottom edge 200
  // + 900 = 1100 less the own height 600, giving (-1800, 500).
  EXPECT_EQ(got[0], (CGPoint{-1000 - 800, 1100 - 600}));
  // Right of display 3, bottoms level: x is 1000 + 500 = 1500, y is -300 + 400 = 100 less 600,
  // giving -500.
  EXPECT_EQ(got[1], (CGPoint{1500, 100 - 600}));
  // Above the top-most display the x is that display's own, and y is its top edge less the height
  // of the display being placed, -900.
  EXPECT_EQ(got[2], (CGPoint{1000, -300 - 600}));
  // Below the bottom-most display no own size is subtracted, since the position is the top left
  // corner.
  EXPECT_EQ(got[3], (CGPoint{-1000, 1100}));
  EXPECT_EQ(got[4], (CGPoint{0, 0}));  // above 3: unchanged

  use({display(1, {50, 60, 800, 600})});
  manager_->batchChanges([&](VXSystemDisplayManagerBaseBatchProcessor& p) {
    got[5] = p.positionForAlignment(1, idOf(1));  // alone
    return p.setAlignment(1, idOf(1));
  });
  // With no other display there is no edge to align to, so the display's own origin comes back and
  // setting the alignment moves nothing.
  EXPECT_EQ(got[5], (CGPoint{50, 60}));
  EXPECT_EQ(list_->bounds(1), (cg::Rect{50, 60, 800, 600}));
}

TEST_F(SystemDisplayManagerTest, RegistryServiceMatchesByIdentity) {
  use({display(1, {0, 0, 800, 600})});
  cg::FakeDisplay d = display(7, {0, 0, 800, 600});
  d.model_number = 0x42;
  d.serial_number = 99;
  use({d});
  using E = platform::iokit::DisplayRegistryEntry;
  struct Case {
    std::vector<E> registry;
    std::uint32_t service;
  };
  // In the third row the first entry agrees on vendor and model but is passed over for its serial.
  // In the last, a matching serial does not make up for a missing vendor.
  const Case cases[] = {
      {{E{5, 0x10AC, 0x42, std::nullopt, {}}}, 5},                      // no serial: vendor and product
      {{E{5, 0x10AC, 0x42, -1, {}}}, 5},                                // a negative serial matches any
      {{E{5, 0x10AC, 0x42, 98, {}}, E{6, 0x10AC, 0x42, 99, {}}}, 6},    // the serial decides
      {{E{5, 0x10AC, 0x43, std::nullopt, {}}, E{6, std::nullopt, 0x42, 99, {}}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VXSystemDisplayManagerMac::IOServicePortFromCGDisplayID(7, *list_, c.registry), c.service);
  // The two options share the low half 0x0400; the rotation shows in the upper half, 0x0030
  // against 0.
  EXPECT_EQ(VXSystemDisplayManagerMac::rotationProbeOption(VXDisplayRotation90), 0x00300400u);
  EXPECT_EQ(VXSystemDisplayManagerMac::rotationProbeOption(VXDisplayRotation0), 0x00000400u);
}

struct RecordingObserver final : VXSystemDisplayManagerObserver {
  void displayConfigurationChanged(std::uint64_t change, const VXDisplayID& d) override {
    seen.emplace_back(change, static_cast<std::uint32_t>(d->integer()));
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;
};

TEST_F(SystemDisplayManagerTest, ObserversSeeNonZeroMasksAndAreHeldWeakly) {
  auto observer = std::make_shared<RecordingObserver>();
  auto other = std::make_shared<RecordingObserver>();
  manager_->addObserver(observer);
  manager_->addObserver(other);
  // The begin flag gives a zero mask, so this delivery leaves no entry in what the observers have
  // seen.
  events_->deliver(4, cg::kDisplayBeginConfigurationFlag);
  // Two flags in one delivery become one call with a combined mask, 8 | 32 = 40.
  events_->deliver(4, cg::kDisplayMovedFlag | cg::kDisplaySetModeFlag);
  using Seen = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
  EXPECT_EQ(observer->seen, (Seen{{40, 4}}));
  EXPECT_EQ(descriptionForChange(40), "mode change, arrangement change");
  EXPECT_EQ(descriptionForChange(2 | 4 | 16), "added, removed, mirror change");
  EXPECT_EQ(changeForCGDisplayChangeSummaryFlags(cg::kDisplaySetMainFlag | cg::kDisplayEnabledFlag), 0u);

  manager_->removeObserver(other.get());
  manager_->removeObserver(reinterpret_cast<const VXSystemDisplayManagerObserver*>(&other));  // unknown: ignored
  EXPECT_EQ(manager_->observerCount(), 1u);
  observer.reset();  // weakly held: nothing is called
  events_->deliver(4, cg::kDisplayAddFlag);
  // The single entry is the one from the earlier move and mode change; this observer was removed
  // before the add was delivered.
  EXPECT_TRUE(other->seen.size() == 1);
}

TEST(VXSystemDisplayFit, ScoresAndBestMode) {
  const VXSystemDisplay::ScreenConfig config{{1920, 1080}, false};
  const VXDisplayModeMac plain(mode(1920, 1080, 60));
  const VXDisplayModeMac hidpi(mode(1920, 1080, 120, cg::kModeValid | cg::kModeHiDpi));
  const VXDisplayModeMac off(mode(1280, 720, 30));
  EXPECT_EQ(VXSystemDisplay::fitScoreForMode(plain, config), 10300);
  // The size is the same as above, so the 250 points lost come from the HiDPI flag and the refresh
  // rate.
  EXPECT_EQ(VXSystemDisplay::fitScoreForMode(hidpi, config), 10050);
  // 10000 - sqrt(640^2 + 360^2) - 1 = 9264.70..., truncated, + 200.
  EXPECT_EQ(VXSystemDisplay::fitScoreForMode(off, config), 9464);
}

TEST_F(SystemDisplayManagerTest, TheProductDisplayAndTheFacade) {
  use({display(1, {0, 0, 800, 600}, 1297), display(0x80000042, {800, 0, 1024, 768}, 0xEEEF)});
  // The second display is already in the list, but it is not taken for the product display until
  // the id source names it.
  EXPECT_FALSE(manager_->tessaVirtualDisplay());
  vexaID_ = 0x80000042;
  ASSERT_TRUE(manager_->tessaVirtualDisplay());
  EXPECT_EQ(manager_->tessaVirtualDisplay()->cgDisplayID(), 0x80000042u);
  VXSystemDisplayManager facade(manager_);
  ASSERT_TRUE(facade.vexaDisplay());
  EXPECT_EQ(facade.vexaDisplay()->cgDisplayID(), 1u);  // vendor 1297, not the product display
  auto best = facade.tessaVirtualDisplay()->bestDisplayModeForScreenConfig({{1024, 768}, false});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->resolution(), (CGSize{1024, 768}));
  // An id that the list does not hold gives null and not an empty display.
  EXPECT_FALSE(manager_->displayWithID(idOf(9)));
}

}  // namespace
}  // namespace app::vexa
