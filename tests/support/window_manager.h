// Test support shared across packages: openbox started so that its readiness can be seen. It
// names its check window before it has finished starting, and a window mapped in that gap can be
// dropped unmanaged (never mapped, never exposed), so tests wait for the mark its start-up command
// sets on the root window instead.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline constexpr const char* kWindowManagerReadyProperty = "_SORVIK_TEST_WM_READY";

// openbox's command line (program first) that marks the root window once it has started.
inline std::vector<std::string> openboxCommand() {
  const std::string property = kWindowManagerReadyProperty;
  return {"openbox", "--sm-disable", "--startup", "xprop -root -f " + property + " 32c -set " + property + " 1"};
}

// Whether the window manager on `display` (empty: $DISPLAY) has set its mark.
inline bool windowManagerReady(const std::string& display = {}) {
  const std::string command = "xprop " + (display.empty() ? std::string() : "-display " + display + " ") + "-root " +
                              kWindowManagerReadyProperty + " 2>/dev/null | grep -q '= 1'";
  return std::system(command.c_str()) == 0;
}

inline bool waitForWindowManager(const std::string& display = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!windowManagerReady(display)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace test_support
