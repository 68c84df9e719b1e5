// The display stream over a platform display stream: the capture thread stores each completed
// frame (a newer one replaces the one still waiting), and the tick thread diffs it with the tile
// engine and hands the changed sub-rectangle, its tile flags and the cursor tile to the encoder.
// Shared between its owner and nobody else here; the caller's thread runs start and stop; the
// capture stream's handler runs on the capture thread.
#pragma once

#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "framework/GPU/encoder_functions.h"
#include "framework/GPU/metal_compute_engine.h"
#include "framework/GPU/sorvik_display_stream.h"
#include "framework/GPU/tick_clock.h"
#include "platform/coregraphics/display_screen.h"
#include "platform/coregraphics/display_stream.h"
#include "platform/coregraphics/pointer.h"
#include "platform/metal/diff_device.h"

namespace framework::gpu {

// What a display stream works with; the system ones except the codec, which the caller binds.
struct DisplayStreamServices {
  std::shared_ptr<platform::coregraphics::DisplayStreamFactory> streams;
  std::shared_ptr<platform::coregraphics::Pointer> pointer;
  std::shared_ptr<TickClock> clock;
  std::shared_ptr<EncoderFunctions> codec;
  std::shared_ptr<platform::metal::DiffDevice> device;  // null: the system default device
};
DisplayStreamServices systemDisplayStreamServices(std::shared_ptr<EncoderFunctions> codec);

struct SorvikDisplayStreamImpl {
  std::uint64_t agreedWidth = 0, agreedHeight = 0;
  std::uint64_t numTilesX = 0, numTilesY = 0;  // left 0: the stream computes its own
  Encoder* encoder = nullptr;
  std::int32_t useColorSync = 0;  // Display P3 has no X11 form: accepted and ignored
  std::optional<platform::coregraphics::DisplayScreen> screen;
  platform::coregraphics::Rect sourceRect;
  std::string loggerPath;
};

class SorvikDisplayStreamApple final : public SorvikDisplayStream {
 public:
  SorvikDisplayStreamApple(const SorvikDisplayStreamImpl& impl, DisplayStreamServices services);
  ~SorvikDisplayStreamApple() override;

  // False, with nothing running, when capture could not begin.
  bool start() override;
  // Joins the tick thread, then stops capture and waits up to 2 s for its Stopped report.
  void stop() override;

  // On the capture thread, for every completed frame.
  void storeFrameInQueue(std::shared_ptr<platform::iosurface::FrameBuffer> surface);

  // (frame number before the submission, milliseconds waited for the dirty pixels)
  std::pair<std::uint64_t, double> submitProcessedFrame(const std::uint32_t* flags, std::optional<CursorTile> cursor);
  std::optional<CursorTile> tileCoordClosestToCursor() override;
  Encoder* encoder();

 protected:
  void processFrame() override;
  void submitEmptyFrame() override;

 private:
  void onCaptureStatus(platform::coregraphics::FrameStatus status,
                       std::shared_ptr<platform::iosurface::FrameBuffer> surface);

  DisplayStreamServices services_;
  Encoder* encoder_;  // guarded by frameMutex_
  platform::coregraphics::Rect sourceRect_;
  std::optional<platform::coregraphics::DisplayScreen> screen_;
  // Kept from the start request; X11 capture has no colour matching to switch.
  [[maybe_unused]] bool useColorSync_;
  std::string queueLabel_;
  std::unique_ptr<ComputeEngine::MetalComputeEngine> engine_;
  std::unique_ptr<platform::coregraphics::DisplayStream> displayStream_;
  std::binary_semaphore stopSemaphore_{0};
  std::atomic<bool> stopWaiting_{false};
};

}  // namespace framework::gpu
