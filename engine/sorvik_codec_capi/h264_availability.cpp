// Whether this machine can encode H.264: the H.264 backend opens and prepares a 64 × 64 session
// once, on the first question, and the answer holds for the process.
#include <exception>

#include "sorvik/qxcodec.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "sorvik_utils/log.h"

namespace {
constexpr std::string_view kH264AvailabilityTarget = "sorvik_codec_capi::h264_availability";

bool probe() {
  try {
    namespace vt = platform::videotoolbox;
    vt::LibavcodecCompressionSessions sessions;
    vt::SessionParameters params;
    params.width = 64;
    params.height = 64;
    auto session = sessions.create(params, [](vt::OSStatus, std::uint32_t, std::optional<vt::SampleBuffer>) {});
    const bool available = session.has_value() && (*session)->prepare_to_encode_frames() == vt::kNoErr;
    sorvik_utils::log::info(kH264AvailabilityTarget, "H.264 encoder available: {}", available);
    return available;
  } catch (const std::exception& e) {
    sorvik_utils::log::error(kH264AvailabilityTarget, "H.264 encoder probe failed: {}", e.what());
    return false;
  }
}
}  // namespace

extern "C" SORVIK_EXPORT bool qxcodec_h264_encoder_available(void) {
  static const bool available = probe();
  return available;
}
