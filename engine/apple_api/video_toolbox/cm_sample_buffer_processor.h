// One compressed output (flags and sample) into the frame's Annex B bytes: parameter sets first
// for a key frame, then every unit of the sample behind a 4-byte start code. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "apple_api/video_toolbox/compressed_frame_processor_error.h"
#include "apple_api/video_toolbox/status_error_helper.h"
#include "platform/videotoolbox/sample_buffer.h"

namespace apple_api::video_toolbox {

struct CompressedFrameProcessor {
  static std::expected<std::vector<std::uint8_t>, CompressedFrameProcessorError> process(
      status_error_helper::CompressedFrameFlags flags, const platform::videotoolbox::SampleBuffer* sample_buffer);
};

}  // namespace apple_api::video_toolbox
