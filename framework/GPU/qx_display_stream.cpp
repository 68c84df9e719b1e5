/*
 * Keeps one configuration and at most one live stream, building a new stream from the stored
 * values on each start that finds none running. Configure must have succeeded before start. The
 * encoder and colour setting are copied into the stream at start, so changing them later has no
 * effect on a stream that is already running.
 */
#include "framework/GPU/qx_display_stream.h"

#include <cstdio>

namespace framework::gpu {

QXDisplayStream::QXDisplayStream(DisplayStreamServices services) : services_(std::move(services)) {}

QXDisplayStream::~QXDisplayStream() {
  if (sorvikDisplayStream_) sorvikDisplayStream_->stop();
}

QXDisplaySize QXDisplayStream::configureWithRequestedDisplaySize(
    const QXDisplaySize& requested, const std::optional<platform::coregraphics::DisplayScreen>& screen,
    const platform::coregraphics::Rect& sourceRect, const std::string& loggerPath) {
  if (!screen) {
    std::fputs("Screen is nil\n", stderr);
    return QXDisplaySizeMake(0, 0, 0.0f);
  }
  screen_ = screen;
  requestedSize_ = requested;
  // The agreement gives two values: agreedSize is kept for the stream's pixel dimensions, while
  // answer goes back to the caller.
  const AgreedCaptureSize agreed = agreeCaptureSize(requested, screen->backing_scale_factor, sourceRect);
  agreedSize_ = agreed.agreedSize;
  loggerPath_ = loggerPath;
  configured_ = true;
  logicalSourceRect_ = sourceRect;
  return agreed.answer;
}

bool QXDisplayStream::start() {
  if (sorvikDisplayStream_ && sorvikDisplayStream_->isRunning()) {
    std::fputs("A display stream worker is already running, ignoring start\n", stderr);
    return true;
  }
  if (!configured_) {
    std::fputs("DisplayStream: must call -configureWithRequestedDisplaySize before -start!\n", stderr);
    return false;
  }
  displayStreamImpl_ = {};
  displayStreamImpl_.agreedWidth = static_cast<std::uint64_t>(agreedSize_.width);
  displayStreamImpl_.agreedHeight = static_cast<std::uint64_t>(agreedSize_.height);
  displayStreamImpl_.encoder = encoder_;
  displayStreamImpl_.useColorSync = useColorSync_ ? 1 : 0;
  displayStreamImpl_.screen = screen_;
  displayStreamImpl_.sourceRect = logicalSourceRect_;
  displayStreamImpl_.loggerPath = loggerPath_;
  // The previous stream goes first, so that its frame number carries over to the new one.
  sorvikDisplayStream_.reset();
  sorvikDisplayStream_ = std::make_shared<SorvikDisplayStreamApple>(displayStreamImpl_, services_);
  if (!sorvikDisplayStream_->start()) {
    // Dropping the failed stream keeps isActive() false.
    sorvikDisplayStream_.reset();
    return false;
  }
  return true;
}

void QXDisplayStream::stop() {
  if (!sorvikDisplayStream_ || !sorvikDisplayStream_->isRunning()) return;
  sorvikDisplayStream_->stop();
  // Only the copy handed to the stream is cleared. encoder_ stays set, so a later start uses the
  // same encoder unless setEncoder changes it.
  displayStreamImpl_.encoder = nullptr;
  sorvikDisplayStream_.reset();
}

void QXDisplayStream::pause() {
  // The pause is a flag on the stream object, so a stream built later begins unpaused.
  if (sorvikDisplayStream_) sorvikDisplayStream_->pause();
  std::fputs("Paused display stream\n", stderr);
}

void QXDisplayStream::resume() {
  if (sorvikDisplayStream_) sorvikDisplayStream_->resume();
  std::fputs("Resumed display stream\n", stderr);
}

}  // namespace framework::gpu
