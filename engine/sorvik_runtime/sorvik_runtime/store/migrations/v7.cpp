// The step from schema 7 to 8: the Apple Pencil double-tap defaults of three drawing applications.
#include <array>

#include "sorvik_runtime/sorvik_runtime/store/migrations.h"

namespace sorvik_runtime::store::migrations::v7 {

// Overwrites just the three double-tap fields, so everything else in the stored profile stays as
// it was. `defaults` is this function's own copy, which is why its shortcuts can be moved out.
void set_pencil_double_tap_custom_defaults(AppDefaultProfile defaults, workspace::app_profiles::model::v3::AppProfile& stored) {
  stored.apple_pencil_double_tap_enabled = defaults.profile.apple_pencil_double_tap_enabled;
  stored.apple_pencil_double_tap_shortcut_1 = std::move(defaults.profile.apple_pencil_double_tap_shortcut_1);
  stored.apple_pencil_double_tap_shortcut_2 = std::move(defaults.profile.apple_pencil_double_tap_shortcut_2);
}

std::span<const AppWithNewCustomDefaults> apps_with_new_custom_defaults() {
  // Static, because the returned span only points at the array. Each name has "mac" after its
  // first point, so the re-encoding updates the mac map.
  static constexpr std::array<AppWithNewCustomDefaults, 3> kApps{{
      {"TRAppProfile.mac.ClipStudioPaint.json", &set_pencil_double_tap_custom_defaults},
      {"TRAppProfile.mac.Illustrator.json", &set_pencil_double_tap_custom_defaults},
      {"TRAppProfile.mac.Photoshop.json", &set_pencil_double_tap_custom_defaults},
  }};
  return kApps;
}

}  // namespace sorvik_runtime::store::migrations::v7
