// The recording virtual-display factory against the X11 one, on the dummy-driver Xorg of the test
// services: the same settings refused with the same reason, and live displays each with an id of
// their own that no other live display shares, given back when their handle goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "platform/coregraphics/virtual_display.h"
#include "platform/dispatch/manual_main_queue.h"

namespace platform::coregraphics {
namespace {

class VirtualDisplayContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
    factory_ = GetParam() == "X11" ? x11_virtual_display_factory(name, queue_)
                                   : std::make_shared<RecordingVirtualDisplayFactory>(queue_);
  }
  std::shared_ptr<dispatch::ManualMainQueue> queue_ = std::make_shared<dispatch::ManualMainQueue>();
  std::shared_ptr<VirtualDisplayFactory> factory_;
  const VirtualDisplayDescriptor descriptor_{"Tessaron Contract", 1024, 768, 200, 150, 0xEEEF, 0xEEEE, 9};
};

TEST_P(VirtualDisplayContract, SettingsWithoutAModeOfSomeSizeAreRefused) {
  struct Case {
    const char* what;
    VirtualDisplaySettings settings;
  } cases[] = {{"no mode", {false, {}}}, {"no width", {false, {{0, 768, 60}}}}, {"no height", {true, {{1024, 0, 60}}}}};
  for (const Case& c : cases) {
    const auto made = factory_->create(descriptor_, c.settings, nullptr);
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error().reason, "no display mode to apply") << c.what;
  }
}

TEST_P(VirtualDisplayContract, LiveDisplaysHaveIdsOfTheirOwn) {
  auto first = factory_->create(descriptor_, {false, {{1024, 768, 60}}}, nullptr);
  ASSERT_TRUE(first) << first.error().reason;
  VirtualDisplayDescriptor other = descriptor_;
  other.name = "Tessaron Contract Two";
  other.serialNum = 10;
  auto second = factory_->create(other, {false, {{800, 600, 60}}}, nullptr);
  ASSERT_TRUE(second) << second.error().reason;
  const std::set<DisplayId> ids{(*first)->displayID(), (*second)->displayID()};
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count(0), 0u);
  second->reset();
  first->reset();
  queue_->drain();
}

INSTANTIATE_TEST_SUITE_P(X11AndRecording, VirtualDisplayContract, ::testing::Values("X11", "Recording"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

}  // namespace
}  // namespace platform::coregraphics
