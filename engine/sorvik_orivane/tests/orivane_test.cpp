/*
 * Exercises the controller that maps a client onto a region of a display, comparing its getters
 * with the keys it leaves in the store and using captured log lines to tell which path ran. Tests
 * that pass a mock monitor to from_monitor need no display lookup; those that go through make,
 * from_monitor_id or update_monitor_id first fill the fake display list with set_displays.
 * StoredSelectionTest lets one controller save a region so that a second one on the same store can
 * restore it or fall back to the default. The last test uses a real X server and is skipped when
 * there is none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/recording_display_list.h"
#include "sorvik_orivane/orivane.h"
#include "sorvik_orivane/screen_index.h"
#include "sorvik_orivane/shared.h"
#include "sorvik_utils/log.h"

namespace {

namespace pcg = platform::coregraphics;
namespace types = sorvik_runtime::store::types;
using namespace sorvik_orivane;
using sorvik_runtime::store::screen::AllScreens;
using sorvik_utils::log::ScopedCapture;

// Width and height are in points and `scale` multiplies only the pixel counts: 1920 × 1080 at
// scale 2 has 3840 × 2160 pixels but the same bounds. The current mode is also the single listed
// mode.
pcg::FakeDisplay fake_display(std::uint32_t id, std::size_t w, std::size_t h, std::size_t scale = 1) {
  pcg::FakeDisplay d;
  d.screen = pcg::Screen{id, "Display " + std::to_string(id)};
  d.id = id;
  d.current_mode = pcg::ModeInfo{w * scale, h * scale, w, h, 60.0, pcg::kModeValid, std::nullopt};
  d.modes = std::vector<pcg::ModeInfo>{*d.current_mode};
  d.pixels_wide = w * scale;
  d.pixels_high = h * scale;
  d.bounds = pcg::Rect{0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
  return d;
}

// The scale defaults to 2, so a test that names none has a client able to take a target at scale
// 2.
ClientInfo client(float w, float h, float scale = 2.0f) { return ClientInfo{{w, h}, scale}; }

bool logged_with_prefix(const ScopedCapture& capture, std::string_view prefix) {
  const auto records = capture.records();
  return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.message.starts_with(prefix); });
}

// gtest builds a new fixture for each test, so stored keys and fake displays do not leak from one
// test to the next.
class OrivaneTest : public ::testing::Test {
 protected:
  // Pixel and logical sizes are set separately, so a scale of 2 doubles the pixels while
  // selections stay in points.
  Monitor mock(std::uint32_t id, std::size_t w, std::size_t h, std::size_t scale = 1) {
    auto options = tessa_monitor::mock::MockOptions::with_pixel_res(w * scale, h * scale);
    options.id = MonitorId{id};
    options.logical_resolution = tessa_monitor::IntSize{w, h};
    return options.mock(displays);
  }
  // The order of `ids` matters: a display's place in it is the index the tests expect in
  // selected_screen_index.
  void list_screens(std::vector<std::uint32_t> ids) {
    AllScreens all;
    for (auto id : ids) all.screens.push_back({id, "Display " + std::to_string(id), types::Rect{}, 0, false});
    state.screen.set_all_screens(all);
  }

  GlobalState state = *GlobalState::temporary();
  std::shared_ptr<pcg::RecordingDisplayList> displays = std::make_shared<pcg::RecordingDisplayList>();
};

// Without a client, creation stores only the index, here 1 for display 7 in {5, 7}. The
// identifier, screen size and frame stay empty, so a region saved earlier is not overwritten
// before a client has had the chance to restore it.
TEST_F(OrivaneTest, StartsOnTheWholeDisplayAndWritesOnlyItsPosition) {
  list_screens({5, 7});
  const Orivane o = Orivane::from_monitor(state, mock(7, 1920, 1080), displays);
  EXPECT_EQ(state.screen.selected_screen_index(), 1);
  EXPECT_EQ(o.selection(), HostRect::make(0, 0, 1920, 1080));
  EXPECT_EQ(o.target_size(), (TargetSize{{1024, 768}, 1.0f}));
  EXPECT_FALSE(o.client_info());
  EXPECT_FALSE(o.paused());
  EXPECT_TRUE(o.retina_mode());
  EXPECT_FALSE(state.orivane.screen_identifier().text);
  EXPECT_FALSE(state.orivane.screen_size());
  EXPECT_EQ(state.orivane.selected_frame(), types::Rect{});

  const CaptureInfo info = o.capture_info();
  EXPECT_EQ(info.frame_size, (sorvik_utils::display::DisplaySize{1024, 768}));
  EXPECT_EQ(info.selection, o.selection());
  EXPECT_EQ(info.aspect, (AspectSize{{1920, 1080}, {0, 0}}));

  (void)Orivane::from_monitor(state, mock(9, 1920, 1080), displays);
  // Display 9 is not in the list, so the index written is the -1 of index_of.
  EXPECT_EQ(state.screen.selected_screen_index(), -1);
}

// With two displays listed the last valid position is 1, so 2 is the first one past the end, and
// the -1 that marks an unlisted display reads back as no id.
TEST_F(OrivaneTest, ScreenIndexReadsBackTheDisplayId) {
  list_screens({5, 7});
  EXPECT_EQ(screen_index::monitor_id_at(state, 1), MonitorId{7});
  EXPECT_EQ(screen_index::monitor_id_at(state, 2), std::nullopt);
  EXPECT_EQ(screen_index::monitor_id_at(state, -1), std::nullopt);
}

// Both forms of adjustment, a named one and an explicit rectangle, are turned down with one log
// line each, and neither the selection nor the stored frame moves.
TEST_F(OrivaneTest, AdjustmentBeforeAnyClientIsRefused) {
  Orivane o = Orivane::from_monitor(state, mock(1, 1920, 1080), displays);
  ScopedCapture capture;
  o.adjust_selection(selection_adjustment::Fullscreen{});
  o.adjust_selection(HostRect::make(1, 2, 3, 4));
  EXPECT_EQ(capture.count("Selection adjusted without client info yet"), 2u);
  EXPECT_EQ(o.selection(), HostRect::make(0, 0, 1920, 1080));
  EXPECT_EQ(state.orivane.selected_frame(), types::Rect{});
}

TEST_F(OrivaneTest, FirstClientGetsTheDefaultSelectionPersisted) {
  Orivane o = Orivane::from_monitor(state, mock(7, 1920, 1080), displays);
  ScopedCapture capture;
  o.update_client_info(client(1024, 768));
  EXPECT_EQ(capture.count("No selection could be restored, the default selection for the client will be used"), 1u);
  // 786432 × 1.75 is below the display's 2073600, so the client is centred: (1920 - 1024) / 2 =
  // 448 and (1080 - 768) / 2 = 156.
  EXPECT_EQ(o.selection(), HostRect::make(448, 156, 1024, 768));
  EXPECT_EQ(state.orivane.screen_identifier().text, "7");
  EXPECT_EQ(state.orivane.screen_size(), (types::ScreenSize{1920, 1080}));
  EXPECT_EQ(state.orivane.selected_frame(), (types::Rect{448, 156, 1024, 768}));
  // The target is still 1024 × 768 at scale 1, so no change is reported.
  EXPECT_FALSE(logged_with_prefix(capture, "Target size has changed"));

  o.adjust_selection(selection_adjustment::Fullscreen{});
  // The 4:3 client needs 1920 / (4 / 3) = 1440 in height, and the 360 beyond the display is split
  // evenly, hence -180.
  EXPECT_EQ(o.selection(), HostRect::make(0, -180, 1920, 1440));
  EXPECT_EQ(state.orivane.selected_frame(), (types::Rect{0, -180, 1920, 1440}));
  o.adjust_selection(selection_adjustment::Zoom100{});
  EXPECT_EQ(o.selection(), HostRect::make(448, 156, 1024, 768));

  // Forgetting the client keeps selection and target.
  o.update_client_info(std::nullopt);
  EXPECT_EQ(o.selection(), HostRect::make(448, 156, 1024, 768));
  // With the client forgotten this is refused as it was before the first client; otherwise the
  // selection would become the cover rectangle again.
  o.adjust_selection(selection_adjustment::Fullscreen{});
  EXPECT_EQ(o.selection(), HostRect::make(448, 156, 1024, 768));
}

// Zoom100 centres the client without the fit test of default_selection, which would give the cover
// rectangle here. The origin is negative on both axes: (1440 - 2048) / 2 = -304 and (900 - 1536) /
// 2 = -318.
TEST_F(OrivaneTest, Zoom100CentresAClientLargerThanTheDisplay) {
  Orivane o = Orivane::from_monitor(state, mock(1, 1440, 900), displays);
  o.update_client_info(client(2048, 1536));
  o.adjust_selection(selection_adjustment::Zoom100{});
  EXPECT_EQ(o.selection(), HostRect::make(-304, -318, 2048, 1536));
}

TEST_F(OrivaneTest, TargetSizeAndRetinaRule) {
  struct Case {
    const char* name;
    std::size_t display_scale;
    bool retina;
    float client_scale;
    HostRect selection;
    TargetSize expected;
  };
  // On the scale-1 display the target goes to scale 2 only when the selection has more than 1.25
  // times the client's area: 1281 / 1024 is about 1.251 and passes, 1280 / 1024 is exactly 1.25
  // and does not. With retina off, or a client scale of 1, the target stays at scale 1 even on a
  // scale-2 display with four times the area. A selection smaller than the client, 800 × 600, sets
  // the target size itself.
  const Case cases[] = {
      {"area ratio 4", 1, true, 2.0f, HostRect::make(0, 0, 2048, 1536), {{1024, 768}, 2.0f}},
      {"area ratio 1", 1, true, 2.0f, HostRect::make(0, 0, 1024, 768), {{1024, 768}, 1.0f}},
      {"just over 1.25", 1, true, 2.0f, HostRect::make(0, 0, 1281, 768), {{1024, 768}, 2.0f}},
      {"exactly 1.25", 1, true, 2.0f, HostRect::make(0, 0, 1280, 768), {{1024, 768}, 1.0f}},
      {"retina display", 2, true, 2.0f, HostRect::make(10, 10, 800, 600), {{800, 600}, 2.0f}},
      {"retina off", 2, false, 2.0f, HostRect::make(0, 0, 2048, 1536), {{1024, 768}, 1.0f}},
      {"client scale 1", 2, true, 1.0f, HostRect::make(0, 0, 2048, 1536), {{1024, 768}, 1.0f}},
  };
  for (const auto& c : cases) {
    // A store of its own for each case keeps the retina setting and the saved region from carrying
    // over into the next one.
    GlobalState s = *GlobalState::temporary();
    s.video.set_use_retina_resolution(c.retina);
    Orivane o = Orivane::from_monitor(s, mock(1, 2560, 1440, c.display_scale), displays);
    o.update_client_info(client(1024, 768, c.client_scale));
    o.adjust_selection(c.selection);
    EXPECT_EQ(o.target_size(), c.expected) << c.name << ": " << o.target_size().debug_text();
    // The captured frame is the target in pixels: 1024 × 768 at scale 2 must give 2048 × 1536.
    const auto frame = o.capture_info().frame_size;
    EXPECT_EQ(frame.width, static_cast<std::uint64_t>(c.expected.size.width * c.expected.scale)) << c.name;
    EXPECT_EQ(frame.height, static_cast<std::uint64_t>(c.expected.size.height * c.expected.scale)) << c.name;
  }
}

TEST_F(OrivaneTest, UnchangedTargetLogsNothingAndKeepsItsInstant) {
  Orivane o = Orivane::from_monitor(state, mock(1, 1920, 1080), displays);
  o.update_client_info(client(1024, 768));
  // The instant moves only when the target really changes, so an equal value afterwards proves
  // that the recomputations below left it alone.
  const auto before = o.last_update().target_size;
  {
    ScopedCapture capture;
    o.update_target_size();
    o.refresh();
    EXPECT_FALSE(logged_with_prefix(capture, "Target size has changed"));
    EXPECT_EQ(o.last_update().target_size, before);
  }
  ScopedCapture capture;
  o.adjust_selection(HostRect::make(0, 0, 800, 600));
  EXPECT_EQ(capture.count("Target size has changed from TargetSize { size: Size { width: 1024.0, height: 768.0 }, "
                          "scale: 1.0 } to TargetSize { size: Size { width: 800.0, height: 600.0 }, scale: 1.0 }"),
            1u);
  EXPECT_NE(o.last_update().target_size, before);
}

TEST_F(OrivaneTest, AspectSizePadsOneAxis) {
  Orivane o = Orivane::from_monitor(state, mock(1, 1920, 1080), displays);
  o.update_client_info(client(1024, 768));
  o.adjust_selection(HostRect::make(0, 0, 1920, 1080));
  // The 16:9 selection is padded to the client's 4:3 by height, 1920 / (4 / 3) = 1440. The padding
  // of 360 is the total for the axis, not the share of one side.
  EXPECT_EQ(o.aspect_size(), (AspectSize{{1920, 1440}, {0, 360}}));
  EXPECT_EQ(o.capture_info().aspect, o.aspect_size());
}

// Walks through three switches: one without a client, where the whole new display is selected, and
// two with a client, where the default selection is worked out anew for each display and the
// identifier and size are stored too.
TEST_F(OrivaneTest, SwitchingMockDisplaysWritesPositionAndFrame) {
  list_screens({5, 7});
  Orivane o = Orivane::from_monitor(state, mock(5, 1920, 1080), displays);

  // Without a client nothing is persisted, but the position and the frame are written.
  o.update_monitor(mock(7, 1440, 900));
  EXPECT_EQ(o.monitor_id(), MonitorId{7});
  EXPECT_EQ(state.screen.selected_screen_index(), 1);
  EXPECT_EQ(state.orivane.selected_frame(), (types::Rect{0, 0, 1440, 900}));
  EXPECT_FALSE(state.orivane.screen_identifier().text);
  EXPECT_FALSE(state.orivane.screen_size());

  o.update_client_info(client(1024, 768));
  o.update_monitor(mock(5, 1920, 1080));
  EXPECT_EQ(state.screen.selected_screen_index(), 0);
  EXPECT_EQ(state.orivane.screen_identifier().text, "5");
  EXPECT_EQ(state.orivane.screen_size(), (types::ScreenSize{1920, 1080}));
  EXPECT_EQ(state.orivane.selected_frame(), (types::Rect{448, 156, 1024, 768}));

  o.update_monitor(mock(7, 1440, 900));
  EXPECT_EQ(state.screen.selected_screen_index(), 1);
  EXPECT_EQ(state.orivane.screen_identifier().text, "7");
  // The same client that was centred on 1920 × 1080 is over 1/1.75 of this display's area, so the
  // cover rectangle applies: height 1440 / (4 / 3) = 1080, origin (900 - 1080) / 2 = -90.
  EXPECT_EQ(state.orivane.selected_frame(), (types::Rect{0, -90, 1440, 1080}));
  EXPECT_EQ(o.selection(), HostRect::make(0, -90, 1440, 1080));
}

// Each observer has room for one notice. One that has not read its notice loses later ones but
// stays registered, while one whose receiver is gone is removed at the next notification.
TEST_F(OrivaneTest, ObserversThatAreFullOrClosed) {
  Orivane o = Orivane::from_monitor(state, mock(1, 1920, 1080), displays);
  auto slow = o.register_monitor_observer();
  auto gone = o.register_monitor_observer();
  EXPECT_EQ(slow.capacity(), 1u);

  o.update_monitor(mock(2, 1920, 1080));
  // Reading this notice empties the slot of `gone`, so that in the next switch only `slow` is full
  // and the log line appears exactly once.
  ASSERT_TRUE(gone.try_recv());
  {
    ScopedCapture capture;
    o.update_monitor(mock(3, 1920, 1080));  // `slow` has not read its first notice
    EXPECT_EQ(capture.count("Monitor observer is full, dropping notification"), 1u);
    EXPECT_EQ(o.observer_count(), 2u);
  }
  // Assigning an empty receiver drops the old one, which the controller finds out only when it
  // next tries to notify.
  gone = {};
  ScopedCapture capture;
  o.update_monitor(mock(4, 1920, 1080));
  EXPECT_EQ(capture.count("dropping disconnected monitor observer..."), 1u);
  EXPECT_EQ(o.observer_count(), 1u);
  EXPECT_TRUE(slow.try_recv());
  // Just the notice for display 2 was queued; those for displays 3 and 4 were dropped while it sat
  // unread.
  EXPECT_FALSE(slow.try_recv());
}

// Sets up the state a previous run would leave: display 9 chosen although 3 is the main one, with
// a region saved for a 4:3 client. The first controller is destroyed when SetUp ends, so a second
// one can learn of the region only through the store.
class StoredSelectionTest : public OrivaneTest {
 protected:
  void SetUp() override {
    displays->set_displays({fake_display(3, 1920, 1080), fake_display(9, 2560, 1440)}, 3);
    auto first = Orivane::make(state, displays);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->monitor_id(), MonitorId{3});
    ASSERT_TRUE(first->update_monitor_id(MonitorId{9}));
    // The client has to come before the adjustment, which would otherwise be refused and leave
    // `saved` out of the store.
    first->update_client_info(client(1024, 768));
    first->adjust_selection(saved);  // 4:3 like the client, partly beyond the display
  }
  Orivane second() {
    auto o = Orivane::make(state, displays);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions that return
    // void.
    EXPECT_TRUE(o);
    return std::move(*o);
  }
  const HostRect saved = HostRect::make(-100, 20, 2048, 1536);
};

// Restoring happens in two steps: creation picks the stored display, and the region follows once a
// client with a matching aspect ratio is known. The region has four times the client's area, hence
// the target scale of 2.
TEST_F(StoredSelectionTest, ASecondControllerRestoresDisplayAndSelection) {
  Orivane o = second();
  EXPECT_EQ(o.monitor_id(), MonitorId{9});
  EXPECT_EQ(o.selection(), HostRect::make(0, 0, 2560, 1440));  // until the client is known
  o.update_client_info(client(1024, 768));
  EXPECT_EQ(o.selection(), saved);
  EXPECT_EQ(o.target_size(), (TargetSize{{1024, 768}, 2.0f}));
}

TEST_F(StoredSelectionTest, AnAspectWithinFourUnitsStillRestores) {
  Orivane o = second();
  // Two steps up from 1024 move the ratio to 768 by two units in the last place. That is twice the
  // epsilon, so the four-unit rule is what lets the region through.
  const float w = std::nextafter(std::nextafter(1024.0f, 2000.0f), 2000.0f);  // a few units off 4:3
  o.update_client_info(client(w, 768));
  EXPECT_EQ(o.selection(), saved);
}

TEST_F(StoredSelectionTest, AnotherAspectFallsBackToTheDefault) {
  Orivane o = second();
  ScopedCapture capture;
  o.update_client_info(client(1194, 834));
  EXPECT_TRUE(logged_with_prefix(capture, "The aspect ratio of the client (1.4316547) differs from that of the last "
                                          "known selection (1.3333334)"));
  // 1194 × 834 takes well under 1/1.75 of 2560 × 1440, so it is centred: (2560 - 1194) / 2 = 683
  // and (1440 - 834) / 2 = 303.
  EXPECT_EQ(o.selection(), HostRect::make(683, 303, 1194, 834));
  EXPECT_EQ(state.orivane.selected_frame(), (types::Rect{683, 303, 1194, 834}));
}

TEST_F(StoredSelectionTest, AnotherResolutionFallsBackToTheDefault) {
  // Display 9 keeps its id but now has 1920 × 1200 points at scale 2. The stored size is in
  // points, so 1920 × 1200 is compared and saved, not 3840 × 2400.
  displays->set_displays({fake_display(3, 1920, 1080), fake_display(9, 1920, 1200, 2)}, 3);
  Orivane o = second();
  ScopedCapture capture;
  o.update_client_info(client(1024, 768));
  EXPECT_EQ(capture.count("The resolution of the currently selected monitor (ScreenSize { width: 1920, height: 1200 }) "
                          "differs from that of the last known (ScreenSize { width: 2560, height: 1440 }); the default "
                          "selection for the client will be used"),
            1u);
  EXPECT_EQ(o.selection(), HostRect::make(448, 216, 1024, 768));
  EXPECT_EQ(state.orivane.screen_size(), (types::ScreenSize{1920, 1200}));
}

TEST_F(StoredSelectionTest, AZeroFrameCountsAsNoSelection) {
  // Only the frame is cleared. The stored identifier and size still match display 9, so the
  // all-zero rectangle alone makes the restore fail.
  state.orivane.set_selected_frame(types::Rect{});
  Orivane o = second();
  ScopedCapture capture;
  o.update_client_info(client(1024, 768));
  EXPECT_EQ(capture.count("No selection could be restored, the default selection for the client will be used"), 1u);
  EXPECT_EQ(o.selection(), HostRect::make(768, 336, 1024, 768));
}

TEST_F(StoredSelectionTest, ResetForgetsTheStoredRegion) {
  Orivane o = second();
  o.reset_captured_area_memory();
  EXPECT_FALSE(state.orivane.screen_identifier().text);
  EXPECT_FALSE(state.orivane.screen_size());
  EXPECT_EQ(state.orivane.selected_frame(), types::Rect{});
  // With the identifier gone, a new controller starts on the main display 3 instead of 9.
  EXPECT_EQ(second().monitor_id(), MonitorId{3});
}

TEST_F(OrivaneTest, CreationFallsBackToTheMainDisplay) {
  displays->set_displays({fake_display(3, 1920, 1080), fake_display(9, 2560, 1440)}, 3);
  struct Case {
    const char* stored;
    std::uint32_t chosen;
    const char* log;  // exact line, or nullptr
  };
  // The stored text must be a whole unsigned 32-bit number: a leading plus is accepted, while a
  // minus, a lone plus, a leading space or 4294967296, one past the maximum, count as invalid. 42
  // is a valid number without a display and gets a log line of its own.
  const Case cases[] = {
      {"9", 9, nullptr},
      {"+9", 9, nullptr},
      {"42", 3, "could not found last selected monitor, falling back to the main one"},
      {"abc", 3, "found invalid ID for the last selected monitor (abc), falling back to the main one"},
      {"-9", 3, "found invalid ID for the last selected monitor (-9), falling back to the main one"},
      {"+", 3, "found invalid ID for the last selected monitor (+), falling back to the main one"},
      {"4294967296", 3, "found invalid ID for the last selected monitor (4294967296), falling back to the main one"},
      {" 9", 3, "found invalid ID for the last selected monitor ( 9), falling back to the main one"},
  };
  for (const auto& c : cases) {
    state.orivane.set_screen_identifier({c.stored});
    ScopedCapture capture;
    auto o = Orivane::make(state, displays);
    ASSERT_TRUE(o) << c.stored;
    EXPECT_EQ(o->monitor_id(), MonitorId{c.chosen}) << c.stored;
    if (c.log) {
      EXPECT_EQ(capture.count(c.log), 1u) << c.stored;
    }
  }
}

TEST_F(OrivaneTest, CreationFailsOnlyWhenTheMainDisplayFails) {
  auto none = Orivane::make(state, displays);  // no display at all
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "monitor not found");

  displays->set_displays({fake_display(3, 1920, 1080)}, 3);
  displays->set_connection_error(pcg::kCannotComplete);
  // The stored id names an existing display, so the first lookup fails on the connection and is
  // logged. The main display then fails the same way, and that error is what make returns.
  state.orivane.set_screen_identifier({"3"});
  ScopedCapture capture;
  auto failed = Orivane::make(state, displays);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().source().is_not_found());
  EXPECT_TRUE(logged_with_prefix(capture, "failed to get last selected monitor: "));

  // Asking for a given id has no fallback to the main display, so a failed lookup reaches the
  // caller directly.
  auto by_id = Orivane::from_monitor_id(state, MonitorId{3}, displays);
  ASSERT_FALSE(by_id);
  displays->set_connection_error(std::nullopt);
  auto unknown = Orivane::from_monitor_id(state, MonitorId{8}, displays);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "monitor not found");
}

TEST_F(OrivaneTest, UpdateMonitorIdOfAnUnknownDisplayChangesNothing) {
  displays->set_displays({fake_display(3, 1920, 1080)}, 3);
  Orivane o = *Orivane::from_monitor_id(state, MonitorId{3}, displays);
  // Registered before the failed update, so that a notice sent in spite of the unknown display
  // would show up here.
  auto observer = o.register_monitor_observer();
  ScopedCapture capture;
  auto result = o.update_monitor_id(MonitorId{42});
  EXPECT_EQ(capture.count("Updated orivane monitor to 42"), 1u);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "monitor not found");
  EXPECT_EQ(o.monitor_id(), MonitorId{3});
  EXPECT_FALSE(observer.try_recv());
}

// The result tells whether the display's mode differs from the one the controller holds. A change
// also advances needs_refresh_id by one and notifies observers.
TEST_F(OrivaneTest, RevalidationNoticesAModeChange) {
  displays->set_displays({fake_display(3, 1920, 1080)}, 3);
  Orivane o = *Orivane::make(state, displays);
  auto observer = o.register_monitor_observer();
  EXPECT_EQ(o.revalidate_selection(), false);
  EXPECT_EQ(state.screen.needs_refresh_id(), 0);
  EXPECT_FALSE(observer.try_recv());

  displays->set_displays({fake_display(3, 1920, 1080, 2)}, 3);  // same points, twice the pixels
  EXPECT_EQ(o.revalidate_selection(), true);
  EXPECT_EQ(state.screen.needs_refresh_id(), 1);
  EXPECT_TRUE(observer.try_recv());
  // The call before has already taken over the new mode, so the same display now counts as
  // unchanged.
  EXPECT_EQ(o.revalidate_selection(), false);

  displays->set_displays({fake_display(3, 1440, 900, 2)}, 3);
  EXPECT_EQ(o.revalidate_selection(), true);
  // No client is known, so the selection follows the display to its whole new size.
  EXPECT_EQ(o.selection(), HostRect::make(0, 0, 1440, 900));

  state.screen.set_needs_refresh_id(255);
  displays->set_displays({fake_display(3, 1440, 900)}, 3);
  EXPECT_EQ(o.revalidate_selection(), true);
  EXPECT_EQ(state.screen.needs_refresh_id(), 0);  // wraps

  displays->set_displays({}, 0);
  // A display that has vanished gives an error, which callers must keep apart from the `false` of
  // an unchanged one.
  auto gone = o.revalidate_selection();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "monitor not found");
}

TEST_F(OrivaneTest, RetinaModeWritesTheKeyAndRecomputes) {
  Orivane o = Orivane::from_monitor(state, mock(1, 1440, 900, 2), displays);
  o.update_client_info(client(1024, 768));
  // This client gets the 1440 × 1080 cover rectangle, about 1.98 times its own area, and with
  // retina mode on by default the scale is 2. The setter below recomputes the target at once,
  // without a separate refresh.
  EXPECT_EQ(o.target_size().scale, 2.0f);
  o.set_retina_mode(false);
  EXPECT_FALSE(state.video.use_retina_resolution());
  EXPECT_FALSE(o.retina_mode());
  EXPECT_EQ(o.target_size().scale, 1.0f);
  o.set_retina_mode(true);
  EXPECT_TRUE(state.video.use_retina_resolution());
  EXPECT_EQ(o.target_size().scale, 2.0f);
}

TEST_F(OrivaneTest, PauseAndResume) {
  Orivane o = Orivane::from_monitor(state, mock(1, 1440, 900), displays);
  ScopedCapture capture;
  o.pause();
  EXPECT_TRUE(o.paused());
  o.resume();
  EXPECT_FALSE(o.paused());
  EXPECT_EQ(capture.count("Pausing orivane"), 1u);
  EXPECT_EQ(capture.count("Resuming orivane"), 1u);
}

TEST_F(OrivaneTest, SharedControllerIsOneControllerForEveryCopy) {
  const SharedOrivane shared(Orivane::from_monitor(state, mock(1, 1920, 1080), displays));
  const SharedOrivane copy = shared;
  copy.with([](Orivane& o) { o.update_client_info(client(1024, 768)); });
  // The lambda returns the selection by value, so nothing refers to the controller once the lock
  // is released.
  EXPECT_EQ(shared.with([](Orivane& o) { return o.selection(); }), HostRect::make(448, 156, 1024, 768));
}

// Under the X server named by DISPLAY (Xvfb in the test script): the X screen is the main display.
TEST(OrivaneOnX, FindsTheXScreenAsTheMainDisplay) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY unset)";
  auto state = GlobalState::temporary();
  ASSERT_TRUE(state);
  // No display list is passed, so the controller uses its default one, which here has to find the
  // X screen.
  auto o = Orivane::make(*state);
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(o->monitor_id(), MonitorId::main());
  EXPECT_TRUE(o->monitor().is_main());
  const auto logical = o->monitor().logical_resolution();
  EXPECT_GT(logical.width, 0u);
  EXPECT_EQ(o->selection(), HostRect::make(0, 0, static_cast<float>(logical.width), static_cast<float>(logical.height)));
}

}  // namespace
