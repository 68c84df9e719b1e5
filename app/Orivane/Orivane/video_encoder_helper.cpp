/*
 * Offers the encoder service's commands to callers on other threads. Each command is wrapped in a
 * closure and put on the service's queue, so the caller does not wait for it, while the two
 * figures are read directly. Without an encoder, commands do nothing and the figures come back
 * empty or 0.
 */
#include "app/Orivane/Orivane/video_encoder_helper.h"

#include <fmt/core.h>

#include "framework/Foundation/qx_log.h"

namespace app::orivane {

using app::codec::QXVideoEncoderService;

VideoEncoderHelper::VideoEncoderHelper(std::shared_ptr<QXVideoEncoderService> encoder) : encoder_(std::move(encoder)) {}

// The queued closure holds its own reference to the service, which therefore outlives the helper
// if need be. It does not keep the helper alive: work that captures this needs the helper to exist
// when it runs.
void VideoEncoderHelper::async(std::function<void(QXVideoEncoderService&)> work) const {
  if (!encoder_) return;
  encoder_->serviceQueue()->async([service = encoder_, work = std::move(work)] { work(*service); });
}

void VideoEncoderHelper::start() {
  async([](QXVideoEncoderService& s) { s.start(); });
}
void VideoEncoderHelper::stop() {
  async([](QXVideoEncoderService& s) { s.stop(); });
}
void VideoEncoderHelper::pause() {
  async([](QXVideoEncoderService& s) { s.pause(); });
}
void VideoEncoderHelper::resume() {
  async([](QXVideoEncoderService& s) { s.resume(); });
}
void VideoEncoderHelper::restart() {
  // Already on the queue, this only adds two more entries, so work queued in the meantime goes
  // first: a pause queued right after restart runs before the stop and the start.
  async([this](QXVideoEncoderService&) {
    stop();
    start();
  });
}
void VideoEncoderHelper::updateScreenSelectionWithSelection(app::screen_manager_ui::QXScreenSelection::Ptr selection) {
  async([selection = std::move(selection)](QXVideoEncoderService& s) { s.setScreenSelection(selection); });
}
void VideoEncoderHelper::startRecordingNetworkStats() {
  async([](QXVideoEncoderService& s) { s.startRecordingNetworkStats(); });
}
void VideoEncoderHelper::stopRecordingNetworkStats() {
  async([](QXVideoEncoderService& s) { s.stopRecordingNetworkStats(); });
}

void VideoEncoderHelper::setDebugOverlayFlags(std::uint8_t flags) {
  // The stored copy changes at once, before the queue gets to the service.
  debugOverlayFlags_.store(flags);
  // stop and start merely queue their work, while the setter runs within this closure. The flags
  // are therefore in place first, and the stop and start that follow bring the encoder up with
  // them.
  async([this, flags](QXVideoEncoderService& s) {
    stop();
    framework::foundation::QXLog(__FILE__, __LINE__, framework::foundation::QXLogLevel::Info, "codec set flags {}",
                                 flags);
    s.setDebugOverlayFlags(flags);
    start();
  });
}

// Both figures are safe to read on any thread: reading them here, not behind the queue, keeps a
// backlog of queued work from holding up the caller (the main thread answering the host).
sorvik_utils::json::Object VideoEncoderHelper::stats() const { return encoder_ ? encoder_->stats() : sorvik_utils::json::Object{}; }

// Here 0 also stands for a missing encoder.
std::int64_t VideoEncoderHelper::smoothedMeteredThroughput() const {
  return encoder_ ? encoder_->smoothedMeteredThroughput() : 0;
}

}  // namespace app::orivane
