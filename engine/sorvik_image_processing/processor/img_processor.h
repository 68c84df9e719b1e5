// The image processor of one capture: a named thread that takes the newest captured surface from
// the display stream's ring, diffs it with the last changed frame and sends each changed frame as
// a FrameUpdate on the frames channel, waiting while the channel (capacity 1) is full. Errors are
// logged on that thread, never sent. The thread ends when the ring closes, the consumer is gone or
// the engine cannot be made; the frames channel closes with it.
//
// Releasing the processor (from any thread) aborts its thread at its next wait, silently, and
// joins it; an update already in the channel stays deliverable to the consumer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/metal/adapter.h"
#include "sorvik_image_processing/processor/frames_receiver.h"
#include "sorvik_screencap/error/error.h"
#include "sorvik_screencap/io_surface.h"
#include "sorvik_utils/channel.h"

namespace sorvik_image_processing {

using FramesInput = sorvik_utils::channel::Receiver<sorvik_screencap::io_surface::IoSurfaceMachPort>;

inline constexpr std::string_view kProcessorThreadName = "img processing";

class ImgProcessor {
 public:
  // Returns once the thread runs; the engine is set up on it (from `instance`: the system's when
  // null). FatalError when the thread cannot be started; both channel ends are released then.
  static std::expected<ImgProcessor, sorvik_screencap::OSCaptureError> make(
      FramesInput input, FramesSender output, std::uint64_t target_width, std::uint64_t target_height,
      std::shared_ptr<platform::metal::Instance> instance = nullptr);

  ImgProcessor(ImgProcessor&&) noexcept;
  ImgProcessor& operator=(ImgProcessor&&) noexcept;
  ~ImgProcessor();

 private:
  struct Running;
  explicit ImgProcessor(std::unique_ptr<Running> running);

  std::unique_ptr<Running> running_;
};

}  // namespace sorvik_image_processing
