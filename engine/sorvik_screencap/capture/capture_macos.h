// The capturer of one display region: its display stream, the image processor that reads the
// stream's ring, and the frames receiver until the consumer takes it. Released in that order:
// the stream stops first, then the processor ends, then whatever still waits in the frames
// channel is dropped. Created and released on the consumer's thread.
#pragma once

#include <expected>
#include <optional>

#include "sorvik_image_processing/processor/img_processor.h"
#include "sorvik_orivane/shared.h"
#include "sorvik_screencap/capture/capture_platform.h"
#include "sorvik_screencap/capture/display_stream.h"
#include "sorvik_screencap/error/error.h"

namespace sorvik_screencap::capture::capture_macos {

inline constexpr std::string_view kSecondConsumer = "bug: can only deliver frames to one consumer";

class ScreenCapturer {
 public:
  // Reads the display id and the capture information under the controller's lock, then builds
  // the stream at the target size and starts the processor.
  static std::expected<ScreenCapturer, OSCaptureError> create(const sorvik_orivane::SharedOrivane& region,
                                                              CapturePlatform platform = CapturePlatform::system());

  ScreenCapturer(ScreenCapturer&&) noexcept = default;
  ScreenCapturer& operator=(ScreenCapturer&&) = delete;

  // Hands the frames receiver out; a second call throws std::logic_error (kSecondConsumer).
  sorvik_image_processing::FramesReceiver frames_rx();

 private:
  ScreenCapturer(display_stream::DisplayStream stream, sorvik_image_processing::ImgProcessor processor,
                 sorvik_image_processing::FramesReceiver frames)
      : frames_(std::move(frames)), processor_(std::move(processor)), stream_(std::move(stream)) {}

  // Declared in the reverse of their release order.
  std::optional<sorvik_image_processing::FramesReceiver> frames_;
  sorvik_image_processing::ImgProcessor processor_;
  display_stream::DisplayStream stream_;
};

}  // namespace sorvik_screencap::capture::capture_macos
