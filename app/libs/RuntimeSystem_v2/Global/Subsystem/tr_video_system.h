// The encoder's settings, the rate control's mode and its saved meters, under "video".
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

#define TR_VIDEO_KEYS(K)                                                                     \
  K(useRetinaResolution, UseRetinaResolution, RW, bool)                                     \
  K(useColorSync, UseColorSync, RW, bool)                                                   \
  K(rateControlMode, RateControlMode, RW, std::uint32_t)                                    \
  K(manualRateControlMeteredThroughput, ManualRateControlMeteredThroughput, RW, std::uint32_t) \
  K(debugOverlayFlags, DebugOverlayFlags, RW, std::uint8_t)                                 \
  K(preferredCodecMode, PreferredCodecMode, RW, std::uint8_t)

class TRVideoSystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRVideoSystem, "video")
  TR_NODE_KEYS(TR_VIDEO_KEYS)

  // "video.compute_mode", a store key the node does not declare.
  void resetToDefaults() const;
  // At "video.rate_control_storage.<name>", created when new. A meter outside the unsigned 32-bit
  // range, an empty name or one over 255 bytes is refused (logged) and nothing is written.
  void saveMeter(std::int64_t meter, std::string_view name) const;
  // 0 for a name never saved, for a name a save would refuse, and when the store answers with an error.
  std::int64_t meterForName(std::string_view name) const;
};

}  // namespace app::runtime_system
