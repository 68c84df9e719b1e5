// The mouse, debug-cursor, sidebar-button and region units on the recording poster.
#include <cmath>

#include "app/libs/Event/OrivaneRendering/qx_cursor_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_selection_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_sidebar_button_unit.h"
#include "app/libs/Event/OrivaneRendering/tests/pointer_units_fixture.h"
#include "platform/foundation/user_defaults.h"

namespace app::event_rendering {
namespace {

using namespace pointer_test;
using framework::foundation::CGRect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The real mouse unit runs here against the fixture's recording poster, with the screens and the
// pointer position supplied by callbacks. The pointer rests at (700, 400), so a test can tell a
// relative move, which adds to that point, from an absolute one, which does not.
class MouseUnitTest : public PointerUnitFixture {
 protected:
  // The base SetUp comes first, because the unit is built from what the fixture provides, and the
  // selection has to be handed over before a record with normalized coordinates can be mapped.
  void SetUp() override {
    PointerUnitFixture::SetUp();
    unit = std::make_unique<QXMouseUnit>(posting(), sink());
    unit->setScreenSelection(selection);
    unit->setScreens({[] { return cg::NSScreens(); }, [] { return cg::NSScreens().at(0); },
                      [this] { return pointer; }});
  }
  std::unique_ptr<QXMouseUnit> unit;
  std::pair<double, double> pointer{700, 400};
};

// Left and right types carry their button in the type itself (0 and 1), whatever the button byte
// says. The other-button types read byte 25: type 14 with a 0 there comes out as button 2, while
// types 15 and 16 pass the 4 through.
TEST_F(MouseUnitTest, EachTypeBecomesItsEventAndButton) {
  using K = cg::MouseEventKind;
  struct Case {
    std::uint8_t type;
    std::uint8_t buttonByte;
    K kind;
    cg::MouseButtonNumber button;
  } cases[] = {
      {10, 0, K::MouseMoved, 0},        {11, 0, K::LeftMouseDown, 0},     {12, 0, K::LeftMouseDragged, 0},
      {13, 0, K::LeftMouseUp, 0},       {14, 0, K::OtherMouseDown, 2},    {15, 4, K::OtherMouseDragged, 4},
      {16, 4, K::OtherMouseUp, 4},      {17, 0, K::RightMouseDown, 1},    {18, 0, K::RightMouseDragged, 1},
      {19, 0, K::RightMouseUp, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    poster->events.clear();
    unit->renderEvent(Record(c.type).at(30, 40).u8(25, c.buttonByte).data());
    // Only the last event is compared, since a right or other down posts further events ahead of
    // the button event itself.
    const auto events = cgEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, c.kind);
    EXPECT_EQ(events.back().button, c.button);
    EXPECT_EQ(events.back().x, 30);
    EXPECT_EQ(events.back().y, 40);
  }
}

// Both types must give exactly four posts, with the proximity pair and a move ahead of the down.
// An application that tracks tablet proximity thus knows which tool is acting before the button
// arrives. The 2 written to byte 24 is expected back as the click state.
TEST_F(MouseUnitTest, RightAndOtherDownsStartACursorProximityFirst) {
  for (const std::uint8_t type : {17, 14}) {
    poster->events.clear();
    unit->renderEvent(Record(type).at(30, 40).u8(24, 2).data());
    ASSERT_EQ(posted().size(), 4u);
    EXPECT_EQ(posted()[0], "prox in 2");
    EXPECT_EQ(posted()[1], "proxmove 2");
    EXPECT_EQ(field(cgEvents()[1], cgfield::ClickState), 2);
    EXPECT_EQ(posted()[2], "move1");
  }
}

TEST_F(MouseUnitTest, AClickAndItsDragsShareOneNumberAndTheUpAfterADragIsNoClick) {
  // A down, two drags and an up are rendered in sequence through one unit, so its state carries
  // over from record to record. All four share the event number of the down; the click state is 1
  // on the down but 0 on the up, because a drag came between them.
  for (const std::uint8_t type : {11, 12, 12, 13}) unit->renderEvent(Record(type).at(30, 40).data());
  const auto events = cgEvents();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(field(e, cgfield::MouseEventNumber), field(events[0], cgfield::MouseEventNumber));
  EXPECT_EQ(field(events[0], cgfield::ClickState), 1);
  EXPECT_EQ(field(events[3], cgfield::ClickState), 0);
}

// The mode decides how the record's x and y are read. Mode 5 takes (5, 2) as the point itself.
// Mode 4 adds it to the pointer: 700 + 5 = 705 and 400 + 2 = 402. Mode 0 does the same while the
// mouse is relative, and otherwise goes through the selection, as mode 3 does.
TEST_F(MouseUnitTest, MappingModes) {
  // The expected point is asked of the selection itself, so the normalized cases hold for whatever
  // frame the fixture gives it.
  const auto normalized = selection->displayEventPointFromNormalizedPoint({0.5, -1});
  struct Case {
    std::uint8_t mode;
    bool relativeMouse;
    float x, y;
    CGPoint expected;
  } cases[] = {
      {5, false, 5, 2, {5, 2}},
      {4, false, 5, 2, {705, 402}},
      {0, true, 5, 2, {705, 402}},
      {0, false, 0.5f, -3, normalized},  // y clamped to -1
      {3, false, 0.5f, -1, normalized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    poster->events.clear();
    // The flag is set in every case because the unit outlives the loop pass; left at true, it
    // would turn the following mode 0 case into a relative move.
    unit->setMouseIsRelative(c.relativeMouse);
    unit->renderEvent(Record(10).at(c.x, c.y, c.mode).data());
    ASSERT_EQ(cgEvents().size(), 1u);
    EXPECT_NEAR(cgEvents()[0].x, c.expected.x, 1e-9);
    EXPECT_NEAR(cgEvents()[0].y, c.expected.y, 1e-9);
  }
}

// The raw sum would be (5700, -4600). Each axis is limited on its own, which leaves the right edge
// at 1440 and the top at 0.
TEST_F(MouseUnitTest, ARelativeMoveStaysOnTheScreens) {
  unit->renderEvent(Record(10).at(5000, -5000, 4).data());
  ASSERT_EQ(cgEvents().size(), 1u);
  EXPECT_EQ(cgEvents()[0].x, 1440);
  EXPECT_EQ(cgEvents()[0].y, 0);
}

TEST_F(MouseUnitTest, AScrollPostsBothWheelsVerticalFirst) {
  // The 16-bit value at offset 24 is the horizontal wheel and the one at 26 the vertical. The post
  // lists them the other way round, so 3 and -5 come out as "-5 3".
  unit->renderEvent(Record(20).i16(24, 3).i16(26, -5).data());
  EXPECT_THAT(posted(), ElementsAre("scroll -5 3"));
}

// Both records are dropped before anything reaches the poster: one for its type, the other for an
// infinite x. The log texts are matched letter for letter, so a change of wording in the unit has
// to be repeated here.
TEST_F(MouseUnitTest, UnknownTypesAndNonFinitePointsPostNothing) {
  unit->renderEvent(Record(21).at(1, 1).data());
  unit->renderEvent(Record(11).at(INFINITY, 1).data());
  EXPECT_THAT(posted(), IsEmpty());
  EXPECT_THAT(lines, ::testing::IsSupersetOf({std::string("Unknwown eventType: 21"),
                                              std::string("Failed to render: [#7 QXEventPanBeginType]")}));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("location is not finite")));
}

// Both callbacks write to one list, which lets a test check the order between status changes and
// rendered points.
class RecordingCursorDelegate final : public QXCursorUnitDelegate {
 public:
  void cursorUnitStatusChanged(bool active) override { heard.push_back(active ? "on" : "off"); }
  void cursorUnitRenderingEventAtPoint(CGPoint point, std::uint8_t type) override {
    heard.push_back(fmt::format("{} at {} {}", type, point.x, point.y));
  }
  std::vector<std::string> heard;
};

// The cursor is disabled before the delegate exists, yet "off" is heard: setting a delegate
// reports the current status at once. Enabling it then gives "on", and the normalized point (0, 0)
// lands at the centre of the selection.
TEST_F(PointerUnitFixture, TheDebugCursorReportsStatusAndWherePenRecordsLand) {
  QXCursorUnit unit([this] { return selection; });
  unit.setDisabled(true);
  auto delegate = std::make_shared<RecordingCursorDelegate>();
  unit.setDelegate(delegate);
  unit.setDisabled(false);
  unit.renderEvent(Record(2).at(0, 0, 0).data());
  const auto centre = selection->displayEventPointFromNormalizedPoint({0, 0});
  EXPECT_THAT(delegate->heard, ElementsAre("off", "on", fmt::format("2 at {} {}", centre.x, centre.y)));
}

// A sidebar press runs from the unit through the stored shortcut and the key combination unit to
// the key object, which posts to a poster of its own. Preferences live in memory, so each test
// starts without shortcuts.
class SidebarButtonTest : public PointerUnitFixture {
 protected:
  void SetUp() override {
    PointerUnitFixture::SetUp();
    preferences = std::make_shared<preferences::QXPreferencesService>(
        preferences::QXUserDefaultsServiceDependencies{std::make_shared<platform::foundation::InMemoryUserDefaults>(),
                                                       queue, sink()});
    unit.setPreferencesService(preferences);
    // The combination unit holds a plain pointer to key. As key is declared before unit, it is
    // destroyed after it and stays valid for as long as unit can use it.
    unit.setKeyComboRenderUnit(std::make_shared<QXKeyComboUnit>(&key));
  }
  // Each change once: with no keyboard to show them, the key object repeats its posts.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    // Posts of another kind than HID events are skipped. Flag changes are written in hexadecimal,
    // key posts with their Mac key code in decimal.
    for (const auto& e : recorded->events())
      if (const auto* h = std::get_if<cg::PostedHIDEvent>(&e))
        push_changed(out, h->type == cg::HIDEventType::FlagsChanged ? fmt::format("flags {:x}", h->flags)
                                                                  : fmt::format("{} {}", h->type == cg::HIDEventType::KeyUp ? "up" : "down", h->mac_key_code));
    return out;
  }
  static void push_changed(std::vector<std::string>& out, std::string line) {
    // Only a repeat directly after its equal is dropped; the same line after a different one is
    // kept, so a second press would still show.
    if (out.empty() || out.back() != line) out.push_back(std::move(line));
  }
  std::shared_ptr<cg::RecordingEventPoster> recorded = std::make_shared<cg::RecordingEventPoster>();
  QXMacEventKey key{recorded, nullptr, posting().stepper, nullptr};
  std::shared_ptr<preferences::QXPreferencesService> preferences;
  QXSidebarButtonUnit unit{sink()};
};

