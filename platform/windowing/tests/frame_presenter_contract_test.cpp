// The recording frame presenter against the X11 backend on a private Xvfb, in a window of the
// screen's 24-bit depth and in a 32-bit see-through one: the same frames kept and shown (one
// larger than a request carries without big requests, one over another, one partly outside the
// window), and the window's pixels, read back from the server or from the recording's canvas,
// agree everywhere.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/windowing/frame_presenter.h"
#include "platform/windowing/recording_frame_presenter.h"

namespace platform::windowing {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Owns its pixels; the view only points into them, so the frame must outlive the keep that reads
// it. Rows are packed, so the stride is exactly four bytes times the width.
struct Frame {
  int width;
  int height;
  std::vector<std::uint32_t> pixels;
  FramePixels view() const {
    return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height, std::ptrdiff_t{4} * width};
  }
};

// Premultiplied pixels that differ from row to row and column to column.
Frame pattern(int width, int height, std::uint32_t seed) {
  Frame frame{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Alpha runs from 0x80 to 0xFF, wrapping with the row, and each colour is taken modulo alpha
      // + 1 so that it never exceeds alpha, as premultiplied pixels require. With seed 1, the
      // pixel at (0, 0) has alpha 0x81, red 1, green 0 and blue 7: 0x81010007.
      const std::uint32_t alpha = 0x80u + ((seed + static_cast<std::uint32_t>(y)) & 0x7Fu);
      const std::uint32_t red = (static_cast<std::uint32_t>(x) * 3 + seed) % (alpha + 1);
      const std::uint32_t green = (static_cast<std::uint32_t>(y) * 5) % (alpha + 1);
      const std::uint32_t blue = (static_cast<std::uint32_t>(x + y) + seed * 7) % (alpha + 1);
      frame.pixels[static_cast<std::size_t>(y * width + x)] = alpha << 24 | red << 16 | green << 8 | blue;
    }
  return frame;
}

// Runs each test once for each pair of backend name and window depth. SetUp makes the window on
// the private server whichever backend is chosen, so the recording cases need Xvfb as well; the
// test then acts through presenter_ and compares shown() with expected().
class FramePresenterContract : public ::testing::TestWithParam<std::tuple<std::string, int>> {
 protected:
  void SetUp() override {
    if (xvfb_.name().empty()) GTEST_SKIP() << "Xvfb did not start";
    connection_ = xcb_connect(xvfb_.name().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
    depth_ = std::get<1>(GetParam());
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_visualid_t visual = screen->root_visual;
    // The root visual belongs to the root's depth, so a 32-bit window needs one looked up among
    // the other depths.
    if (depth_ == 32) visual = visualOfDepth(screen, 32);
    ASSERT_NE(visual, 0u) << "no visual of depth " << depth_;
    const xcb_colormap_t colormap = xcb_generate_id(connection_);
    xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    window_ = xcb_generate_id(connection_);
    // In the order of the mask's bits: background, border, colormap. A window whose depth differs
    // from its parent's must bring its own border pixel and colormap, or the server refuses it;
    // the zero background is what expected() starts from.
    const std::uint32_t values[] = {0, 0, colormap};
    xcb_create_window(connection_, static_cast<std::uint8_t>(depth_), window_, screen->root, 10, 10, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP,
                      values);
    xcb_map_window(connection_, window_);
    // Waits until the server has handled the mapping, since an image can only be read from a
    // viewable window.
    sync();
    if (std::get<0>(GetParam()) == "X11") {
      presenter_ = x11_frame_presenter(connection_, window_);
    } else {
      auto recording = std::make_unique<RecordingFramePresenter>(kWidth, kHeight);
      // A borrowed pointer for reading the canvas; presenter_ owns the object.
      recording_ = recording.get();
      presenter_ = std::move(recording);
    }
    ASSERT_TRUE(presenter_);
  }
  void TearDown() override {
    // The presenter goes first: the X11 one frees its pixmaps and graphics context over this
    // connection. TearDown also runs after a skipped SetUp, when the connection is still null.
    presenter_.reset();
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  static xcb_visualid_t visualOfDepth(xcb_screen_t* screen, int depth) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths))
      if (depths.data->depth == depth && xcb_depth_visuals_length(depths.data) > 0)
        return xcb_depth_visuals(depths.data)[0].visual_id;
    return 0;
  }
  // A round trip: the server handles a connection's requests in order, so this reply means that
  // everything sent before it has been handled. The reply is the caller's to free.
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  // The window's pixels as they show: from the server, or from the recording.
  std::vector<std::uint32_t> shown() {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    // A 24-bit window has no alpha, so the top byte is left out of the comparison: 0x81010007
    // counts as 0x00010007.
    const std::uint32_t mask = depth_ == 24 ? 0x00FFFFFFu : 0xFFFFFFFFu;
    if (recording_ != nullptr) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) pixels[static_cast<std::size_t>(y * kWidth + x)] = recording_->pixel(x, y) & mask;
      return pixels;
    }
    sync();
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, kWidth, kHeight, ~0u), nullptr);
    // An empty result cannot equal the 76,800 pixels expected, so a failed read fails the
    // comparison.
    if (image == nullptr) return {};
    std::memcpy(pixels.data(), xcb_get_image_data(image), pixels.size() * 4);
    std::free(image);
    for (std::uint32_t& pixel : pixels) pixel &= mask;
    return pixels;
  }

  // What the window should show: `frames` copied at their places in turn, clipped to the window.
  std::vector<std::uint32_t> expected(const std::vector<std::tuple<const Frame*, int, int>>& shows) const {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 0);
    const std::uint32_t mask = depth_ == 24 ? 0x00FFFFFFu : 0xFFFFFFFFu;
    for (const auto& [frame, left, top] : shows)
      for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x) {
          // With the 64 by 64 frame at (300, 210), only its first 20 columns and 30 rows land
          // inside.
          const int wx = left + x, wy = top + y;
          if (wx < 0 || wy < 0 || wx >= kWidth || wy >= kHeight) continue;
          pixels[static_cast<std::size_t>(wy * kWidth + wx)] = frame->pixels[static_cast<std::size_t>(y * frame->width + x)] & mask;
        }
    return pixels;
  }

  coregraphics::PrivateXvfb xvfb_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  int depth_ = 24;
  std::unique_ptr<FramePresenter> presenter_;
  RecordingFramePresenter* recording_ = nullptr;
};

