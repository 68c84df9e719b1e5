// The video node ("video"): the Mac's screen-video preferences that both sides see, with the
// rate-control storage nested under "rate_control_storage" (between
// `manual_rate_control_metered_throughput` and `debug_overlay_flags` in the reset order).
#pragma once

#include <cstdint>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/video/rate_control.h"

namespace sorvik_runtime::store::video {

// Codes whose meanings no component interprets; the node checks their range and syncs them.
enum class CodecEngineVersion : std::uint8_t { V0 = 0, V1 = 1, V2 = 2 };
SORVIK_STORED_CODES(CodecEngineVersion, 0, 1, 2)

enum class ComputeMode : std::uint8_t { Mode0 = 0, Mode1 = 1, Mode2 = 2, Mode3 = 3 };
SORVIK_STORED_CODES(ComputeMode, 0, 1, 2, 3)

// 0 and 2 Kalman-filter estimate, 1 regression analysis, 3 the manual throughput.
enum class RateControl : std::uint8_t { Kalman = 0, Regression = 1, Kalman2 = 2, Manual = 3 };
SORVIK_STORED_CODES(RateControl, 0, 1, 2, 3)

// 0 automatic (H.264 and tiles), 1 tiles only, 2 H.264.
enum class PreferredCodecMode : std::uint8_t { Automatic = 0, TilesOnly = 1, H264 = 2 };
SORVIK_STORED_CODES(PreferredCodecMode, 0, 1, 2)

inline constexpr std::string_view kRateControlStorageName = "rate_control_storage";

// False for the display product (`VexaDisplay`), true for every other identity, asked anew each time.
bool default_use_color_sync();

#define SORVIK_VIDEO_KEYS(P, N)                                                                        \
  P(use_retina_resolution, bool, Persistent, Server, true)                                             \
  P(use_color_sync, bool, Persistent, Server, default_use_color_sync())                                \
  P(codec_engine_version, CodecEngineVersion, Persistent, Server, CodecEngineVersion::V0)              \
  P(compute_mode, ComputeMode, Persistent, Server, ComputeMode::Mode0)                                 \
  P(rate_control_mode, RateControl, Persistent, Server, RateControl::Kalman)                           \
  P(manual_rate_control_metered_throughput, std::uint32_t, Persistent, Server, 3000u)                  \
  N(rate_control_storage)                                                                              \
  P(debug_overlay_flags, std::uint8_t, Persistent, Server, 0)                                          \
  P(preferred_codec_mode, PreferredCodecMode, Persistent, Server, PreferredCodecMode::Automatic)

class Video : public node::NodeBase {
  SORVIK_NODE_DECLARE(Video)
  SORVIK_VIDEO_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  RateControlStorageSystem rate_control_storage;
};

}  // namespace sorvik_runtime::store::video
