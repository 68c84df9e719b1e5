/*
 * Answers from its arguments alone and keeps no state, so a session can ask at any point of its
 * life and the same question gets the same answer.
 */
#include "platform/videotoolbox/session_rules.h"

#include <variant>

namespace platform::videotoolbox {

OSStatus session_parameters_status(const SessionParameters& params) {
  if (params.pixel_format != kPixelFormat32BGRA || params.width <= 0 || params.height <= 0) return kParameterErr;
  return kNoErr;
}

OSStatus property_write_status(std::string_view key, const PropertyValue& value) {
  namespace k = property_key;
  if (key == k::kRealTime || key == k::kAllowFrameReordering) {
    // Real-time, in-order output is the only mode: zerolatency without B-frames.
    if (!std::holds_alternative<bool>(value)) return kParameterErr;
    return key == k::kAllowFrameReordering && std::get<bool>(value) ? kPropertyNotSupportedErr : kNoErr;
  }
  if (key == k::kProfileLevel) {
    const auto* level = std::get_if<std::string>(&value);
    // A value that is not a string gives a null pointer here and so counts as not supported, not
    // as a wrong parameter as with the other keys.
    return level && !profile_of_level(*level).empty() ? kNoErr : kPropertyNotSupportedErr;
  }
  if (key == k::kAverageBitRate) {
    const auto* bits = std::get_if<std::int32_t>(&value);
    return bits && *bits >= 0 ? kNoErr : kParameterErr;
  }
  if (key == k::kDataRateLimits) {
    const auto* limits = std::get_if<std::vector<std::int32_t>>(&value);
    // The size is tested before the elements are read, so a short list is refused without indexing
    // past its end.
    return limits && limits->size() == 2 && (*limits)[0] >= 0 && (*limits)[1] > 0 ? kNoErr : kParameterErr;
  }
  return kPropertyNotSupportedErr;
}

std::string profile_of_level(std::string_view level) {
  // The prefix runs through the underscore and starts at the front, so
  // "H264_ConstrainedHigh_AutoLevel" matches none of the three.
  if (level.starts_with("H264_Baseline_")) return "baseline";
  if (level.starts_with("H264_Main_")) return "main";
  if (level.starts_with("H264_High_")) return "high";
  return {};
}

// Rounds up to a multiple of 64: width 100 gives 400 + 63 = 463, masked to 448, while width 16
// gives exactly 64 and stays there.
std::uint64_t pool_bytes_per_row(std::uint64_t width) { return (width * 4 + 63) & ~std::uint64_t{63}; }

}  // namespace platform::videotoolbox
