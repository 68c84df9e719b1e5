/*
 * Checks XrandrDisplayList against a live X server and against an unreachable one, and
 * RecordingDisplayList purely in memory. In the live tests the fixture's own connection supplies
 * reference values and plants output properties, and list_ must then report the same state through
 * its public calls. Configuration changes follow one order throughout: begin, configure, then
 * complete; a configure call outside that bracket is refused.
 */
#include "platform/coregraphics/xrandr_display_list.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and other short macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

#include "platform/coregraphics/recording_display_list.h"

namespace platform::coregraphics {
namespace {

// Tests against the X server named by DISPLAY (the test script starts Xvfb); skipped without one.
class XrandrDisplayListTest : public ::testing::Test {
 protected:
  // list_ is a member and so is constructed before this runs, even when no server can be reached
  // and the test is skipped.
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    dpy_ = name && *name ? XOpenDisplay(nullptr) : nullptr;
    if (!dpy_) GTEST_SKIP() << "no X display reachable";
  }
  void TearDown() override {
    // Also runs after a skipped SetUp, when dpy_ is null.
    if (dpy_) XCloseDisplay(dpy_);
  }
  ::Display* dpy_ = nullptr;
  XrandrDisplayList list_;
};

TEST_F(XrandrDisplayListTest, ListsTheActiveOutputsWithModeAndSize) {
  EXPECT_FALSE(list_.connection_error());
  const auto screens = list_.screens();
  ASSERT_FALSE(screens.empty());
  const DisplayId main = list_.main_display_id();
  EXPECT_NE(main, 0u);
  ASSERT_TRUE(screens.front().id);
  // The main display comes first in the list.
  EXPECT_EQ(*screens.front().id, main);
  EXPECT_FALSE(screens.front().localized_name.empty());

  const int screen = DefaultScreen(dpy_);
  const auto mode = list_.current_mode(main);
  ASSERT_TRUE(mode);
  // Comparing one output's mode with the whole X screen holds as long as that output covers the
  // screen, as the bounds check below also expects.
  EXPECT_EQ(mode->pixel_width, static_cast<std::size_t>(DisplayWidth(dpy_, screen)));
  EXPECT_EQ(mode->pixel_height, static_cast<std::size_t>(DisplayHeight(dpy_, screen)));
  EXPECT_EQ(mode->width, mode->pixel_width);  // points are pixels on X
  EXPECT_TRUE(mode->io_flags & kModeValid);
  EXPECT_EQ(list_.pixels_wide(main), mode->pixel_width);
  EXPECT_EQ(list_.pixels_high(main), mode->pixel_height);
  EXPECT_EQ(list_.bounds(main), (Rect{0, 0, double(mode->pixel_width), double(mode->pixel_height)}));
  EXPECT_EQ(list_.rotation(main), 0.0);
  const auto modes = list_.all_modes(main);
  ASSERT_TRUE(modes);
  EXPECT_FALSE(modes->empty());
  const auto mm = list_.screen_size_mm(main);
  // A server may report no physical size, so zero is accepted.
  EXPECT_GE(mm.first, 0.0);
  EXPECT_GE(mm.second, 0.0);
}

TEST_F(XrandrDisplayListTest, UnknownIdsAnswerAsNoDisplay) {
  const DisplayId unknown = 0x7FFFFFF0u;
  EXPECT_FALSE(list_.current_mode(unknown));
  EXPECT_FALSE(list_.all_modes(unknown));
  EXPECT_FALSE(list_.edid(unknown));
  EXPECT_EQ(list_.bounds(unknown), Rect{});
  EXPECT_EQ(list_.pixels_wide(unknown), 0u);
  EXPECT_EQ(list_.vendor_number(unknown), 0u);
  EXPECT_EQ(list_.begin_configuration(), kSuccess);
  // The refused call stages nothing and does not end the transaction, so completing it still
  // succeeds.
  EXPECT_EQ(list_.configure_display_origin(unknown, 0, 0), kIllegalArgument);
  EXPECT_EQ(list_.complete_configuration(), kSuccess);  // nothing staged
}

TEST_F(XrandrDisplayListTest, ReadsTheEdidOutputProperty) {
  const DisplayId main = list_.main_display_id();
  ASSERT_NE(main, 0u);
  // A base block with the name "Probe 24" and vendor word 0x04A3, product 0x1234, serial 7.
  std::vector<std::uint8_t> e(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), e.begin());
  // The vendor word is stored high byte first (04 A3 reads as 0x04A3), while the product is low
  // byte first (34 12 reads as 0x1234), and so is the serial number. Bytes 18 and 19 give the EDID
  // version, 1.4.
  e[8] = 0x04, e[9] = 0xA3, e[10] = 0x34, e[11] = 0x12, e[12] = 7, e[18] = 1, e[19] = 4;
  // The first 18-byte descriptor starts at 54. Tag 0xFC in its byte 3 marks a monitor name, whose
  // 13 characters start at its byte 5. The newline ends the name and spaces fill the rest, so
  // neither may appear in product_name.
  e[54 + 3] = 0xFC;
  const std::string name = "Probe 24\n    ";
  std::copy(name.begin(), name.end(), e.begin() + 54 + 5);
  std::uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + e[i]);
  // All 128 bytes must add up to 0 modulo 256. Here the first 127 leave 247, so the last byte
  // becomes 9.
  e[127] = static_cast<std::uint8_t>(0x100 - sum);

  const Atom atom = XInternAtom(dpy_, RR_PROPERTY_RANDR_EDID, False);
  // The display id is passed as the RandR output id, so the two must be the same number.
  XRRChangeOutputProperty(dpy_, main, atom, XA_INTEGER, 8, PropModeReplace, e.data(), static_cast<int>(e.size()));
  // list_ does not share this connection, so the server must have handled the change before the
  // list is asked.
  XSync(dpy_, False);

  EXPECT_EQ(list_.edid(main), e);
  EXPECT_EQ(list_.product_name(main), "Probe 24");
  EXPECT_EQ(list_.vendor_number(main), 0x04A3u);
  EXPECT_EQ(list_.model_number(main), 0x1234u);
  EXPECT_EQ(list_.serial_number(main), 7u);
  EXPECT_EQ(list_.screens().front().localized_name, "Probe 24");

  // Removes the planted EDID so that later tests find the output as it was. The list must notice
  // this too, so it may not keep answering from an earlier read.
  XRRDeleteOutputProperty(dpy_, main, atom);
  XSync(dpy_, False);
  EXPECT_FALSE(list_.edid(main));
  EXPECT_FALSE(list_.product_name(main));
}

