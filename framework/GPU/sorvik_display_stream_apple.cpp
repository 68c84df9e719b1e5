/*
 * Completed captures enter a queue on the capture thread, and the tick thread takes them out,
 * diffs them and submits the changed area. A frame without changes submits nothing, which lets the
 * idle pulse fall due. The frame mutex covers the encoder pointer, the frame number and the
 * encoder calls, while the diff and the pixel copy run outside it. Stopping ends the tick thread
 * first, then capture, and last drops the encoder pointer.
 */
#include "framework/GPU/sorvik_display_stream_apple.h"

#include <fmt/core.h>

#include <cstdio>

#include "framework/GPU/cursor_tile.h"
#include "framework/GPU/qx_log.h"
#include "sorvik_utils/log.h"

namespace framework::gpu {

namespace {
using platform::coregraphics::FrameStatus;
using platform::iosurface::FrameBuffer;

// While paused, the tick thread looks at the flag again at this interval, so a resume can take
// about 50 ms to show.
constexpr auto kPausedPoll = std::chrono::milliseconds(50);
constexpr auto kStopLimit = std::chrono::seconds(2);
constexpr const char* kComponent = "framework::gpu::display_stream";

// Shared by the whole process, so each stream gets its own number in its queue label.
std::atomic<int> gStreamCounter{0};

void logError(int line, const std::string& message) { QXLog(1, __FILE__, line, kComponent, message); }
}  // namespace

DisplayStreamServices systemDisplayStreamServices(std::shared_ptr<EncoderFunctions> codec) {
  return {platform::coregraphics::system_display_stream_factory(), platform::coregraphics::system_pointer(),
          system_tick_clock(), std::move(codec), nullptr};
}

// The base is initialised first and copies the clock before services is moved from. Initialisers
// after that must read services_, as engine_ does, because the parameter no longer holds its
// pointers.
SorvikDisplayStreamApple::SorvikDisplayStreamApple(const SorvikDisplayStreamImpl& impl, DisplayStreamServices services)
    : SorvikDisplayStream(impl.agreedWidth, impl.agreedHeight, services.clock),
      services_(std::move(services)),
      encoder_(impl.encoder),
      sourceRect_(impl.sourceRect),
      screen_(impl.screen),
      useColorSync_(impl.useColorSync != 0),
      queueLabel_(fmt::format("QXDisplayStream-{}", gStreamCounter.fetch_add(1))),
      engine_(std::make_unique<ComputeEngine::MetalComputeEngine>(services_.device, width_, height_, impl.loggerPath)) {}

// The base releases the frames still waiting, once capture and the tick thread have ended.
SorvikDisplayStreamApple::~SorvikDisplayStreamApple() { stop(); }

Encoder* SorvikDisplayStreamApple::encoder() {
  std::lock_guard lock(frameMutex_);
  return encoder_;
}

bool SorvikDisplayStreamApple::start() {
  if (running_) return true;
  if (!screen_) {
    logError(__LINE__, "SorvikDisplayStreamApple::start(): Invalid screen object");
    return false;
  }
  if (screen_->id == 0) {
    logError(__LINE__, "SorvikDisplayStreamApple::start(): Invalid display ID");
    return false;
  }
  platform::coregraphics::DisplayStreamConfig config;
  config.display = screen_->id;
  config.source_rect = sourceRect_;
  config.output_width = width_;
  config.output_height = height_;
  config.show_cursor = true;
  // One frame is held as the diff's reference, one waits, one is diffed: the fourth is captured into.
  config.queue_depth = 4;
  config.queue_label = queueLabel_;
  // Capture starts before the tick thread, so that a capture that cannot start sends no pulse.
  displayStream_ = services_.streams->create(
      config, [this](FrameStatus status, std::shared_ptr<FrameBuffer> surface) { onCaptureStatus(status, std::move(surface)); });
  // Creation and start can each fail. Dropping the object in both cases means a later stop() does
  // not wait for a Stopped report.
  if (!displayStream_ || !displayStream_->start()) {
    displayStream_.reset();
    logError(__LINE__, fmt::format("SorvikDisplayStreamApple::start(): Failed to create display stream for display ID {}",
                                   screen_->id));
    return false;
  }
  std::fputs("SorvikDisplayStream::start(): Sorvik engine v3 display stream started with: 3 frame processing threads.\n",
             stderr);
  // A frame may already be queued by now. The tick loop looks at the queue before its first sleep,
  // so that frame is not left waiting.
  return SorvikDisplayStream::start();
}

void SorvikDisplayStreamApple::stop() {
  // After this the tick thread no longer uses the engine or the encoder. A repeated stop returns
  // early here, finds no capture stream and only clears the encoder again.
  SorvikDisplayStream::stop();
  if (displayStream_) {
    // Set before capture is told to stop, because the report can arrive at once. With the flag
    // still false it would be ignored and the wait would last the full limit.
    stopWaiting_ = true;
    displayStream_->stop();
    if (!services_.clock->acquire_for(stopSemaphore_, kStopLimit)) {
      // Stopped may still come between the timeout and here; take it so the semaphore stays clear.
      if (!stopWaiting_.exchange(false)) (void)stopSemaphore_.try_acquire();
      sorvik_utils::log::warn(kComponent, "display stream {} did not report its stop within 2 s; releasing it",
                              queueLabel_);
    }
    displayStream_.reset();
  }
  // The lock pairs with encoder(), which answers null from here on.
  std::lock_guard lock(frameMutex_);
  encoder_ = nullptr;
}

void SorvikDisplayStreamApple::onCaptureStatus(FrameStatus status, std::shared_ptr<FrameBuffer> surface) {
  if (status == FrameStatus::Complete) {
    storeFrameInQueue(std::move(surface));
  } else if (status == FrameStatus::Stopped) {
    // The exchange lets one report release the semaphore once per wait. A second release could
    // push a binary semaphore past its maximum of 1.
    if (stopWaiting_.exchange(false)) stopSemaphore_.release();
  }
}

void SorvikDisplayStreamApple::storeFrameInQueue(std::shared_ptr<FrameBuffer> surface) {
  if (!surface) {
    std::fputs("SorvikDisplayStream::storeFrameInQueue(): Error: frameSurface invalid!\n", stderr);
    return;
  }
  if (surface->pixel_format() != platform::iosurface::kPixelFormatBGRA) {
    std::fputs("SorvikDisplayStream::storeFrameInQueue(): Error: Only BGRA surfaces supported for now!\n", stderr);
    return;
  }
  Codec::SorvikFrame_t frame;
  // This takes frameMutex_, so the capture thread can wait here while an encoder call is in
  // progress.
  frame.frameNumber = frameNumber();
  services_.codec->frame_format_new(&frame.format, surface->width(), surface->height(), 1);
  // Raised before queueing, since the tick thread may take the frame and lower the count as soon
  // as it is in the queue.
  surface->increment_use_count();
  frame.surface = std::move(surface);
  // A displaced frame never reaches processFrame, so its use count is lowered here.
  if (auto replaced = frameQueue_.replaceOrPut(std::move(frame))) releaseFrame(*replaced);
  frameStored();
}

// A pause takes hold here, once a frame is waiting; with an empty queue, pulses still go out.
// During the wait newer captures replace the queued frame, so a resume continues with the latest
// picture.
void SorvikDisplayStreamApple::processFrame() {
  while (paused_ && !stopRequested_) services_.clock->sleep_for(kPausedPoll, stopRequested_);
  if (frameQueue_.empty()) return;
  Codec::SorvikFrame_t frame = frameQueue_.get();
  if (!frame.surface) {
    std::fputs("SorvikDisplayStreamApple::processFrame(): currentFrame is empty, now skipping!\n", stderr);
    return;
  }
  engine_->setDiffKernelArguments(frame.surface);
  engine_->runDiffKernel();
  // Without a change markSubmitted is not called, so the time since the last submission keeps
  // growing towards the next pulse.
  if (engine_->dirtyRectFound()) {
    const std::optional<CursorTile> cursor = tileCoordClosestToCursor();
    if (const std::uint32_t* flags = engine_->hostDiffResultsPtr()) submitProcessedFrame(flags, cursor);
  }
  engine_->resetDeviceBuffers();
  // Reached with or without a submission, and balances the increment made in storeFrameInQueue.
  releaseFrame(frame);
}

std::pair<std::uint64_t, double> SorvikDisplayStreamApple::submitProcessedFrame(const std::uint32_t* flags,
                                                                                std::optional<CursorTile> cursor) {
  const ComputeEngine::DirtyRectBounds bounds = engine_->getDirtyRectBounds();
  const auto waitStart = services_.clock->now();
  // The copy is waited for before the lock is taken, so it does not block the capture thread in
  // frameNumber().
  engine_->copyDirtyRectToHostBuffer();
  const std::chrono::duration<double, std::milli> waited = services_.clock->now() - waitStart;

  std::lock_guard lock(frameMutex_);
  const std::uint64_t number = frameNumber_;
  if (encoder_ != nullptr) {
    // The right and bottom edges are exclusive: left 64 and right 192 give a width of 128.
    const std::uint64_t width = bounds.right - bounds.left;
    const std::uint64_t height = bounds.bottom - bounds.top;
    // The row stride is that of the whole reference picture, not of the sub-rectangle, because the
    // pixels are passed in place.
    FrameFormat format{width, height, 4, engine_->referenceBytesPerRow(), false};
    const std::uint32_t cursorWords[2] = {cursor ? cursor->first : 0, cursor ? cursor->second : 0};
    // The flags cover the full tile grid, while the minimum tile coordinates place the
    // sub-rectangle within it.
    services_.codec->encoder_submit_frame_from_subrect(
        encoder_, engine_->dirtyRectInReference(), &format, static_cast<std::uint32_t>(tilesX_),
        static_cast<std::uint32_t>(tilesY_), flags, static_cast<std::int32_t>(bounds.minTileX),
        static_cast<std::int32_t>(bounds.minTileY), width, height, cursor ? cursorWords : nullptr);
  }
  markSubmitted();
  return {number, waited.count()};
}

void SorvikDisplayStreamApple::submitEmptyFrame() {
  std::lock_guard lock(frameMutex_);
  services_.codec->encoder_analysis_pulse(encoder_);
  // Counting the pulse as a submission restarts the timer: with about 0 ms elapsed, the tick loop
  // next sleeps 16 + 0.5 ms.
  markSubmitted();
}

std::optional<CursorTile> SorvikDisplayStreamApple::tileCoordClosestToCursor() {
  const auto mouse = services_.pointer->mouse_location();
  if (!mouse) return std::nullopt;
  std::optional<platform::coregraphics::Rect> frame;
  double scale = 1.0;
  if (screen_) {
    frame = screen_->frame;
    scale = screen_->backing_scale_factor;
  }
  const auto offset = cursorPixelOffset(mouse->x, mouse->y, frame, scale, sourceRect_.x, sourceRect_.y);
  if (!offset) return std::nullopt;
  // Pixels become tile indices here; with 64-pixel tiles, offset 130 lies in tile 2.
  return CursorTile{static_cast<std::uint32_t>(services_.codec->pixel_to_tile_offset(offset->x)),
                    static_cast<std::uint32_t>(services_.codec->pixel_to_tile_offset(offset->y))};
}

}  // namespace framework::gpu
