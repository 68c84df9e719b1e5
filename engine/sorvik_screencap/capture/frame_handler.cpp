/*
 * Sorts the stream's callbacks into a stop signal, a surface for the ring, or nothing. A failed
 * ring send sets the shared flag, which turns away all later callbacks, Stopped ones included.
 */
#include "sorvik_screencap/capture/frame_handler.h"

#include "sorvik_utils/log.h"

namespace sorvik_screencap::capture::display_stream {

namespace {
constexpr std::string_view kFrameHandlerTarget = "sorvik_screencap::capture::display_stream";
}

void FrameHandler::handle(platform::coregraphics::FrameStatus status,
                          std::shared_ptr<platform::iosurface::FrameBuffer> surface) {
  using platform::coregraphics::FrameStatus;
  if (!surface) return;
  // Relaxed order is enough because the flag guards no other data.
  if (stopped_->load(std::memory_order_relaxed)) return;
  if (status == FrameStatus::Stopped) {
    sorvik_utils::log::info(kFrameHandlerTarget, "received Stopped state in Display Stream handler");
    // Does not block, so the stream's thread is not held up when nobody is reading the signal.
    auto sent = stop_.try_send(std::monostate{});
    if (!sent) sorvik_utils::log::error(kFrameHandlerTarget, "failed to signal the Display Stream stopped status: {}", sent.error().message());
    return;
  }
  if (status != FrameStatus::Complete) return;
  auto sent = ring_.send(io_surface::IoSurfaceMachPort::from_surface(std::move(surface)));
  if (sent) return;  // a displaced older port is released with `sent`
  sorvik_utils::log::error(kFrameHandlerTarget, "frame updates tx became disconnected, this display stream will stop delivering frames...");
  stopped_->store(true, std::memory_order_relaxed);
}

}  // namespace sorvik_screencap::capture::display_stream