TEST_F(XrandrDisplayListTest, MovingToTheCurrentOriginSucceedsAndNegativeOriginsShiftBackToZero) {
  const DisplayId main = list_.main_display_id();
  const Rect before = list_.bounds(main);
  EXPECT_EQ(list_.configure_display_origin(main, 0, 0), kIllegalArgument);  // outside a transaction
  ASSERT_EQ(list_.begin_configuration(), kSuccess);
  // The desktop is shifted so that it starts at 0: a lone display stays where it is.
  EXPECT_EQ(list_.configure_display_origin(main, -10, 0), kSuccess);
  // A second origin for the same display within one transaction is accepted, and completing leaves
  // the bounds unchanged.
  EXPECT_EQ(list_.configure_display_origin(main, static_cast<std::int32_t>(before.x),
                                           static_cast<std::int32_t>(before.y)),
            kSuccess);
  EXPECT_EQ(list_.complete_configuration(), kSuccess);
  EXPECT_EQ(list_.bounds(main), before);
}

TEST(XrandrDisplayListWithoutServer, AnswersAsNoDisplays) {
  // Names under .invalid are reserved never to resolve, so the connection fails on any machine.
  // The constructor still yields a usable object, which answers with empty results and reports the
  // error by status.
  XrandrDisplayList list("unreachable.invalid:99");
  EXPECT_EQ(list.connection_error(), kInvalidConnection);
  EXPECT_TRUE(list.screens().empty());
  EXPECT_EQ(list.main_display_id(), 0u);
  EXPECT_FALSE(list.current_mode(1));
  EXPECT_EQ(list.begin_configuration(), kInvalidConnection);
}

TEST(RecordingDisplayList, StagesAndAppliesOriginChangesOnlyOnCompletion) {
  FakeDisplay d;
  d.id = 5;
  d.screen = {5, "Fake"};
  d.bounds = {0, 0, 100, 100};
  RecordingDisplayList list({d}, 5);
  EXPECT_EQ(list.begin_configuration(), kSuccess);
  EXPECT_EQ(list.configure_display_origin(5, 10, 20), kSuccess);
  // Staging alone must not touch the applied changes; they appear after completion.
  EXPECT_TRUE(list.applied().empty());
  EXPECT_EQ(list.complete_configuration(), kSuccess);
  EXPECT_EQ(list.applied(), (std::vector<OriginChange>{{5, 10, 20}}));
  EXPECT_EQ(list.bounds(5), (Rect{10, 20, 100, 100}));
  // The third status is the one complete_configuration returns, so begin and configure still
  // succeed and just the final step fails.
  list.set_configuration_statuses(kSuccess, kSuccess, kFailure);
  list.begin_configuration();
  list.configure_display_origin(5, 1, 1);
  EXPECT_EQ(list.complete_configuration(), kFailure);
  // The failed transaction adds nothing: the one entry is from the first. The call log below still
  // holds both transactions in full.
  EXPECT_EQ(list.applied().size(), 1u);
  EXPECT_EQ(list.calls(), (std::vector<std::string>{"begin", "configure", "complete", "begin", "configure", "complete"}));
}

}  // namespace
}  // namespace platform::coregraphics
