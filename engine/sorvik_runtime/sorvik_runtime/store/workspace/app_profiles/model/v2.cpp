/*
 * Converts legacy and version 1 profiles into version 2, whose key combinations are lists of HID
 * usage codes. Containers convert their profile, profiles their shortcuts, and shortcuts their
 * texts through to_codes. The legacy path can lose shortcuts or yield no container, whereas the
 * version 1 path has a result for each input.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v2.h"

namespace sorvik_runtime::store::workspace::app_profiles::model::v2 {

namespace {
// A combination whose characters are all skipped still leaves an empty inner list, so the outer
// list matches the input position by position.
std::vector<std::vector<std::uint32_t>> to_codes(const std::vector<std::string>& combinations) {
  std::vector<std::vector<std::uint32_t>> out;
  out.reserve(combinations.size());
  for (const auto& c : combinations) out.push_back(str_to_keycodes(c));
  return out;
}
}  // namespace

std::optional<AppShortcut> AppShortcut::from(const legacy::OldAppShortcut& old) {
  if (!old.combinations) return std::nullopt;
  return AppShortcut{old.label, to_codes(*old.combinations)};
}

AppShortcut AppShortcut::from(const v1::AppShortcut& old) { return AppShortcut{old.label, to_codes(old.keys)}; }

AppProfile AppProfile::from(const legacy::OldAppProfile& old) {
  AppProfile out;
  for (const auto& s : old.sidebar_shortcuts) {
    // Leaving one out moves later shortcuts up, so positions may differ from the legacy list.
    if (auto c = AppShortcut::from(s)) out.sidebar_shortcuts.push_back(std::move(*c));
  }
  // The conversion itself returns an optional, so a failed one leaves the member absent.
  if (old.two_finger_tap_shortcut) out.two_finger_tap_shortcut = AppShortcut::from(*old.two_finger_tap_shortcut);
  if (old.three_finger_tap_shortcut) out.three_finger_tap_shortcut = AppShortcut::from(*old.three_finger_tap_shortcut);
  return out;
}

AppProfile AppProfile::from(const v1::AppProfile& old) {
  AppProfile out;
  for (const auto& s : old.sidebar_shortcuts) out.sidebar_shortcuts.push_back(AppShortcut::from(s));
  if (old.two_finger_tap_shortcut) out.two_finger_tap_shortcut = AppShortcut::from(*old.two_finger_tap_shortcut);
  if (old.three_finger_tap_shortcut) out.three_finger_tap_shortcut = AppShortcut::from(*old.three_finger_tap_shortcut);
  return out;
}

std::optional<AppProfileContainer> AppProfileContainer::from(const legacy::OldAppProfile& old) {
  // Checked first because the container's identifier is a plain string that cannot express
  // absence.
  if (!old.identifier) return std::nullopt;
  return AppProfileContainer{*old.identifier, AppProfile::from(old), old.aliases};
}

AppProfileContainer AppProfileContainer::from(const v1::AppProfileContainer& old) {
  return AppProfileContainer{old.identifier, AppProfile::from(old.profile), old.identifier_aliases};
}

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::v2
