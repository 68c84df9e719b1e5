#include "framework/GPU/sorvik_display_stream.h"

namespace framework::gpu {

std::atomic<std::uint64_t> gSorvikv3Generation{0};

namespace {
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
    clock_->sleep_for(kTickInterval, stopRequested_);
  }
}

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
