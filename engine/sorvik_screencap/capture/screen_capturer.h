// The package's screen capturer: captures the controller's display region at its target size and
// delivers FrameUpdates through a frames receiver that it hands out once. Releasing the capturer
// stops capture (see capture_macos::ScreenCapturer). Used from the consumer's thread.
#pragma once

#include <chrono>
#include <expected>
#include <vector>

#include "sorvik_orivane/shared.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_screencap/capture/capture_macos.h"
#include "sorvik_screencap/error/error.h"
#include "tessa_monitor/monitors.h"

namespace sorvik_screencap {

using sorvik_image_processing::FramesReceiver;

class ScreenCapturer {
 public:
  // The state store is accepted and not used.
  static std::expected<ScreenCapturer, ScreenCaptureError> make(
      const sorvik_orivane::SharedOrivane& region, sorvik_runtime::store::GlobalState state,
      capture::CapturePlatform platform = capture::CapturePlatform::system());

  // Once; a second call throws std::logic_error "bug: can only deliver frames to one consumer".
  FramesReceiver frames_rx() { return inner_.frames_rx(); }
  std::expected<std::vector<tessa_monitor::Monitor>, ScreenCaptureError> displays() const;
  // One sixtieth of a second, in whole nanoseconds.
  static constexpr std::chrono::nanoseconds capture_sleep() { return std::chrono::nanoseconds(16'666'666); }

 private:
  ScreenCapturer(capture::capture_macos::ScreenCapturer inner,
                 std::shared_ptr<platform::coregraphics::DisplayList> displays)
      : inner_(std::move(inner)), displays_(std::move(displays)) {}

  capture::capture_macos::ScreenCapturer inner_;
  std::shared_ptr<platform::coregraphics::DisplayList> displays_;
};

}  // namespace sorvik_screencap
