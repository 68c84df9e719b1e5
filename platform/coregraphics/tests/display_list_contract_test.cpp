// The recording display list against the XRandR list it stands for, on the dummy-driver Xorg of
// the test services: the recording list starts as a copy of what XRandR reports, both get the
// same transactions, and both must answer them alike (what is refused, and the display's mode,
// bounds and pixels after a mode change and after the change back).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/dummy_xorg.h"
#include "platform/coregraphics/xrandr_display_list.h"

namespace platform::coregraphics {
namespace {

// What `real` reports, as the recording list's displays.
std::shared_ptr<RecordingDisplayList> copyOf(DisplayList& real) {
  std::vector<FakeDisplay> displays;
  for (const Screen& screen : real.screens()) {
    // The queries below need a display id, so a screen without one is left out of the copy.
    if (!screen.id) continue;
    const DisplayId id = *screen.id;
    // The values are matched to FakeDisplay by position, so swapping neighbours such as the pixel
    // width and height could go unnoticed by the compiler.
    displays.push_back({screen, id, real.current_mode(id), real.all_modes(id), real.pixels_wide(id), real.pixels_high(id),
                        real.screen_size_mm(id), real.bounds(id), real.rotation(id), real.vendor_number(id),
                        real.model_number(id), real.serial_number(id), real.edid(id), real.product_name(id)});
  }
  return std::make_shared<RecordingDisplayList>(std::move(displays), real.main_display_id());
}


// Runs each test once per list. The XRandR list is opened in both runs, as the list under test or
// as the source of the recording copy. The mode found at the start is kept in first_, for the
// tests to compare with and for TearDown to restore.
class DisplayListContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (dummyXorgName() == nullptr) GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
    real_ = std::make_shared<XrandrDisplayList>(dummyXorgName());
    // Main display id 0 means there is no display to test on; the assertion ends SetUp here and
    // the test body does not run.
    ASSERT_NE(real_->main_display_id(), 0u);
    list_ = GetParam() == "XRandR" ? std::shared_ptr<DisplayList>(real_) : copyOf(*real_);
    main_ = list_->main_display_id();
    first_ = list_->current_mode(main_);
    ASSERT_TRUE(first_);
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skip or a failed assertion in SetUp as well, and after the
    // skip real_ is still null. The restore matters when an assertion ends a test between the mode
    // change and the change back: the X server would keep the changed mode for the next test.
    if (real_) restoreFirstMode(*real_, main_, first_);
  }

  std::shared_ptr<XrandrDisplayList> real_;
  std::shared_ptr<DisplayList> list_;
  DisplayId main_ = 0;
  std::optional<ModeInfo> first_;
};

// The steps use the list's own main display and its current mode, so that the missing transaction
// is what gets them refused. Rotation 0, for one, is accepted inside a transaction in the next
// test.
TEST_P(DisplayListContract, EveryStepOutsideATransactionIsRefused) {
  EXPECT_EQ(list_->configure_display_origin(main_, 10, 0), kIllegalArgument);
  EXPECT_EQ(list_->configure_display_mirror_of_display(main_, 0), kIllegalArgument);
  EXPECT_EQ(list_->configure_display_with_mode(main_, *first_), kIllegalArgument);
  EXPECT_EQ(list_->configure_display_rotation(main_, 0), kIllegalArgument);
  EXPECT_EQ(list_->cancel_configuration(), kIllegalArgument);
  EXPECT_EQ(list_->complete_configuration(), kIllegalArgument);
  // A cancel and a completion each end the transaction.
  ASSERT_EQ(list_->begin_configuration(), kSuccess);
  ASSERT_EQ(list_->cancel_configuration(), kSuccess);
  EXPECT_EQ(list_->complete_configuration(), kIllegalArgument);
  ASSERT_EQ(list_->begin_configuration(), kSuccess);
  // A transaction with no steps in it still completes with success, and the second completion then
  // finds none open.
  ASSERT_EQ(list_->complete_configuration(), kSuccess);
  EXPECT_EQ(list_->complete_configuration(), kIllegalArgument);
}

TEST_P(DisplayListContract, WhatNoDisplayCanTakeIsRefused) {
  ASSERT_EQ(list_->begin_configuration(), kSuccess);
  const DisplayId unknown = 0x7EADBEEF;
  EXPECT_EQ(list_->configure_display_origin(unknown, 0, 0), kIllegalArgument) << "a display it does not have";
  EXPECT_EQ(list_->configure_display_mirror_of_display(main_, main_), kIllegalArgument) << "a mirror of itself";
  EXPECT_EQ(list_->configure_display_mirror_of_display(main_, unknown), kIllegalArgument) << "a mirror of nothing";
  EXPECT_EQ(list_->configure_display_rotation(main_, 45), kIllegalArgument) << "no right angle";
  // The four refusals above must not end the transaction: a valid step and the cancel still
  // succeed after them.
  EXPECT_EQ(list_->configure_display_rotation(main_, 0), kSuccess);
  EXPECT_EQ(list_->cancel_configuration(), kSuccess);
  EXPECT_EQ(list_->current_mode(main_), first_);
}

TEST_P(DisplayListContract, AModeChangeGivesTheDisplayTheModesSize) {
  const auto modes = list_->all_modes(main_);
  ASSERT_TRUE(modes);
  std::optional<ModeInfo> other;
  for (const ModeInfo& mode : *modes) {
    // Picks the first mode that is narrower and also differs in height, so a width or height left
    // over from the old mode shows up in the checks below. From 1280 x 800, a mode of 1024 x 800
    // would be passed over and 1024 x 768 taken.
    if (!other && mode.pixel_width < first_->pixel_width && mode.pixel_height != first_->pixel_height) other = mode;
  }
  ASSERT_TRUE(other) << "a smaller mode of another shape";
  ASSERT_EQ(list_->begin_configuration(), kSuccess);
  ASSERT_EQ(list_->configure_display_with_mode(main_, *other), kSuccess);
  ASSERT_EQ(list_->complete_configuration(), kSuccess);
  EXPECT_EQ(list_->current_mode(main_), other);
  // The expected rectangle starts at 0, 0, so the test needs a main display that lies at the
  // origin before and after the change.
  EXPECT_EQ(list_->bounds(main_), (Rect{0, 0, double(other->pixel_width), double(other->pixel_height)}));
  EXPECT_EQ(list_->pixels_wide(main_), other->pixel_width);
  EXPECT_EQ(list_->pixels_high(main_), other->pixel_height);
  // And back, through the same list: the screen grows again for the larger mode.
  ASSERT_EQ(list_->begin_configuration(), kSuccess);
  ASSERT_EQ(list_->configure_display_with_mode(main_, *first_), kSuccess);
  ASSERT_EQ(list_->complete_configuration(), kSuccess);
  EXPECT_EQ(list_->current_mode(main_), first_);
  EXPECT_EQ(list_->bounds(main_), (Rect{0, 0, double(first_->pixel_width), double(first_->pixel_height)}));
  EXPECT_EQ(list_->pixels_wide(main_), first_->pixel_width);
}

// Each value doubles as the test's name suffix, where GoogleTest takes only letters, digits and
// underscores. SetUp compares it with "XRandR" exactly, and any other value selects the recording
// copy.
INSTANTIATE_TEST_SUITE_P(XRandRAndRecording, DisplayListContract, ::testing::Values("XRandR", "Recording"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

}  // namespace
}  // namespace platform::coregraphics
