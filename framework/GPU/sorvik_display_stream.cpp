#include "framework/GPU/sorvik_display_stream.h"

#include <algorithm>

namespace framework::gpu {

std::atomic<std::uint64_t> gSorvikv3Generation{0};

namespace {
// A pulse goes out once more than 16 ms passed without a submission; the wait for it ends half a
// millisecond past that, as the check every 500 µs it replaces did, or at once when a frame comes.
constexpr auto kTickInterval = std::chrono::microseconds(500);
constexpr double kPulseAfterMs = 16.0;
std::uint64_t tilesFor(std::uint64_t pixels) { return (pixels + 63) / 64; }
}  // namespace

SorvikDisplayStream::SorvikDisplayStream(std::uint64_t width, std::uint64_t height, std::shared_ptr<TickClock> clock)
    : width_(width),
      height_(height),
      tilesX_(tilesFor(width)),
      tilesY_(tilesFor(height)),
      clock_(std::move(clock)),
      frameNumber_(gSorvikv3Generation.load() != 0 ? gSorvikv3Generation.load() : 1),
      lastFrameTime_(clock_->now()) {}

SorvikDisplayStream::~SorvikDisplayStream() {
  paused_ = false;
  SorvikDisplayStream::stop();
  while (true) {
    Codec::SorvikFrame_t frame = frameQueue_.get();
    if (!frame.surface) break;
    releaseFrame(frame);
  }
  gSorvikv3Generation = frameNumber();
}

bool SorvikDisplayStream::start() {
  if (running_) return true;
  stopRequested_ = false;
  running_ = true;
  tickThread_ = sorvik_utils::thread::spawn_named("SorvikDisplayStream: frame tick", [this] { frameTickLoop(); });
  return true;
}

void SorvikDisplayStream::stop() {
  if (stopRequested_) return;
  paused_ = false;
  if (running_) {
    stopRequested_ = true;
    running_ = false;
    wake_.signal();
  }
  // The loop catches nothing, so a body that threw has ended like one that returned.
  if (tickThread_.joinable()) (void)tickThread_.join();
}

std::uint64_t SorvikDisplayStream::frameNumber() {
  std::lock_guard lock(frameMutex_);
  return frameNumber_;
}

std::pair<std::uint64_t, double> SorvikDisplayStream::getFrameTock() {
  std::lock_guard lock(frameMutex_);
  const std::chrono::duration<double, std::milli> since = clock_->now() - lastFrameTime_;
  return {frameNumber_, since.count()};
}

void SorvikDisplayStream::markSubmitted() {
  ++frameNumber_;
  lastFrameTime_ = clock_->now();
}

void SorvikDisplayStream::frameTickLoop() {
  while (running_ && !stopRequested_) {
    frameTimerTick();
    const std::chrono::duration<double, std::milli> untilPulse(std::max(0.0, kPulseAfterMs - getFrameTock().second));
    clock_->sleep_until_signalled(std::chrono::duration_cast<TickClock::Duration>(untilPulse) + kTickInterval, wake_,
                                  stopRequested_);
  }
}

void SorvikDisplayStream::frameStored() { wake_.signal(); }

void SorvikDisplayStream::frameTimerTick() {
  if (!frameQueue_.empty())
    processFrame();
  else if (getFrameTock().second > kPulseAfterMs)
    submitEmptyFrame();
}

void SorvikDisplayStream::releaseFrame(Codec::SorvikFrame_t& frame) {
  if (!frame.surface) return;
  frame.surface->decrement_use_count();
  frame.surface.reset();
}

}  // namespace framework::gpu
