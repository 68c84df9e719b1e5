// The program's event center with its stylus device opened (over the recording file that stands
// for /dev/uinput, TESSARON_STYLUS_RECORDING): presses from that device count as this process's,
// so the region's windows leave the pen alone. The center is the process's one: a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_center.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "platform/coregraphics/uinput_stylus.h"

namespace app::event_rendering {
namespace {

// Exits 0 when the stylus's presses were a person's before the center made its poster and ours after.
[[noreturn]] void openTheStylusAndAsk() {
  const selection_manager::QXInputEventSource press{platform::coregraphics::kVirtualStylusName, 0, {10, 10}};
  const bool before = selection_manager::QXEventWasPostedByThisProcess(press);
  const bool made = QXMacEventCenter::sharedCenter().eventPoster() != nullptr;
  const bool after = selection_manager::QXEventWasPostedByThisProcess(press);
  std::exit(!before && made && after ? 0 : 1);
}

TEST(QXMacEventCenterStylus, PressesOfTheOpenedStylusDeviceAreOurs) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the poster needs an X display";
  const auto recording = std::filesystem::temp_directory_path() / ("stylus-" + std::to_string(::getpid()) + ".txt");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("TESSARON_STYLUS_RECORDING", recording.c_str(), 1);
  EXPECT_EXIT(openTheStylusAndAsk(), ::testing::ExitedWithCode(0), "");
  ::unsetenv("TESSARON_STYLUS_RECORDING");
  std::filesystem::remove(recording);
}

}  // namespace
}  // namespace app::event_rendering
