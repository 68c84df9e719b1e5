// The facade through which the application reaches the video encoder service: every command runs
// on the service's serial queue, asynchronously; the two queries read the service's figures at
// once, on the caller's thread, so that they never wait behind queued work.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/libs/Codec/qx_video_encoder_service.h"

namespace app::orivane {

class VideoEncoderHelper {
 public:
  explicit VideoEncoderHelper(std::shared_ptr<app::codec::QXVideoEncoderService> encoder);

  void start();
  void stop();
  void pause();
  void resume();
  // A block that itself queues stop and then start.
  void restart();
  void updateScreenSelectionWithSelection(app::screen_manager_ui::QXScreenSelection::Ptr selection);
  void startRecordingNetworkStats();
  void stopRecordingNetworkStats();
  // Stored here at once; the service gets it between a queued stop and start.
  void setDebugOverlayFlags(std::uint8_t flags);
  std::uint8_t debugOverlayFlags() const { return debugOverlayFlags_.load(); }

  sorvik_utils::json::Object stats() const;
  std::int64_t smoothedMeteredThroughput() const;

  const std::shared_ptr<app::codec::QXVideoEncoderService>& encoder() const { return encoder_; }

 private:
  void async(std::function<void(app::codec::QXVideoEncoderService&)> work) const;

  std::shared_ptr<app::codec::QXVideoEncoderService> encoder_;
  std::atomic<std::uint8_t> debugOverlayFlags_{0};
};

}  // namespace app::orivane
