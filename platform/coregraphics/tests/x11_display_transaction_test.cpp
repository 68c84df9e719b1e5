// Display transactions on the dummy-driver Xorg of the test services (its screen can grow): a
// virtual monitor moved left of the output shifts the desktop back to 0, 0; a cancelled batch
// changes nothing; moving it back restores the first layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/coregraphics/virtual_display.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/dispatch/manual_main_queue.h"

namespace platform::coregraphics {
namespace {

TEST(X11DisplayTransaction, MovesTheVirtualMonitorLeftAndBack) {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  auto factory = x11_virtual_display_factory(name, queue);
  XrandrDisplayList list(name);
  const DisplayId main = list.main_display_id();
  ASSERT_NE(main, 0u);
  const Rect output = list.bounds(main);
  VirtualDisplayDescriptor descriptor{"Tessaron Transaction Test", 1024, 768, 200, 150, 0xEEEF, 0xEEEE, 7};
  auto made = factory->create(descriptor, {false, {{1024, 768, 60}}}, {});
  ASSERT_TRUE(made) << made.error().reason;
  const DisplayId virtual_id = (*made)->displayID();
  ASSERT_EQ(list.bounds(virtual_id), (Rect{output.x + output.width, 0, 1024, 768}));

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  ASSERT_EQ(list.configure_display_mirror_of_display(virtual_id, main), kSuccess);
  ASSERT_EQ(list.cancel_configuration(), kSuccess);
  EXPECT_EQ(list.mirrors_display(virtual_id), 0u);
  EXPECT_EQ(list.complete_configuration(), kIllegalArgument) << "the transaction ended with the cancel";

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  ASSERT_EQ(list.configure_display_origin(virtual_id, -1024, 0), kSuccess);
  ASSERT_EQ(list.complete_configuration(), kSuccess);
  EXPECT_EQ(list.bounds(virtual_id), (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(list.bounds(main), (Rect{1024, 0, output.width, output.height}));

  ASSERT_EQ(list.begin_configuration(), kSuccess);
  ASSERT_EQ(list.configure_display_origin(virtual_id, static_cast<std::int32_t>(1024 + output.width), 0), kSuccess);
  ASSERT_EQ(list.complete_configuration(), kSuccess);
  EXPECT_EQ(list.bounds(main), output);
  EXPECT_EQ(list.bounds(virtual_id), (Rect{output.width, 0, 1024, 768}));
  EXPECT_EQ(list.configure_display_rotation(virtual_id, 90), kIllegalArgument) << "outside a transaction";
}

}  // namespace
}  // namespace platform::coregraphics
