// Version 1 of the application profile, reached only by the conversions into version 2: each
// key combination is one text holding one key per character.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvik_runtime::store::workspace::app_profiles::model::v1 {

struct AppShortcut {
  std::string label;
  std::vector<std::string> keys;
  friend bool operator==(const AppShortcut&, const AppShortcut&) = default;
};

struct AppProfile {
  std::vector<AppShortcut> sidebar_shortcuts;
  std::optional<AppShortcut> two_finger_tap_shortcut;
  std::optional<AppShortcut> three_finger_tap_shortcut;
  friend bool operator==(const AppProfile&, const AppProfile&) = default;
};

struct AppProfileContainer {
  std::string identifier;
  AppProfile profile;
  std::optional<std::vector<std::string>> identifier_aliases;
  friend bool operator==(const AppProfileContainer&, const AppProfileContainer&) = default;
};

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::v1