// The button number in byte 8 selects the preference: 2 reads "serverButton2Shortcut". The
// modifier goes down before the key and is released after it, so the key is seen with command held
// throughout.
TEST_F(SidebarButtonTest, APressWithAShortcutPostsItsCombination) {
  preferences->setObject(preferences::QXKeyboardShortcut({preferences::kQXCommandKeyMask, 6}).plist(), "serverButton2Shortcut");
  unit.renderEvent(Record(42).u8(8, 2).data());
  EXPECT_THAT(keys(), ElementsAre("flags 100000", "down 6", "up 6", "flags 0"));
}

TEST_F(SidebarButtonTest, APressWithoutAShortcutIsLoggedAndPostsNothing) {
  unit.renderEvent(Record(42).u8(8, 3).data());
  EXPECT_THAT(keys(), IsEmpty());
  EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex("userKeyCombo for event:.* is nil")));

  // A flood of such presses writes no line per press.
  const auto before = lines.size();
  // One extra line is allowed, since the rate limiter may admit a single message during the flood.
  for (int i = 0; i < 500; ++i) unit.renderEvent(Record(42).u8(8, 3).data());
  EXPECT_THAT(keys(), IsEmpty());
  EXPECT_LE(lines.size(), before + 1);
}

// The region starts at (100, 50) with size 1000 x 800, so its centre is (600, 450), the point from
// which the expected frames below are worked out. The unit reads and replaces current through
// callbacks, while selection keeps the starting object for comparison.
class SelectionUnitTest : public PointerUnitFixture {
 protected:
  void SetUp() override {
    PointerUnitFixture::SetUp();
    selection->setFrame({{100, 50}, {1000, 800}});
    current = selection;
  }
  QXSelectionUnit unit{{[this] { return current; }, [this](auto next) { current = next; }}, sink()};
  screen_manager_ui::QXScreenSelection::Ptr current;
  CGRect frame() const { return current->frame(); }
};

