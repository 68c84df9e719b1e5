/*
 * Turns a builder's settings into a running platform stream and stops that stream when its owner
 * goes. `build` settles the geometry, connects a frame handler to two channels and starts the
 * stream before it wraps anything in a DisplayStream. The ring carries surfaces out to the
 * receivers from `frames_rx`, while the stop channel carries the handler's report back to the
 * destructor, which waits for it.
 */
#include "sorvik_screencap/capture/display_stream.h"

#include <fmt/format.h>

#include "sorvik_screencap/capture/frame_handler.h"
#include "sorvik_utils/log.h"
#include "tessa_monitor/macos.h"
#include "tessa_monitor/monitors.h"

namespace sorvik_screencap::capture::display_stream {

namespace {
constexpr std::string_view kTarget = "sorvik_screencap::capture::display_stream";
// Shared by all streams of the process, and atomic so that builders on different threads draw
// different numbers until the 8 bits wrap.
std::atomic<std::uint8_t> g_dispatch_queue_current_id{0};
}  // namespace

struct DisplayStream::State {
  // Holds the handler's report until the destructor reads it, so a Stopped that arrives before the
  // wait begins is not lost.
  sorvik_utils::channel::Receiver<std::monostate> stop;
  std::shared_ptr<std::atomic<bool>> stopped;
  FramesInput ring;  // keeps the ring connected while the stream lives; never read
  std::unique_ptr<platform::coregraphics::DisplayStream> stream;
  std::size_t output_width = 0, output_height = 0;
  std::chrono::nanoseconds stop_timeout{};
};

DisplayStream::DisplayStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
DisplayStream::DisplayStream(DisplayStream&&) noexcept = default;

FramesInput DisplayStream::frames_rx() const { return state_->ring; }
std::size_t DisplayStream::output_width() const { return state_->output_width; }
std::size_t DisplayStream::output_height() const { return state_->output_height; }

std::string next_queue_label() {
  // The sum is an int, so the cast does the wrapping: an old value of 255 gives 256, which becomes
  // 0. fmt prints the 8-bit value as a number, not as a character.
  const std::uint8_t n = static_cast<std::uint8_t>(g_dispatch_queue_current_id.fetch_add(1) + 1);
  return fmt::format("{}{}", kQueueLabelPrefix, n);
}

DisplayStream::~DisplayStream() {
  if (!state_) return;  // moved from
  sorvik_utils::log::info(kTarget, "dropping DisplayStream");
  // A refused stop is only logged; the wait below still runs and may last the whole timeout.
  if (!state_->stream->stop()) sorvik_utils::log::error(kTarget, "failed to stop display stream: err code {}", kStopRefused);
  auto signal = state_->stop.recv_timeout(state_->stop_timeout);
  if (signal) {
    sorvik_utils::log::info(kTarget, "Display Stream stopped");
  } else if (signal.error() == sorvik_utils::channel::RecvTimeoutError::Timeout) {
    sorvik_utils::log::warn(kTarget, "timeout elapsed while waiting for the Display Stream stopped status");
  } else {
    sorvik_utils::log::error(kTarget,
                             "failed to wait for the Display Stream stopped status, signal became disconnected");
  }
  // Released ahead of the rest of the State, so the ring still has a receiver if the handler sends
  // a last surface while the platform stream ends.
  state_->stream.reset();
  state_.reset();
}

DisplayStreamBuilder::DisplayStreamBuilder() : DisplayStreamBuilder(CapturePlatform::system()) {}

// `display` is declared before `platform` in the class and so is initialized first, while
// `p.displays` still holds its handle. Swapping the two declarations would read it after the move.
DisplayStreamBuilder::DisplayStreamBuilder(CapturePlatform p)
    : display(tessa_monitor::id::MonitorId::main(p.displays)), platform(std::move(p)) {}

std::expected<DisplayStream, Error> DisplayStreamBuilder::build() const {
  namespace pcg = platform::coregraphics;
  pcg::DisplayStreamConfig config;
  config.display = display.value;
  config.show_cursor = true;
  config.queue_depth = 3;
  config.preserve_aspect_ratio = true;
  config.pixel_format = platform::iosurface::kPixelFormatBGRA;
  if (source_rect) {
    config.source_rect = {source_rect->origin.x, source_rect->origin.y, source_rect->size.width,
                          source_rect->size.height};
  } else {
    // Only the size is used, because the source rectangle starts at the display's own corner:
    // bounds of 800 by 600 placed at (1600, 0) give {0, 0, 800, 600}.
    const pcg::Rect bounds = platform.displays->bounds(display.value);
    config.source_rect = {0.0, 0.0, bounds.width, bounds.height};
  }

  if (output_size) {
    std::tie(config.output_width, config.output_height) = *output_size;
  } else {
    auto monitor = tessa_monitor::macos::MacMonitor::for_id(display.value, platform.displays);
    // The result has two layers: the outer one fails when the query itself fails, the inner one is
    // empty when no monitor has this id.
    if (!monitor) return std::unexpected(Error{error_kind::DisplayInfo{tessa_monitor::Error::os(monitor.error())}});
    if (!*monitor) return std::unexpected(Error{error_kind::DisplayInfo{tessa_monitor::Error::not_found()}});
    const auto pixels = (*monitor)->pixel_resolution();
    config.output_width = pixels.width;
    config.output_height = pixels.height;
  }

  config.queue_label = next_queue_label();
  if (config.queue_label.find('\0') != std::string::npos) {
    sorvik_utils::log::error(kTarget, "failed to create dispatch queue label: the label holds a zero byte");
    config.queue_label.clear();
  }

  auto [ring_tx, ring_rx] = sorvik_utils::channel::ring<io_surface::IoSurfaceMachPort>(1);
  auto [stop_tx, stop_rx] = sorvik_utils::channel::bounded<std::monostate>(1);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto handler = std::make_shared<FrameHandler>(std::move(stop_tx), std::move(ring_tx), stopped);

  auto stream = platform.streams->create(
      config, [handler](pcg::FrameStatus status, std::shared_ptr<platform::iosurface::FrameBuffer> surface) {
        handler->handle(status, std::move(surface));
      });
  if (!stream) return std::unexpected(Error{error_kind::Start{kCreateRefused}});
  // No DisplayStream exists yet, so a refused start leaves through the local handles and does not
  // run the destructor's stop and wait.
  if (!stream->start()) return std::unexpected(Error{error_kind::Start{kStartRefused}});

  auto state = std::make_unique<DisplayStream::State>();
  state->stop = std::move(stop_rx);
  state->stopped = std::move(stopped);
  state->ring = std::move(ring_rx);
  state->stream = std::move(stream);
  state->output_width = config.output_width;
  state->output_height = config.output_height;
  state->stop_timeout = platform.stop_timeout;
  return DisplayStream(std::move(state));
}

}  // namespace sorvik_screencap::capture::display_stream
