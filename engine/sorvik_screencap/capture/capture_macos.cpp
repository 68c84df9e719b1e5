/*
 * Builds the capture pipeline for a region and gives its output to one consumer. Surfaces pass
 * from the display stream's ring to the image processor, whose updates leave through the frames
 * channel. The processor reads from the stream's receiving end, so the stream must be built first.
 */
#include "sorvik_screencap/capture/capture_macos.h"

#include <stdexcept>

namespace sorvik_screencap::capture::capture_macos {

std::expected<ScreenCapturer, OSCaptureError> ScreenCapturer::create(const sorvik_orivane::SharedOrivane& region,
                                                                     CapturePlatform platform) {
  const auto [display, info] = region.with([](const sorvik_orivane::Orivane& orivane) {
    return std::pair(orivane.monitor_id(), orivane.capture_info());
  });
  const std::uint64_t width = info.frame_size.width;
  const std::uint64_t height = info.frame_size.height;

  // Copied before `platform` is moved into the builder, because the move empties its handles and
  // the processor still needs this one.
  auto gpu = platform.gpu;
  display_stream::DisplayStreamBuilder builder(std::move(platform));
  builder.output_size = std::pair<std::size_t, std::size_t>(width, height);
  builder.source_rect = info.selection;
  builder.display = display;
  builder.display_p3 = true;
  auto stream = builder.build();
  if (!stream) return std::unexpected(OSCaptureError::from(stream.error()));

  auto [frames_tx, frames_rx] = sorvik_image_processing::frames_channel();
  auto processor = sorvik_image_processing::ImgProcessor::make(stream->frames_rx(), std::move(frames_tx), width,
                                                               height, std::move(gpu));
  // On failure the frames channel goes with `frames_rx` and the stream stops on its release.
  if (!processor) return std::unexpected(std::move(processor.error()));
  return ScreenCapturer(std::move(*stream), std::move(*processor), std::move(frames_rx));
}

sorvik_image_processing::FramesReceiver ScreenCapturer::frames_rx() {
  if (!frames_) throw std::logic_error(std::string(kSecondConsumer));
  auto frames = std::move(*frames_);
  // Moving the receiver out leaves the optional engaged, so without this reset a second call would
  // return a moved-from receiver instead of throwing.
  frames_.reset();
  return frames;
}

}  // namespace sorvik_screencap::capture::capture_macos
