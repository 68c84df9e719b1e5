/*
 * Pins down the arithmetic of a mirrored region with worked rectangles on two fake screens of
 * unequal height, so that a wrong flip of y or a forgotten screen origin shows up as a wrong
 * number. The fixture puts a fake display list in place before a screen is read, then hands the
 * tests the screens derived from it. Tests take a selection from a factory or assemble one through
 * its setters, and compare the frames it computes. The global flips use the main screen's height,
 * so the list has to stay installed while a test computes.
 */
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"

#include <gtest/gtest.h>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace app::screen_manager_ui {
namespace {

using platform::coregraphics::fake_screen_display;
using platform::coregraphics::FakeDisplay;
using platform::coregraphics::RecordingDisplayList;

// A 1440 x 900 main screen and a 1920 x 1080 one to its right, tops aligned.
class ScreenSelectionTest : public ::testing::Test {
 protected:
  // The list goes in before NSScreens() is called, since the screens are read from whatever list
  // is installed. Its rectangles are top-left based, while the resulting NSScreen frames are
  // bottom-left based.
  void SetUp() override {
    list_ = std::make_shared<RecordingDisplayList>(
        std::vector{fake_screen_display(1, {0, 0, 1440, 900}), fake_screen_display(2, {1440, 0, 1920, 1080})}, 1);
    platform::coregraphics::install_screen_display_list(list_);
    screens_ = platform::coregraphics::NSScreens();
  }
  // The installed list is shared by the whole process, so the fake is taken out before another
  // test runs.
  void TearDown() override { platform::coregraphics::install_screen_display_list(nullptr); }

  const NSScreen& mainScreen() const { return screens_[0]; }
  const NSScreen& rightScreen() const { return screens_[1]; }
  // Uses the setters, not a factory, so a test can start from frames that hang off the screen or
  // exceed it.
  QXScreenSelection::Ptr selection(CGRect frame, CGSize client, const NSScreen& screen) const {
    auto s = std::make_shared<QXScreenSelection>();
    s->setScreen(screen);
    s->setClientSize(client);
    s->setFrame(frame);
    return s;
  }

  std::shared_ptr<RecordingDisplayList> list_;
  std::vector<NSScreen> screens_;
};

// Full screen wins when the client's area times 1.75 exceeds the screen's. For 800 x 600 that is
// 840,000 against 1,296,000, so it stays at 100 %, centred at (1440 - 800) / 2 = 320 and (900 -
// 600) / 2 = 150. Full screen keeps the client's proportions and covers the screen: 2000 x 500
// grows to 3600 x 900, reaching 1080 past the left and right edges.
TEST_F(ScreenSelectionTest, DefaultSelectionPicksFullScreenOrHundredPercentByArea) {
  struct Case {
    CGSize client;
    CGRect frame;
    CGRect stream;
  } cases[] = {
      // 1024 * 768 * 1.75 > 1440 * 900
      {{1024, 768}, {{0, -90}, {1440, 1080}}, {{0, -90}, {1440, 1080}}},
      {{800, 600}, {{320, 150}, {800, 600}}, {{320, 150}, {800, 600}}},
      // Equal aspect: the rounded screen exactly.
      {{1440, 900}, {{0, 0}, {1440, 900}}, {{0, 0}, {1440, 900}}},
      // Wider than the screen: bars above and below the screen in the frame.
      {{2000, 500}, {{-1080, 0}, {3600, 900}}, {{-1080, 0}, {3600, 900}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.client.width << " x " << c.client.height);
    const auto s = QXScreenSelection::defaultSelectionForClientSize(c.client, mainScreen());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frame(), c.frame);
    // These frames are centred vertically, so the flip lands on the same y, as in 900 + 90 - 1080
    // = -90. The off-centre flip is checked in CachesFollowTheirSetters.
    EXPECT_EQ(s->displayStreamFrame(), c.stream);
    EXPECT_EQ(s->clientSize(), c.client);
  }
}

// One side below 10 is enough for a refusal, a fraction such as 9.5 included, and each refusal
// writes its own line.
TEST_F(ScreenSelectionTest, DefaultSelectionRefusesTinyClientsAndUsesTheMainScreen) {
  framework::foundation::testing::LogRecorder log;
    app::screen_manager_ui::ScopedScreenLogSink logSink(log.sink());
  EXPECT_FALSE(QXScreenSelection::defaultSelectionForClientSize({9, 768}, mainScreen()));
  EXPECT_FALSE(QXScreenSelection::defaultSelectionForClientSize({1024, 9.5}, mainScreen()));
  EXPECT_EQ(log.count("clientSize is invalid"), 2u);
  const auto s = QXScreenSelection::defaultSelection();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->screen(), mainScreen());
  // The same frame as for a 1024 x 768 client on the main screen.
  EXPECT_EQ(s->frame(), (CGRect{{0, -90}, {1440, 1080}}));
}

