// The session properties and profile levels the compression session writes, with their platform
// keys and constants. A value without one is a programming error that stops the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace apple_api::video_toolbox::compression_types {

#define APPLE_API_COMPRESSION_PROPERTIES(X) \
  X(RealTime)                               \
  X(AllowFrameReordering)                   \
  X(AverageBitrate)                         \
  X(ProfileLevel)                           \
  X(DataRateLimits)                         \
  X(ExpectedFrameRate)                      \
  X(MaxFrameKeyInterval)                    \
  X(MaxFrameKeyIntervalDuration)            \
  X(MaxFrameDelayCount)                     \
  X(LongTermReferenceLossHandling)          \
  X(MaxFrameQuantization)

#define APPLE_API_PROFILE_LEVELS(X)                                                                     \
  X(HEVC_Main_AutoLevel) X(HEVC_Main10_AutoLevel) X(H264_Baseline_1_3) X(H264_Baseline_3_0)             \
  X(H264_Baseline_3_1) X(H264_Baseline_3_2) X(H264_Baseline_4_0) X(H264_Baseline_4_1)                   \
  X(H264_Baseline_4_2) X(H264_Baseline_5_0) X(H264_Baseline_5_1) X(H264_Baseline_5_2)                   \
  X(H264_Baseline_AutoLevel) X(H264_Main_3_0) X(H264_Main_3_1) X(H264_Main_3_2) X(H264_Main_4_0)        \
  X(H264_Main_4_1) X(H264_Main_4_2) X(H264_Main_5_0) X(H264_Main_5_1) X(H264_Main_5_2)                  \
  X(H264_Main_AutoLevel) X(H264_Extended_5_0) X(H264_Extended_AutoLevel) X(H264_High_3_0)               \
  X(H264_High_3_1) X(H264_High_3_2) X(H264_High_4_0) X(H264_High_4_1) X(H264_High_4_2) X(H264_High_5_0) \
  X(H264_High_5_1) X(H264_High_5_2) X(H264_High_AutoLevel) X(MP4V_Simple_L0) X(MP4V_Simple_L1)          \
  X(MP4V_Simple_L2) X(MP4V_Simple_L3) X(MP4V_Main_L2) X(MP4V_Main_L3) X(MP4V_Main_L4)                   \
  X(MP4V_AdvancedSimple_L0) X(MP4V_AdvancedSimple_L1) X(MP4V_AdvancedSimple_L2)                         \
  X(MP4V_AdvancedSimple_L3) X(MP4V_AdvancedSimple_L4) X(H263_Profile0_Level10)                          \
  X(H263_Profile0_Level45) X(H263_Profile3_Level45) X(H264_ConstrainedBaseline_AutoLevel)               \
  X(H264_ConstrainedHigh_AutoLevel)

#define APPLE_API_ENUM_NAME(name) name,
enum class CompressionProperty : std::uint8_t { APPLE_API_COMPRESSION_PROPERTIES(APPLE_API_ENUM_NAME) };
enum class CompressionProfileLevel : std::uint8_t { APPLE_API_PROFILE_LEVELS(APPLE_API_ENUM_NAME) };
#undef APPLE_API_ENUM_NAME

// The value's name.
std::string_view debug(CompressionProperty property);
std::string_view debug(CompressionProfileLevel level);

// The platform key; values 9 and 10 stop the program ("Unexpected compression property {}").
std::string_view property_key(CompressionProperty property);
// The platform constant (the level's name); values 50 and 51 stop the program
// ("Unexpected compression profile {}").
std::string_view profile_level_constant(CompressionProfileLevel level);

}  // namespace apple_api::video_toolbox::compression_types