TEST_P(FramePresenterContract, KeptFramesShowWhereTheyAreAskedOneOverAnother) {
  const Frame small = pattern(30, 20, 1);
  // 230 rows of 1,200 bytes: more than the 262,140 bytes one request carries without big requests.
  const Frame tall = pattern(300, 230, 2);
  const Frame corner = pattern(64, 64, 3);
  EXPECT_FALSE(presenter_->show(0, 0, 0)) << "nothing kept";
  EXPECT_FALSE(presenter_->keep(5, FramePixels{})) << "no pixels";
  ASSERT_TRUE(presenter_->keep(0, small.view()));
  ASSERT_TRUE(presenter_->keep(7, tall.view()));
  ASSERT_TRUE(presenter_->keep(2, corner.view()));
  EXPECT_TRUE(presenter_->holds(7));
  // Filling slot 7 does not fill the unused ones before it.
  EXPECT_FALSE(presenter_->holds(1));
  ASSERT_TRUE(presenter_->show(7, 15, 5));
  // Crosses the large frame's left edge at 15: ten columns fall on bare background, twenty over
  // that frame.
  ASSERT_TRUE(presenter_->show(0, 5, 7));
  ASSERT_TRUE(presenter_->show(0, 200, 100));
  ASSERT_TRUE(presenter_->show(2, kWidth - 20, kHeight - 30));
  EXPECT_TRUE(shown() == expected({{&tall, 15, 5}, {&small, 5, 7}, {&small, 200, 100}, {&corner, kWidth - 20, kHeight - 30}}));

  // A frame kept again in the same place replaces the first; a drop forgets all.
  const Frame other = pattern(30, 20, 9);
  ASSERT_TRUE(presenter_->keep(0, other.view()));
  ASSERT_TRUE(presenter_->show(0, 5, 7));
  // The earlier shows stay in the list because keeping a frame leaves the window as it was; only
  // the new show changes it, over the same place.
  EXPECT_TRUE(shown() == expected({{&tall, 15, 5}, {&small, 5, 7}, {&small, 200, 100}, {&corner, kWidth - 20, kHeight - 30},
                                   {&other, 5, 7}}));
  presenter_->drop();
  EXPECT_FALSE(presenter_->holds(0));
  EXPECT_FALSE(presenter_->show(7, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Backends, FramePresenterContract,
                         ::testing::Combine(::testing::Values("X11", "Recording"), ::testing::Values(24, 32)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                           // Gives names such as X11Depth24.
                           return std::get<0>(info.param) + "Depth" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace platform::windowing