TEST_F(ScreenSelectionTest, EventFrameIsGlobalTopLeftOnEveryScreen) {
  // 800 x 600 at 100 % on the right screen: frame (560, 240); its top-left y is 1080 - 840 = 240,
  // and the right screen's bottom-left origin is (1440, 900 - 1080 = -180).
  const auto s = QXScreenSelection::zoom100SelectionForClientSize({800, 600}, rightScreen());
  EXPECT_EQ(rightScreen().frame, (platform::coregraphics::Rect{1440, -180, 1920, 1080}));
  EXPECT_EQ(s->frame(), (CGRect{{560, 240}, {800, 600}}));
  EXPECT_EQ(s->displayStreamFrame(), (CGRect{{560, 240}, {800, 600}}));
  // x is 1440 + 560. y goes through global bottom-left coordinates: -180 + 240 = 60, then 900 - 60
  // - 600 = 240. The flip uses the main screen's 900, not this screen's 1080.
  EXPECT_EQ(s->displayEventFrame(), (CGRect{{2000, 240}, {800, 600}}));
  EXPECT_EQ(s->displayEventBounds(), (CGRect{{1440, 0}, {1920, 1080}}));
  EXPECT_EQ(QXFlipPointOnPrimaryScreen({10, 100}), (CGPoint{10, 800}));
  EXPECT_EQ(QXFlipRectOnPrimaryScreen({{1440, -180}, {1920, 1080}}), (CGRect{{1440, 0}, {1920, 1080}}));
}

