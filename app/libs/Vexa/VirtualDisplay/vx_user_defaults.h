// The display product's user defaults: the maximum resolution, the maximum refresh rate, the last
// Retina choice and the display mode. Reads and writes go to the given defaults; safe from any
// thread that the defaults allow.
#pragma once

#include <cstdint>

#include "framework/Foundation/geometry.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/foundation/user_defaults.h"

namespace app::vexa {

enum class VXDisplayMode : std::int64_t { Extend = 0, Mirror = 1 };

inline constexpr const char* kVXMaxDisplayResolutionWidthKey = "maxDisplayResolutionWidth";
inline constexpr const char* kVXMaxDisplayResolutionHeightKey = "maxDisplayResolutionHeight";
inline constexpr const char* kVXMaxDisplayRefreshKey = "maxDisplayRefresh";
inline constexpr const char* kVXRetinaLastEnabledKey = "retinaLastEnabled";
inline constexpr const char* kVXDisplayModeKey = "displayMode";

// Both numbers when both keys hold non-zero numbers; else the zero size (no limit).
framework::foundation::CGSize maxDisplayResolution(const platform::foundation::UserDefaults& defaults);
void setMaxDisplayResolution(platform::foundation::UserDefaults& defaults, framework::foundation::CGSize size);
float maxDisplayRefresh(const platform::foundation::UserDefaults& defaults);
void setMaxDisplayRefresh(platform::foundation::UserDefaults& defaults, float refresh);
bool retinaLastEnabled(const platform::foundation::UserDefaults& defaults);
void setRetinaLastEnabled(platform::foundation::UserDefaults& defaults, bool enabled);
// The stored 1 is Mirror, every other value Extend; both logged.
VXDisplayMode displayMode(const platform::foundation::UserDefaults& defaults,
                          const framework::foundation::QXLogWriter& log);
void setDisplayMode(platform::foundation::UserDefaults& defaults, std::int64_t mode,
                    const framework::foundation::QXLogWriter& log);

}  // namespace app::vexa
