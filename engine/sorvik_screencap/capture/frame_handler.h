// The frame handler of a display stream, run on the stream's own thread one callback at a time.
// It owns the sending ends of the stop signal and of the frames ring and shares the stopped flag
// with its stream. Its checks run in a fixed order: no surface, stopped, Stopped, Complete.
#pragma once

#include <atomic>
#include <memory>
#include <variant>

#include "platform/coregraphics/display_stream.h"
#include "sorvik_screencap/io_surface.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/channel/ring.h"

namespace sorvik_screencap::capture::display_stream {

using StopSender = sorvik_utils::channel::Sender<std::monostate>;
using FramesRing = sorvik_utils::channel::RingSender<io_surface::IoSurfaceMachPort>;

class FrameHandler {
 public:
  FrameHandler(StopSender stop, FramesRing ring, std::shared_ptr<std::atomic<bool>> stopped)
      : stop_(std::move(stop)), ring_(std::move(ring)), stopped_(std::move(stopped)) {}

  // Stopped offers one stop signal without waiting; Complete puts the surface in the ring, where
  // it displaces (and releases) a port nobody took. Once no receiver is left the handler logs
  // that once and ignores every later callback.
  void handle(platform::coregraphics::FrameStatus status, std::shared_ptr<platform::iosurface::FrameBuffer> surface);

 private:
  StopSender stop_;
  FramesRing ring_;
  std::shared_ptr<std::atomic<bool>> stopped_;
};

}  // namespace sorvik_screencap::capture::display_stream