// Where frame and tablet differ in proportions, the normalised range spans the bars too, so points
// in a bar fall outside the event frame. For the letterboxed bar, half the height grows by 768 /
// 640 from 450 to 540, and 450 - 540 = -90.
TEST_F(ScreenSelectionTest, NormalisedPointsMapIntoTheEventFrameWithBarCorrection) {
  struct Case {
    const char* name;
    CGRect frame;
    CGSize client;
    CGPoint normalized;
    CGPoint expected;
  } cases[] = {
      {"centre", {{0, -90}, {1440, 1080}}, {1024, 768}, {0, 0}, {720, 450}},
      {"top-left, same proportions", {{0, -90}, {1440, 1080}}, {1024, 768}, {-1, 1}, {0, -90}},
      {"bottom-right, same proportions", {{0, -90}, {1440, 1080}}, {1024, 768}, {1, -1}, {1440, 990}},
      // A 16:10 frame on a 4:3 tablet: bars above and below, so content ends at y = 640 / 768.
      {"letterboxed top edge", {{0, 0}, {1440, 900}}, {1024, 768}, {1, 640.0 / 768.0}, {1440, 0}},
      {"letterboxed bar", {{0, 0}, {1440, 900}}, {1024, 768}, {0, 1}, {720, -90}},
      // A 4:3 frame on a 16:10 tablet: bars left and right.
      {"pillarboxed side", {{0, -90}, {1440, 1080}}, {1600, 1000}, {1, 0}, {720 + 720 * 1.2, 450}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CGPoint p = selection(c.frame, c.client, mainScreen())->displayEventPointFromNormalizedPoint(c.normalized);
    EXPECT_DOUBLE_EQ(p.x, c.expected.x);
    EXPECT_DOUBLE_EQ(p.y, c.expected.y);
  }
  // Local points keep y upwards, so -1 is the frame's lower edge, y = 100. Both shapes are 4:3, so
  // no bar correction enters.
  EXPECT_EQ(selection({{100, 100}, {400, 300}}, {1024, 768}, mainScreen())->localPointFromNormalizedPoint({1, -1}),
            (CGPoint{500, 100}));
}

// Resizing keeps the centre: 1022 x 769 is centred on (611, 484.5), which gives x = 99 and y =
// 100.5, rounded to 101. At least 16 points must stay on the screen at each edge. The oversized
// frame is the exception: cut to 2 * 1440 wide at its own 2:1 shape, it is centred on the screen,
// (1440 - 2880) / 2 = -720.
TEST_F(ScreenSelectionTest, RepairSnapsKeepsOnScreenAndBoundsTheWidth) {
  struct Case {
    const char* name;
    CGRect frame;
    CGRect repaired;
  } cases[] = {
      {"1022 x 769 snaps", {{100, 100}, {1022, 769}}, {{99, 101}, {1024, 768}}},
      {"1020 x 768 does not", {{100, 100}, {1020, 768}}, {{100, 100}, {1020, 768}}},
      {"right edge at 10 ends at 16", {{-490, 100}, {500, 400}}, {{-484, 100}, {500, 400}}},
      {"start at width - 5 moves to width - 16", {{1435, 100}, {500, 400}}, {{1424, 100}, {500, 400}}},
      {"top edge at 10 ends at 16", {{100, -390}, {500, 400}}, {{100, -384}, {500, 400}}},
      {"start at height - 5", {{100, 895}, {500, 400}}, {{100, 884}, {500, 400}}},
      {"20 wide becomes 32", {{100, 100}, {20, 10}}, {{94, 97}, {32, 16}}},
      {"twice the screen at most", {{0, 0}, {4000, 2000}}, {{-720, -270}, {2880, 1440}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto original = selection(c.frame, {1024, 768}, mainScreen());
    const auto safe = original->safeScreenSelection();
    EXPECT_EQ(safe->frame(), c.repaired);
    EXPECT_EQ(original->frame(), c.frame);
    EXPECT_EQ(safe->screen(), mainScreen());
  }
}

// The scale is 800 / 1024 = 0.78125, so 2048 x 1024 becomes 1600 x 800. Around the old centre
// (500, 400) that starts at (-300, 0).
TEST_F(ScreenSelectionTest, RecentringKeepsTheScaleAndTheCentre) {
  const auto old = selection({{100, 100}, {800, 600}}, {1024, 768}, mainScreen());
  const auto s = QXScreenSelection::screenSelectionCenteredOnScreenSelection(*old, {2048, 1024});
  EXPECT_EQ(s->frame(), (CGRect{{-300, 0}, {1600, 800}}));
  EXPECT_EQ(s->clientSize(), (CGSize{2048, 1024}));
  EXPECT_EQ(s->screen(), mainScreen());
}

TEST_F(ScreenSelectionTest, EqualityInItsOrderAndCopies) {
  const auto a = selection({{10, 10}, {800, 600}}, {800, 600}, mainScreen());
  EXPECT_TRUE(*a == *a->copy());
  EXPECT_EQ(a->copy()->originalScreenFrame(), QXScreenFrame(mainScreen()));
  EXPECT_FALSE(*a == *selection({{10, 10}, {800, 600}}, {800, 601}, mainScreen()));
  EXPECT_FALSE(*a == *selection({{10, 11}, {800, 600}}, {800, 600}, mainScreen()));
  EXPECT_FALSE(*a == *selection({{10, 10}, {800, 600}}, {800, 600}, rightScreen()));
  // The same display with other bounds (it moved) is another selection.
  NSScreen moved = mainScreen();
  // Only the bounds change; the display ID and the frame stay as they were.
  moved.bounds.x = 5;
  EXPECT_FALSE(*a == *selection({{10, 10}, {800, 600}}, {800, 600}, moved));
  EXPECT_NE(a->description().find("screen:{{0, 0}, {1440, 900}} frame:{{10, 10}, {800, 600}} clientSize:{800, 600}>"),
            std::string::npos);
}

TEST_F(ScreenSelectionTest, CachesFollowTheirSetters) {
  const auto s = selection({{320, 150}, {800, 600}}, {800, 600}, mainScreen());
  // This read fills the cache, so the next one proves that setFrame() empties it: 900 - 0 - 600 =
  // 300.
  EXPECT_EQ(s->displayEventFrame(), (CGRect{{320, 150}, {800, 600}}));
  s->setFrame({{0, 0}, {800, 600}});
  EXPECT_EQ(s->displayEventFrame(), (CGRect{{0, 300}, {800, 600}}));
  // Dropping the screen must also reset the remembered original frame and the event bounds.
  s->setScreen(std::nullopt);
  EXPECT_EQ(s->displayEventBounds(), CGRect{});
  EXPECT_EQ(s->originalScreenFrame(), CGRect{});
  // No screen: the stream frame mirrors y around zero.
  EXPECT_EQ(s->displayStreamFrame(), (CGRect{{0, -600}, {800, 600}}));
  EXPECT_EQ(QXScreenSelection::fullscreenRectForClientSize({1024, 768}, std::nullopt), CGRect{});
}

TEST_F(ScreenSelectionTest, NonPositiveClientSidesAreAssertedAndStored) {
  framework::foundation::testing::LogRecorder log;
    app::screen_manager_ui::ScopedScreenLogSink logSink(log.sink());
  QXScreenSelection s;
  s.setClientSize({0, -1});
  EXPECT_EQ(s.clientSize(), (CGSize{0, -1}));
  const auto records = log.lines();
  ASSERT_EQ(records.size(), 2u);
  // The match stops at the colon, so the line number after it is free to change.
  EXPECT_NE(records[0].message.find("Assertion failure: clientSize.width > 0 in -[QXScreenSelection setClientSize:] on line "
                                    "libs/ScreenManagerUI/QXScreenSelection:"),
            std::string::npos);
  EXPECT_NE(records[0].message.find(". clientSize.width  == 0"), std::string::npos);
  EXPECT_NE(records[1].message.find(". clientSize.height == 0"), std::string::npos);
}

}  // namespace
}  // namespace app::screen_manager_ui
