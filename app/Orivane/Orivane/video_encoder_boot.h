// The boot's video pieces: the video encoder service on the host's channel 5 with the current
// selection, the "video" node's keys bound to it, and the facade the rest of the application uses
// (with the node's "debugOverlayFlags" bound to the facade). Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/Orivane/Orivane/video_encoder_helper.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"
#include "platform/foundation/notification_center.h"

namespace app::orivane {

class VideoEncoderBoot {
 public:
  VideoEncoderBoot() = default;
  ~VideoEncoderBoot();  // shuts the service down
  VideoEncoderBoot(const VideoEncoderBoot&) = delete;
  VideoEncoderBoot& operator=(const VideoEncoderBoot&) = delete;

  // Once; nothing (after an Error line) when the host has no channel 5.
  void create();
  const std::shared_ptr<VideoEncoderHelper>& helper() const { return helper_; }
  void stop();
  std::optional<std::int64_t> smoothedMeteredThroughput() const;

 private:
  std::shared_ptr<app::codec::QXVideoEncoderService> service_;
  std::shared_ptr<VideoEncoderHelper> helper_;
  std::vector<std::shared_ptr<app::runtime_system::QXKeyValueObservable>> bound_;
};

}  // namespace app::orivane
