// The counting cursor hider against XFixes, the facility it stands for, on the contract programs'
// private Xvfb: whether the pointer shows on the screen after each hide and show. Xvfb draws its
// cursor into the screen it keeps in a file, so the X11 side reads the pixels under the pointer
// there; the counting side answers by its count. Hides are counted, a show without a hide changes
// nothing (and must not end the program), and the cursor comes back when its hider goes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "platform/coregraphics/cursor_visibility.h"
#include "platform/coregraphics/tests/contract_xvfb.h"
// Last: Xlib's macros (None, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace platform::coregraphics {
namespace {

constexpr int kPointerX = 600, kPointerY = 400;

std::uint32_t big_endian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The lit pixels of the screen file in the box the pointer's image covers; -1 when unreadable.
int lit_pixels_at_pointer(const std::string& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!in) return -1;
  unsigned char header[100];
  if (std::fread(header, 1, sizeof header, in.get()) != sizeof header) return -1;
  // XWD: header size, bits per pixel and bytes per line, then the colour entries of 12 bytes.
  const std::uint32_t header_size = big_endian(header), bits = big_endian(header + 44);
  const std::uint32_t bytes_per_line = big_endian(header + 48), colours = big_endian(header + 76);
  if (bits != 32) return -1;
  int lit = 0;
  for (int y = kPointerY - 4; y < kPointerY + 24; ++y) {
    unsigned char row[4 * 28];
    const long at = long(header_size + colours * 12) + long(y) * long(bytes_per_line) + long(kPointerX - 4) * 4;
    if (std::fseek(in.get(), at, SEEK_SET) != 0 || std::fread(row, 1, sizeof row, in.get()) != sizeof row) return -1;
    for (int x = 0; x < 28; ++x) lit += (row[4 * x] | row[4 * x + 1] | row[4 * x + 2]) != 0;
  }
  return lit;
}

// A hider and how to see whether the pointer is hidden now.
struct HiderUnderTest {
  std::shared_ptr<CursorVisibility> hider;
  std::function<bool()> hidden;
};

// The screen changes a moment after the request; the bound only keeps a fault from hanging.
bool becomes(const std::function<bool()>& hidden, bool expected) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (hidden() != expected) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class CursorVisibilityContract : public ::testing::TestWithParam<Implementation<HiderUnderTest>> {};

TEST_P(CursorVisibilityContract, HidesAreCountedAndAStrayShowChangesNothing) {
  if (contractXvfb().name.empty()) GTEST_SKIP() << "Xvfb did not start";
  HiderUnderTest under = GetParam().make();
  ASSERT_NE(under.hider, nullptr);
  ASSERT_TRUE(becomes(under.hidden, false)) << "the pointer shows at first";
  struct Step {
    const char* what;
    bool hide;
    bool hidden_after;
  } steps[] = {
      {"a hide", true, true},       {"a second hide", true, true}, {"one show of two", false, true},
      {"the second show", false, false}, {"a show without a hide", false, false}, {"a hide after it", true, true},
      {"its show", false, false},   {"a hide kept", true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.hide ? under.hider->hide() : under.hider->show();
    EXPECT_TRUE(becomes(under.hidden, step.hidden_after));
  }
  under.hider.reset();
  EXPECT_TRUE(becomes(under.hidden, false)) << "the pointer shows again once its hider is gone";
}

// The X11 hider: a root cursor defined (as a desktop has one) and the pointer put where the test
// reads the screen.
HiderUnderTest xfixes_hider() {
  const ContractXvfb& server = contractXvfb();
  std::shared_ptr<::Display> desktop(XOpenDisplay(server.name.c_str()), [](::Display* d) {
    if (d != nullptr) XCloseDisplay(d);
  });
  if (!desktop) return {};
  const ::Window root = DefaultRootWindow(desktop.get());
  XDefineCursor(desktop.get(), root, XCreateFontCursor(desktop.get(), XC_left_ptr));
  XWarpPointer(desktop.get(), 0, root, 0, 0, 0, 0, kPointerX, kPointerY);
  XSync(desktop.get(), False);
  auto made = x11_cursor_visibility();
  if (!made) return {};
  return {std::shared_ptr<CursorVisibility>(std::move(*made)),
          [desktop, file = server.screen_file] { return lit_pixels_at_pointer(file) == 0; }};
}

HiderUnderTest counting_hider() {
  auto counting = std::make_shared<CountingCursorVisibility>();
  return {counting, [weak = std::weak_ptr<CountingCursorVisibility>(counting)] {
            const auto hider = weak.lock();
            return hider && hider->hidden() > 0;
          }};
}

INSTANTIATE_TEST_SUITE_P(XFixesAndCounting, CursorVisibilityContract,
                         ::testing::Values(Implementation<HiderUnderTest>{"XFixes", xfixes_hider},
                                           Implementation<HiderUnderTest>{"Counting", counting_hider}),
                         nameOf<HiderUnderTest>);

}  // namespace
}  // namespace platform::coregraphics
