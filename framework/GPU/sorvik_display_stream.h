// The base of the application's display stream: the one-waiting-frame queue, the frame-tick
// thread, the frame number and the stop, run and pause flags. The tick thread sleeps until a frame
// is stored or the pulse is due: a waiting frame is processed, or after more than 16 ms without a
// submission one empty pulse goes out. The caller's thread runs start, stop, pause and resume; the capture thread stores
// frames; the frame mutex serialises every encoder call with the frame number. A subclass stops
// the tick thread in its own destructor, before its members go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/GPU/circular_buffer.h"
#include "framework/GPU/encoder_functions.h"
#include "framework/GPU/tick_clock.h"
#include "platform/iosurface/frame_buffer.h"
#include "sorvik_utils/thread.h"

namespace Codec {

// One captured frame waiting for processing; no surface means no frame. The surface's use count
// is raised while the frame waits and lowered once when it is released.
struct SorvikFrame_t {
  std::uint64_t frameNumber = 0;
  framework::gpu::FrameFormat format;
  std::shared_ptr<platform::iosurface::FrameBuffer> surface;
};

}  // namespace Codec

namespace framework::gpu {

// The frame number carried from one stream to the next within the process (0: none yet).
extern std::atomic<std::uint64_t> gSorvikv3Generation;

// The tile under the cursor, x then y.
using CursorTile = std::pair<std::uint32_t, std::uint32_t>;

class SorvikDisplayStream {
 public:
  SorvikDisplayStream(std::uint64_t width, std::uint64_t height, std::shared_ptr<TickClock> clock);
  virtual ~SorvikDisplayStream();
  SorvikDisplayStream(const SorvikDisplayStream&) = delete;
  SorvikDisplayStream& operator=(const SorvikDisplayStream&) = delete;

  virtual bool start();
  virtual void stop();
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  bool isRunning() const { return running_; }
  bool isPaused() const { return paused_; }

  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  std::uint64_t tilesX() const { return tilesX_; }
  std::uint64_t tilesY() const { return tilesY_; }
  std::uint64_t frameNumber();
  // (frame number, milliseconds since the last submission)
  std::pair<std::uint64_t, double> getFrameTock();

 protected:
  virtual void processFrame() {}
  virtual void submitEmptyFrame() {}
  virtual std::optional<CursorTile> tileCoordClosestToCursor() { return std::nullopt; }

  void frameTickLoop();
  void frameTimerTick();
  // Lowers the use count of the frame's surface and drops the reference.
  static void releaseFrame(Codec::SorvikFrame_t& frame);
  // Advances the frame number and the time of the last submission; call under frameMutex_.
  void markSubmitted();
  // Wakes the tick thread for a frame just put in the queue.
  void frameStored();

  const std::uint64_t width_, height_, tilesX_, tilesY_;
  std::shared_ptr<TickClock> clock_;
  std::atomic<bool> stopRequested_{false}, running_{false}, paused_{false};
  std::mutex frameMutex_;
  std::uint64_t frameNumber_;
  TickClock::TimePoint lastFrameTime_;
  CircularBuffer<Codec::SorvikFrame_t> frameQueue_{4};
  TickSignal wake_;

 private:
  sorvik_utils::thread::JoinHandle<void> tickThread_;
};

}  // namespace framework::gpu
