// The tracking pointer on a private Xvfb: a resting pointer is read without waiting on the server
// (the reading thread's voluntary context switches over 90 reads), XTest motion is in the next
// answer, a warp (which makes no raw motion) one read later, and a read after a rest asks afresh.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/libs/ScreenManagerUI/ScreenManager/qx_motion_tracking_pointer.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_tracking_screen_list.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/coregraphics/xrandr_reconfiguration_events.h"

namespace app::screen_manager_ui {
namespace {

using platform::coregraphics::PointerLocation;

long voluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

class MotionTrackingPointerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.name().empty()) GTEST_SKIP() << "no Xvfb";
    poster_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(poster_, nullptr);
    list_ = std::make_shared<platform::coregraphics::XrandrDisplayList>(xvfb_.name());
    // The screens as the screen manager's pointer has them: read once, not at every answer.
    auto kept = QXTrackingScreenList::create(
        [list = list_] { return list; },
        std::make_shared<platform::coregraphics::XrandrReconfigurationEvents>(xvfb_.name()));
    pointer_ = std::make_unique<QXMotionTrackingPointer>(xvfb_.name(), kept);
  }
  void TearDown() override {
    pointer_.reset();
    if (poster_ != nullptr) XCloseDisplay(poster_);
  }

  PointerLocation at(int x, int y) { return platform::coregraphics::pointer_location_from_root(*list_, x, y); }
  void fakeMotion(int x, int y) {
    XTestFakeMotionEvent(poster_, 0, x, y, 0);
    XSync(poster_, False);
  }
  void warp(int x, int y) {
    XWarpPointer(poster_, 0, DefaultRootWindow(poster_), 0, 0, 0, 0, x, y);
    XSync(poster_, False);
  }
  // Reads until the answer is `want`, at most `reads` times, the server given a moment between
  // reads as the 1/30 s timer gives it; how many it took, or 0.
  int readsUntil(const PointerLocation& want, int reads) {
    for (int i = 1; i <= reads; ++i) {
      const auto got = pointer_->mouse_location();
      if (got && *got == want) return i;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  platform::coregraphics::PrivateXvfb xvfb_{"1280x800x24"};
  Display* poster_ = nullptr;
  std::shared_ptr<platform::coregraphics::XrandrDisplayList> list_;
  std::unique_ptr<QXMotionTrackingPointer> pointer_;
};

TEST_F(MotionTrackingPointerX11, ARestingPointerIsReadWithoutWaitingOnTheServer) {
  fakeMotion(300, 200);
  const PointerLocation want = at(300, 200);
  ASSERT_EQ(readsUntil(want, 1), 1);
  const long before = voluntarySwitches();
  ASSERT_GE(before, 0);
  constexpr int kReads = 90;
  for (int i = 0; i < kReads; ++i) {
    const auto got = pointer_->mouse_location();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
  // Every read waited for the server's reply before.
  EXPECT_LE(voluntarySwitches() - before, 3) << "reads waited on the server";
}

TEST_F(MotionTrackingPointerX11, MotionIsInTheNextAnswerAndAWarpInTheOneAfter) {
  ASSERT_TRUE(pointer_->mouse_location());
  struct Step {
    const char* what;
    int x, y;
    bool warped;
    int within;
  } steps[] = {
      {"XTest motion", 640, 400, false, 1},
      {"more XTest motion", 10, 790, false, 1},
      {"a warp", 1000, 50, true, 2},
      {"XTest motion after the warp", 20, 30, false, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.warped) {
      warp(s.x, s.y);
    } else {
      fakeMotion(s.x, s.y);
    }
    const int took = readsUntil(at(s.x, s.y), s.within);
    EXPECT_NE(took, 0) << "not answered within " << s.within << " reads";
  }
}

TEST_F(MotionTrackingPointerX11, AReadAfterARestAsksAfresh) {
  fakeMotion(100, 100);
  ASSERT_EQ(readsUntil(at(100, 100), 1), 1);
  pointer_->rest();
  // Moved while resting, by motion and by a warp: neither is waited for as an event.
  fakeMotion(500, 600);
  warp(700, 300);
  EXPECT_EQ(readsUntil(at(700, 300), 1), 1);
  fakeMotion(50, 60);
  EXPECT_EQ(readsUntil(at(50, 60), 1), 1) << "motion is taken again after the rest";
}

}  // namespace
}  // namespace app::screen_manager_ui
