/*
 * Translates the property and profile enums into the text the platform session expects. The enums
 * and the name tables grow from the same macro lists, so a value is its own index into its table.
 * Properties go through a hand-written switch, while profiles use their own name as the constant;
 * an enumerator with no mapping ends in stop.
 */
#include "apple_api/video_toolbox/compression_types.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/videotoolbox/compression_session.h"
#include "sorvik_utils/log.h"

namespace apple_api::video_toolbox::compression_types {
namespace {

#define APPLE_API_ENUM_TEXT(name) #name,
constexpr std::array kPropertyNames = {APPLE_API_COMPRESSION_PROPERTIES(APPLE_API_ENUM_TEXT)};
constexpr std::array kProfileNames = {APPLE_API_PROFILE_LEVELS(APPLE_API_ENUM_TEXT)};
#undef APPLE_API_ENUM_TEXT

// Profiles are split by position: this is value 50, and the two entries from here on have no
// constant. A new mapped level must go before it in the list.
constexpr std::size_t kFirstUnmappedProfile = static_cast<std::size_t>(CompressionProfileLevel::H264_ConstrainedBaseline_AutoLevel);

// The [[noreturn]] lets property_key end without a return after calling it.
[[noreturn]] void stop(const std::string& message) {
  sorvik_utils::log::error("apple_api::video_toolbox::compression_types", "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

std::string_view debug(CompressionProperty property) { return kPropertyNames[static_cast<std::size_t>(property)]; }
std::string_view debug(CompressionProfileLevel level) { return kProfileNames[static_cast<std::size_t>(level)]; }

std::string_view property_key(CompressionProperty property) {
  namespace k = platform::videotoolbox::property_key;
  // Spelled out by hand because the names differ from the keys in places, for example
  // AverageBitrate and kAverageBitRate.
  switch (property) {
    case CompressionProperty::RealTime: return k::kRealTime;
    case CompressionProperty::AllowFrameReordering: return k::kAllowFrameReordering;
    case CompressionProperty::AverageBitrate: return k::kAverageBitRate;
    case CompressionProperty::ProfileLevel: return k::kProfileLevel;
    case CompressionProperty::DataRateLimits: return k::kDataRateLimits;
    case CompressionProperty::ExpectedFrameRate: return k::kExpectedFrameRate;
    case CompressionProperty::MaxFrameKeyInterval: return k::kMaxKeyFrameInterval;
    case CompressionProperty::MaxFrameKeyIntervalDuration: return k::kMaxKeyFrameIntervalDuration;
    case CompressionProperty::MaxFrameDelayCount: return k::kMaxFrameDelayCount;
    default: break;
  }
  stop("Unexpected compression property " + std::string(debug(property)));
}

std::string_view profile_level_constant(CompressionProfileLevel level) {
  if (static_cast<std::size_t>(level) >= kFirstUnmappedProfile) {
    stop("Unexpected compression profile " + std::string(debug(level)));
  }
  return debug(level);
}

}  // namespace apple_api::video_toolbox::compression_types
