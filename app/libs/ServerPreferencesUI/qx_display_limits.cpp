/*
 * Stores the display limits as doubles and reads them back through one helper that accepts real
 * and whole numbers, with anything missing or of another type ending up as zero.
 */
#include "app/libs/ServerPreferencesUI/qx_display_limits.h"

#include <optional>

namespace app::server_preferences_ui {
namespace {

std::optional<double> numberForKey(const platform::foundation::UserDefaults& defaults, const char* key) {
  const auto value = defaults.objectForKey(key);
  if (!value) return std::nullopt;
  if (const auto* real = value->get<double>()) return *real;
  // A whole number under the key is accepted too, so a stored 60 reads as 60.0.
  if (const auto* whole = value->get<std::int64_t>()) return static_cast<double>(*whole);
  return std::nullopt;
}

}  // namespace

framework::foundation::CGSize maxDisplayResolution(const platform::foundation::UserDefaults& defaults) {
  const auto width = numberForKey(defaults, kMaxDisplayResolutionWidthKey);
  const auto height = numberForKey(defaults, kMaxDisplayResolutionHeightKey);
  // One unusable half voids the pair: a width of 3840 without a height gives a zero size, not 3840
  // x 0.
  if (!width || !height || *width == 0 || *height == 0) return {};
  return {*width, *height};
}

void setMaxDisplayResolution(platform::foundation::UserDefaults& defaults, framework::foundation::CGSize size) {
  defaults.setDouble(size.width, kMaxDisplayResolutionWidthKey);
  defaults.setDouble(size.height, kMaxDisplayResolutionHeightKey);
}

float maxDisplayRefresh(const platform::foundation::UserDefaults& defaults) {
  return static_cast<float>(numberForKey(defaults, kMaxDisplayRefreshKey).value_or(0.0));
}

void setMaxDisplayRefresh(platform::foundation::UserDefaults& defaults, float refresh) {
  defaults.setDouble(refresh, kMaxDisplayRefreshKey);
}

}  // namespace app::server_preferences_ui