// The shift is the fraction times the full size: 0.5 * 1000 = 500 to the right, and 0.25 * 800 =
// 200 subtracted from y, giving 50 - 200 = -150.
TEST_F(SelectionUnitTest, ADidMoveShiftsByTheFractionOfTheFrame) {
  unit.renderEvent(Record(29).at(0.5f, 0.25f, 0).data());
  EXPECT_EQ(frame(), (CGRect{{600, -150}, {1000, 800}}));
  EXPECT_NE(current, selection) << "a copy is made current";
}

// Scale 2 halves the width to 500. The height follows the client's 1000:500 aspect and becomes
// 250, not the region's own 400. Centred on (600, 450), the origin is (350, 325).
TEST_F(SelectionUnitTest, APinchScalesAboutTheAnchorWithTheClientsAspect) {
  current->setClientSize({1000, 500});
  unit.renderEvent(Record(31).at(0, 0, 0).data());
  unit.renderEvent(Record(33).at(0, 0, 0).f32(24, 2).data());
  EXPECT_EQ(frame(), (CGRect{{350, 325}, {500, 250}}));
}

// Without a client size the region keeps its own aspect, so scale 2 gives 500 x 400 at (350, 250)
// before the shift of 125 is added.
TEST_F(SelectionUnitTest, AFingerMovementDuringAPinchMovesTheRegionByItOverTheScale) {
  unit.renderEvent(Record(31).at(0, 0, 0).data());
  unit.renderEvent(Record(33).at(0.5f, 0, 0).f32(24, 2).data());
  // Anchor (600, 450); the fingers moved 250 to the right, the region 125.
  EXPECT_EQ(frame(), (CGRect{{475, 250}, {500, 400}}));
}

