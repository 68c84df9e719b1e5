// Test helper of the tests on the test services' dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY):
// its name, and giving a display of that shared server its first mode back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/coregraphics/xrandr_display_list.h"

namespace platform::coregraphics {

// Null when the test services run no such server.
inline const char* dummyXorgName() {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

inline void restoreFirstMode(XrandrDisplayList& list, DisplayId display, const std::optional<ModeInfo>& first) {
  if (!first || list.current_mode(display) == first) return;
  list.begin_configuration();
  list.configure_display_with_mode(display, *first);
  EXPECT_EQ(list.complete_configuration(), kSuccess);
}

}  // namespace platform::coregraphics
