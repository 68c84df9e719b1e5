// Version 2 of the application profile: key combinations as lists of HID usage codes. Only the
// conversions into it exist; no running path stores or reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v1.h"

namespace sorvik_runtime::store::workspace::app_profiles::model::v2 {

struct AppShortcut {
  std::string label;
  std::vector<std::vector<std::uint32_t>> keys;

  // Each combination split with str_to_keycodes. A legacy shortcut whose combinations could not
  // be read converts to none.
  static std::optional<AppShortcut> from(const legacy::OldAppShortcut& old);
  static AppShortcut from(const v1::AppShortcut& old);
  friend bool operator==(const AppShortcut&, const AppShortcut&) = default;
};

struct AppProfile {
  std::vector<AppShortcut> sidebar_shortcuts;
  std::optional<AppShortcut> two_finger_tap_shortcut;
  std::optional<AppShortcut> three_finger_tap_shortcut;

  // Shortcuts that cannot be converted are left out (a tap shortcut becomes absent).
  static AppProfile from(const legacy::OldAppProfile& old);
  static AppProfile from(const v1::AppProfile& old);
  friend bool operator==(const AppProfile&, const AppProfile&) = default;
};

struct AppProfileContainer {
  std::string identifier;
  AppProfile profile;
  std::optional<std::vector<std::string>> identifier_aliases;

  // None for a legacy profile without "identifier".
  static std::optional<AppProfileContainer> from(const legacy::OldAppProfile& old);
  static AppProfileContainer from(const v1::AppProfileContainer& old);
  friend bool operator==(const AppProfileContainer&, const AppProfileContainer&) = default;
};

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::v2
