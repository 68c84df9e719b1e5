// A stream of captured images of one display region. Created stopped; `start` begins delivery and
// `stop` ends it. The handler runs on the stream's own serial thread: Complete with a fresh BGRA
// frame of the output size, Idle when nothing changed, Stopped once, with the last frame
// delivered (or none), after `stop`. A frame is reused only when nobody holds it and its use count
// is zero, so a reader keeps it by both. Destroying a stream stops it and joins its thread;
// a handler must not destroy its own stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/coregraphics/display_list.h"
#include "platform/iosurface/frame_buffer.h"

namespace platform::coregraphics {

enum class FrameStatus { Complete, Idle, Blank, Stopped };

struct DisplayStreamConfig {
  DisplayId display = 0;
  Rect source_rect;  // in the display's own coordinates, origin top left
  std::size_t output_width = 0;
  std::size_t output_height = 0;
  bool show_cursor = true;
  std::size_t queue_depth = 3;
  std::uint32_t pixel_format = iosurface::kPixelFormatBGRA;
  bool preserve_aspect_ratio = true;
  std::string queue_label;  // the name of the stream's thread
};

using FrameHandler = std::function<void(FrameStatus, std::shared_ptr<iosurface::FrameBuffer>)>;

class DisplayStream {
 public:
  virtual ~DisplayStream() = default;
  // False when capture cannot begin (the display is gone, the window system refuses).
  virtual bool start() = 0;
  // Asks the stream to end; Stopped follows on the stream's thread. False when it was not started.
  virtual bool stop() = 0;
};

class DisplayStreamFactory {
 public:
  virtual ~DisplayStreamFactory() = default;
  // Nothing when the configuration cannot be served (unknown display, unsupported format).
  virtual std::unique_ptr<DisplayStream> create(const DisplayStreamConfig& config, FrameHandler handler) = 0;
};

// Capture from the X display named by DISPLAY. One shared instance.
std::shared_ptr<DisplayStreamFactory> system_display_stream_factory();
// Capture from the named X display (empty: DISPLAY), its displays read through its own XRandR list.
std::shared_ptr<DisplayStreamFactory> x11_display_stream_factory(std::string display_name);

}  // namespace platform::coregraphics
