// The running display stream of one capture and its builder. `build` creates and starts the
// platform stream (cursor shown, queue depth 3, BGRA, aspect ratio kept) on a serial thread named
// "com.tessaron.CoreDisplayStream-" and a number that counts streams modulo 256; its frame
// handler feeds a ring of one slot. Releasing the stream runs the stop sequence: stop, wait for
// the handler's Stopped report at most the stop timeout (2 s), release the platform stream (which
// joins its thread), then the stop receiver, the flag and the ring receiver. Owned by one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sorvik_orivane/selection_math.h"
#include "sorvik_screencap/capture/capture_platform.h"
#include "sorvik_screencap/error/error.h"
#include "sorvik_screencap/io_surface.h"
#include "sorvik_utils/channel.h"
#include "tessa_monitor/id.h"

namespace sorvik_screencap::capture::display_stream {

inline constexpr std::string_view kQueueLabelPrefix = "com.tessaron.CoreDisplayStream-";
// The codes a refused stream reports: the configuration could not be served (the platform's
// illegal-argument code), or capture could not begin (its general failure).
inline constexpr std::int32_t kCreateRefused = 1001;
inline constexpr std::int32_t kStartRefused = 1000;
inline constexpr std::int32_t kStopRefused = 1000;

using FramesInput = sorvik_utils::channel::Receiver<io_surface::IoSurfaceMachPort>;

// The next queue label: adds 1 to the process-wide 8-bit counter (the first stream gets 1, the
// 256th 0).
std::string next_queue_label();

class DisplayStream {
 public:
  DisplayStream(DisplayStream&&) noexcept;
  DisplayStream& operator=(DisplayStream&&) = delete;
  ~DisplayStream();

  // A further receiving end of the frames ring.
  FramesInput frames_rx() const;
  std::size_t output_width() const;
  std::size_t output_height() const;

  struct State;
  explicit DisplayStream(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

struct DisplayStreamBuilder {
  // The main display of the system's display list; the system's streams.
  DisplayStreamBuilder();
  explicit DisplayStreamBuilder(CapturePlatform platform);

  std::optional<std::pair<std::size_t, std::size_t>> output_size;  // none: the display's pixel resolution
  std::optional<sorvik_orivane::selection_math::HostRect> source_rect;  // none: the whole display
  tessa_monitor::id::MonitorId display;
  bool display_p3 = true;  // the Linux streams capture in the display's own colours
  CapturePlatform platform;

  std::expected<DisplayStream, Error> build() const;
};

}  // namespace sorvik_screencap::capture::display_stream
