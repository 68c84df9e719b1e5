// A FramePresenter that records what it is asked, for tests of views that run without an X server
// (the offscreen toolkit's windows have no X window), and answers what the X backend's window would
// then show (checked against it): a canvas of the window's size that each shown frame is copied
// onto, clipped to the canvas.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/windowing/frame_presenter.h"

namespace platform::windowing {

class RecordingFramePresenter final : public FramePresenter {
 public:
  struct Shown {
    std::size_t index;
    int x;
    int y;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  RecordingFramePresenter(int width, int height)
      : width_(width), height_(height), canvas_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}

  bool keep(std::size_t index, const FramePixels& pixels) override {
    if (pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0 || pixels.stride < std::ptrdiff_t{4} * pixels.width)
      return false;
    if (index >= frames_.size()) frames_.resize(index + 1);
    Frame& frame = frames_[index];
    frame.width = pixels.width;
    frame.height = pixels.height;
    frame.pixels.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height));
    for (int y = 0; y < pixels.height; ++y)
      std::memcpy(&frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width)],
                  pixels.data + pixels.stride * y, std::size_t{4} * static_cast<std::size_t>(pixels.width));
    ++keeps;
    return true;
  }
  bool holds(std::size_t index) const override { return index < frames_.size() && frames_[index].width > 0; }
  bool show(std::size_t index, int x, int y) override {
    if (!holds(index)) return false;
    const Frame& frame = frames_[index];
    for (int row = 0; row < frame.height; ++row)
      for (int column = 0; column < frame.width; ++column) {
        const int cx = x + column, cy = y + row;
        if (cx < 0 || cy < 0 || cx >= width_ || cy >= height_) continue;
        canvas_[static_cast<std::size_t>(cy) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(cx)] =
            frame.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(frame.width) + static_cast<std::size_t>(column)];
      }
    shown.push_back({index, x, y});
    return true;
  }
  void drop() override {
    frames_.clear();
    ++drops;
  }

  // The window's pixel at (x, y) as the shown frames left it (0 where none was shown), premultiplied ARGB.
  std::uint32_t pixel(int x, int y) const {
    return canvas_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }
  std::size_t framesHeld() const {
    std::size_t held = 0;
    for (const Frame& frame : frames_) held += frame.width > 0 ? 1 : 0;
    return held;
  }

  std::vector<Shown> shown;
  int keeps = 0;
  int drops = 0;

 private:
  struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
  };
  int width_;
  int height_;
  std::vector<std::uint32_t> canvas_;
  std::vector<Frame> frames_;
};

}  // namespace platform::windowing
