// The consumer's end of a capture's frames channel (capacity 1): each item is a FrameUpdate or a
// ScreenCaptureError. `recv` parks the calling thread, which must be an ordinary thread of the
// consumer, never the processor's; one consumer thread reads it. Releasing the receiver drops
// whatever still waits in the channel, giving the updates' buffers back.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <variant>

#include "sorvik_image_processing/frame_update.h"
#include "sorvik_screencap/error/error.h"
#include "sorvik_utils/channel.h"

namespace sorvik_image_processing {

using FramesResult = std::variant<FrameUpdate, sorvik_screencap::ScreenCaptureError>;
using FramesSender = sorvik_utils::channel::Sender<FramesResult>;

class FramesReceiver {
 public:
  explicit FramesReceiver(sorvik_utils::channel::Receiver<FramesResult> rx) : rx_(std::move(rx)) {}

  // The next item; none once the channel is closed and nothing is left in it.
  std::optional<FramesResult> recv() const {
    auto item = rx_.recv();
    if (!item) return std::nullopt;
    return std::move(*item);
  }
  // The next item, or why none came within `timeout`.
  std::expected<FramesResult, sorvik_utils::channel::RecvTimeoutError> recv_timeout(
      std::chrono::steady_clock::duration timeout) const {
    return rx_.recv_timeout(timeout);
  }
  // Items waiting in the channel (0 or 1).
  std::size_t len() const { return rx_.len(); }

 private:
  sorvik_utils::channel::Receiver<FramesResult> rx_;
};

// The frames channel of one capture: bounded, capacity 1.
inline std::pair<FramesSender, FramesReceiver> frames_channel() {
  auto [tx, rx] = sorvik_utils::channel::bounded<FramesResult>(1);
  return {std::move(tx), FramesReceiver(std::move(rx))};
}

}  // namespace sorvik_image_processing
