// The compression-session facility on libavcodec's libx264 encoder (preset ultrafast, tune
// zerolatency, no B-frames, forced key frames as IDRs, parameter sets before every IDR). A system
// without libx264 has no encoder: creation fails with kCouldNotFindVideoEncoderErr. Frames are
// encoded on the thread that calls encode_frame, which also runs the output callback.
#pragma once

#include <string>

#include "platform/videotoolbox/compression_session.h"

namespace platform::videotoolbox {

struct LibavcodecOptions {
  int threads = 0;  // x264 threads; 0 lets libx264 choose
  // The libavcodec encoder looked up at creation; another name stands in for a system without it.
  std::string encoder_name = "libx264";
};

class LibavcodecCompressionSessions : public CompressionSessions {
 public:
  explicit LibavcodecCompressionSessions(LibavcodecOptions options = {});

  std::expected<std::unique_ptr<CompressionSession>, OSStatus> create(const SessionParameters& params,
                                                                    OutputCallback output) override;

 private:
  LibavcodecOptions options_;
};

}  // namespace platform::videotoolbox
