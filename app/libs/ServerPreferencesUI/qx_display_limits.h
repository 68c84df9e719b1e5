// The display product's two limits kept in the user defaults: the largest display resolution
// ("maxDisplayResolutionWidth", "maxDisplayResolutionHeight") and the highest refresh rate
// ("maxDisplayRefresh"). Whoever calls owns the thread the defaults are used on.
#pragma once

#include "framework/Foundation/geometry.h"
#include "platform/foundation/user_defaults.h"

namespace app::server_preferences_ui {

inline constexpr const char* kMaxDisplayResolutionWidthKey = "maxDisplayResolutionWidth";
inline constexpr const char* kMaxDisplayResolutionHeightKey = "maxDisplayResolutionHeight";
inline constexpr const char* kMaxDisplayRefreshKey = "maxDisplayRefresh";

// A zero size when either number is missing, not a number, or zero.
framework::foundation::CGSize maxDisplayResolution(const platform::foundation::UserDefaults& defaults);
void setMaxDisplayResolution(platform::foundation::UserDefaults& defaults, framework::foundation::CGSize size);
// 0 when missing.
float maxDisplayRefresh(const platform::foundation::UserDefaults& defaults);
void setMaxDisplayRefresh(platform::foundation::UserDefaults& defaults, float refresh);

}  // namespace app::server_preferences_ui