TEST_F(SelectionUnitTest, AFloodOfZoomRecordsChangesTheRegionEachTimeAndNamesAFew) {
  lines.clear();
  for (int i = 0; i < 200; ++i) {
    const CGRect before = frame();
    // Zooming out and back in alternate, so the frame keeps changing without growing beyond bounds
    // over 200 records.
    unit.renderEvent(Record(i % 2 == 0 ? 39 : 40).at(0, 0, 0).data());
    EXPECT_NE(frame(), before) << i;
  }
  EXPECT_LE(lines.size(), 1U) << "no line per record";
}

TEST_F(SelectionUnitTest, APinchScaleThatIsNotPositiveIsDropped) {
  for (const float scale : {0.0f, -1.0f, NAN, INFINITY}) {
    sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));  // the line is rate-limited
    lines.clear();
    unit.renderEvent(Record(31).at(0, 0, 0).data());
    unit.renderEvent(Record(33).at(0, 0, 0).f32(24, scale).data());
    // Comparing the pointers shows that no copy was made current: the begin record alone changes
    // nothing, and the bad scale is refused before the region is touched.
    EXPECT_EQ(current, selection) << scale;
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("pinch scale must be a positive number")));
  }
  // The tablet picks the scale of every record: a flood of them costs no line each.
  lines.clear();
  // The clock is not advanced here, so the line admitted in the last pass above still uses up the
  // limit.
  for (int i = 0; i < 100; ++i) unit.renderEvent(Record(33).at(0, 0, 0).f32(24, 0.0f).data());
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("pinch scale must be a positive number"))));
  EXPECT_EQ(current, selection);
}

// Type 39 divides the size by 0.66, giving about 1515.15, and type 40 undoes it. The centre may
// drift by up to 1 because origins are rounded to whole points.
TEST_F(SelectionUnitTest, MoveAndZoomReturnsToItsWidthAboutTheSameCentre) {
  unit.renderEvent(Record(39).data());
  EXPECT_NEAR(frame().size.width, 1000 / 0.66, 1e-9);
  unit.renderEvent(Record(40).data());
  EXPECT_NEAR(frame().size.width, 1000, 1e-9);
  EXPECT_NEAR(frame().origin.x + frame().size.width / 2, 600, 1);
  EXPECT_NEAR(frame().origin.y + frame().size.height / 2, 450, 1);
}

TEST_F(SelectionUnitTest, Zooms) {
  struct Case {
    std::uint8_t type;
    float x, y;
    CGRect expected;
  } cases[] = {
      // 100 % about the local point (850, 650).
      {36, 0.5f, 0.5f, {{350, 250}, {1000, 800}}},
      // Zoom out about the centre: twice the size.
      {38, 0, 0, {{-400, 50 - 400}, {2000, 1600}}},
      {41, 0, 0, {{600 - 1000 / 0.66 / 2, std::ceil(450 - 800 / 0.66 / 2)}, {1000 / 0.66, 800 / 0.66}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Every case starts from the original region; otherwise the zooms would multiply.
    current = selection;
    unit.renderEvent(Record(c.type).at(c.x, c.y, 0).data());
    // The origin is rounded up: for type 41, x is 600 - 757.58 = -157.58 and becomes -157. The
    // table already rounds its y where that is needed.
    EXPECT_NEAR(frame().origin.x, std::ceil(c.expected.origin.x), 1e-9);
    EXPECT_NEAR(frame().origin.y, c.expected.origin.y, 1e-9);
    EXPECT_NEAR(frame().size.width, c.expected.size.width, 1e-9);
    EXPECT_NEAR(frame().size.height, c.expected.size.height, 1e-9);
  }
}

// 0.49999999999999994 is the largest double below one half. Adding 0.5 and taking the floor would
// give 1 for it, and -2 for -2.5, so this table rules out that shortcut.
TEST(RoundHalfAwayFromZero, Table) {
  for (const auto& [in, out] : std::vector<std::pair<double, double>>{
           {0.5, 1}, {-0.5, -1}, {1.49999, 1}, {-2.5, -3}, {0.49999999999999994, 0}, {0, 0}})
    EXPECT_EQ(QXRoundHalfAwayFromZero(in), out) << in;
}

}  // namespace
}  // namespace app::event_rendering
