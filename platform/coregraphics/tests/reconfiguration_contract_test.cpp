// The recording reconfiguration source against XRandR's, on the dummy-driver Xorg of the test
// services: a mode change of the main display reaches every registered callback as one report
// for that display with the set-mode flag and nothing else, a registration given up (also from
// inside its own call) hears no later change, and one made after a change hears nothing of it.
// The XRandR side changes the mode through the display list; the recording side is handed the
// report of that change, the one consumers' tests script.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/recording_reconfiguration_events.h"
#include "platform/coregraphics/tests/dummy_xorg.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/coregraphics/xrandr_reconfiguration_events.h"
#include "platform/testing/recorder.h"

namespace platform::coregraphics {
namespace {

// The reports one callback heard.
class Heard : public contract::Recorder<ReconfigurationReport> {
 public:
  ReconfigurationCallback callback(std::function<void()> also = {}) {
    return [this, also](DisplayId display, std::uint32_t flags) {
      add({display, flags});
      if (also) also();
    };
  }
  bool wait_for(std::size_t count) { return wait_for_count(count); }
  std::vector<ReconfigurationReport> reports() const { return all(); }
};

// A source, and how the main display's mode is changed to a smaller one and back.
struct SourceUnderTest {
  std::shared_ptr<ReconfigurationEvents> events;
  std::function<void(bool smaller)> change_mode;
};

class ReconfigurationContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (dummyXorgName() == nullptr) GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
    list_ = std::make_shared<XrandrDisplayList>(dummyXorgName());
    main_ = list_->main_display_id();
    ASSERT_NE(main_, 0u);
    first_ = list_->current_mode(main_);
    ASSERT_TRUE(first_);
    for (const ModeInfo& mode : list_->all_modes(main_).value_or(std::vector<ModeInfo>{})) {
      if (!smaller_ && mode.pixel_width < first_->pixel_width && mode.pixel_height < first_->pixel_height) smaller_ = mode;
    }
    ASSERT_TRUE(smaller_) << "a smaller mode of the main display";
    if (GetParam() == "XRandR") {
      under_ = {std::make_shared<XrandrReconfigurationEvents>(dummyXorgName()), [this](bool smaller) {
                  ASSERT_EQ(list_->begin_configuration(), kSuccess);
                  ASSERT_EQ(list_->configure_display_with_mode(main_, smaller ? *smaller_ : *first_), kSuccess);
                  ASSERT_EQ(list_->complete_configuration(), kSuccess);
                }};
    } else {
      auto recording = std::make_shared<RecordingReconfigurationEvents>();
      under_ = {recording, [this, recording](bool) { recording->deliver(main_, kDisplaySetModeFlag); }};
    }
  }
  void TearDown() override {
    if (list_) restoreFirstMode(*list_, main_, first_);
  }

  std::shared_ptr<XrandrDisplayList> list_;
  DisplayId main_ = 0;
  std::optional<ModeInfo> first_, smaller_;
  SourceUnderTest under_;
};

TEST_P(ReconfigurationContract, AModeChangeReachesEveryCallbackAsOneSetModeReport) {
  Heard one, two;
  auto first = under_.events->register_callback(one.callback());
  auto second = under_.events->register_callback(two.callback());
  under_.change_mode(true);
  ASSERT_TRUE(one.wait_for(1) && two.wait_for(1));
  // The report of a later change marks the end of this one's.
  Heard late;
  auto third = under_.events->register_callback(late.callback());
  under_.change_mode(false);
  ASSERT_TRUE(late.wait_for(1) && one.wait_for(2) && two.wait_for(2));
  const std::vector<ReconfigurationReport> each{{main_, kDisplaySetModeFlag}};
  const std::vector<ReconfigurationReport> both{{main_, kDisplaySetModeFlag}, {main_, kDisplaySetModeFlag}};
  EXPECT_EQ(one.reports(), both);
  EXPECT_EQ(two.reports(), both);
  EXPECT_EQ(late.reports(), each) << "a registration hears nothing of a change before it";
}

TEST_P(ReconfigurationContract, AGivenUpRegistrationHearsNoLaterChange) {
  Heard given_up, self, witness;
  auto dropped = under_.events->register_callback(given_up.callback());
  ReconfigurationRegistration own;
  own = under_.events->register_callback(self.callback([&own] { own.reset(); }));
  // Callbacks are called in the order of their registration: the last one's report of a change
  // says the others have had theirs.
  auto kept = under_.events->register_callback(witness.callback());
  under_.change_mode(true);
  ASSERT_TRUE(given_up.wait_for(1) && self.wait_for(1) && witness.wait_for(1));
  dropped.reset();
  under_.change_mode(false);
  ASSERT_TRUE(witness.wait_for(2));
  EXPECT_EQ(given_up.reports().size(), 1u);
  EXPECT_EQ(self.reports().size(), 1u) << "given up from inside its own call";
}

INSTANTIATE_TEST_SUITE_P(XRandRAndRecording, ReconfigurationContract, ::testing::Values("XRandR", "Recording"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

}  // namespace
}  // namespace platform::coregraphics
