/*
 * Reads and writes the display preferences in a defaults store that the caller passes in, keeping
 * no state here. Sizes and the refresh rate are read through one helper that can yield none, which
 * their readers turn into zero. The display mode is the one setting whose reads and writes are
 * logged.
 */
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"

#include <fmt/format.h>

namespace app::vexa {
namespace {

using framework::foundation::QXLogLevel;

// None both for a key without an object and for an object that double_value gives no number for,
// so callers handle the two alike.
std::optional<double> number(const platform::foundation::UserDefaults& defaults, const char* key) {
  const auto value = defaults.objectForKey(key);
  return value ? platform::foundation::double_value(*value) : std::nullopt;
}

}  // namespace

framework::foundation::CGSize maxDisplayResolution(const platform::foundation::UserDefaults& defaults) {
  const auto width = number(defaults, kVXMaxDisplayResolutionWidthKey);
  const auto height = number(defaults, kVXMaxDisplayResolutionHeightKey);
  // One missing or zero side discards the other too: a stored 1920 by 0 reads as the zero size.
  if (!width || !height || *width == 0 || *height == 0) return {};
  return {*width, *height};
}

void setMaxDisplayResolution(platform::foundation::UserDefaults& defaults, framework::foundation::CGSize size) {
  // Writing the zero size lifts the limit, because the reader takes a zero side for none.
  defaults.setDouble(size.width, kVXMaxDisplayResolutionWidthKey);
  defaults.setDouble(size.height, kVXMaxDisplayResolutionHeightKey);
}

float maxDisplayRefresh(const platform::foundation::UserDefaults& defaults) {
  // 0 is returned for an absent rate as well as for a stored 0; the double is narrowed to float.
  return static_cast<float>(number(defaults, kVXMaxDisplayRefreshKey).value_or(0.0));
}

void setMaxDisplayRefresh(platform::foundation::UserDefaults& defaults, float refresh) {
  defaults.setDouble(refresh, kVXMaxDisplayRefreshKey);
}

bool retinaLastEnabled(const platform::foundation::UserDefaults& defaults) {
  return defaults.boolForKey(kVXRetinaLastEnabledKey);
}

void setRetinaLastEnabled(platform::foundation::UserDefaults& defaults, bool enabled) {
  defaults.setBool(enabled, kVXRetinaLastEnabledKey);
}

VXDisplayMode displayMode(const platform::foundation::UserDefaults& defaults,
                          const framework::foundation::QXLogWriter& log) {
  const std::int64_t raw = defaults.integerForKey(kVXDisplayModeKey);
  const VXDisplayMode mode = raw == 1 ? VXDisplayMode::Mirror : VXDisplayMode::Extend;
  // The raw number is logged beside the mode because the mode hides it: a stored 7 gives Extend
  // with raw value 7.
  log.write(QXLogLevel::Info, fmt::format("Reading displayMode from UserDefaults: {}, raw value {}",
                                          mode == VXDisplayMode::Mirror ? "Mirror (1)" : "Extend (0)", raw));
  return mode;
}

void setDisplayMode(platform::foundation::UserDefaults& defaults, std::int64_t mode,
                    const framework::foundation::QXLogWriter& log) {
  log.write(QXLogLevel::Info,
            fmt::format("Writing displayMode to UserDefaults: {}", mode != 0 ? "Mirror (1)" : "Extend (0)"));
  defaults.setInteger(mode, kVXDisplayModeKey);
}

}  // namespace app::vexa
