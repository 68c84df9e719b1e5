// The current (third) version of the application profile: what the tablet's sidebar shortcuts,
// quick keys, finger gestures and taps and the pencil's double tap and squeeze do for one
// application. Plain records owned by value. JSON: members in declaration order, every member
// written (absent optional values as null); reading fills every member an `AppProfile` object
// lacks from the built-in default, so {} reads as the default profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/gesture.h"
#include "sorvik_runtime/sorvik_runtime/store/type_info.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/platform.h"

namespace sorvik_runtime::store::workspace::app_profiles::model::v3 {

// A named key shortcut: each inner list is one key combination, one key name per text.
struct AppShortcut {
  std::string label;
  std::vector<std::vector<std::string>> keys;
  friend bool operator==(const AppShortcut&, const AppShortcut&) = default;
};

struct ShortcutsCycle {
  std::optional<AppShortcut> first;
  std::optional<AppShortcut> second;
  friend bool operator==(const ShortcutsCycle&, const ShortcutsCycle&) = default;
};

// Which modifier quick keys are shown.
struct ModifiersKeysVisibility {
  bool shift = true;
  bool control = true;
  bool os_1 = true;
  bool os_2 = true;
  friend bool operator==(const ModifiersKeysVisibility&, const ModifiersKeysVisibility&) = default;
};

struct MouseButton {
  enum class Kind : std::uint8_t { Left, Right, Middle, Other };
  Kind kind = Kind::Left;
  std::uint8_t number = 0;  // the button of `Other`; 0 for the named buttons

  static MouseButton left() { return {Kind::Left, 0}; }
  static MouseButton right() { return {Kind::Right, 0}; }
  static MouseButton middle() { return {Kind::Middle, 0}; }
  static MouseButton other(std::uint8_t n) { return {Kind::Other, n}; }
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

// What a pencil gesture does: click a mouse button, or go through a cycle of shortcuts.
struct PencilGestureAction {
  std::variant<MouseButton, ShortcutsCycle> value;  // MouseButtonClick, Shortcuts
  static PencilGestureAction mouse_button_click(MouseButton b) { return {b}; }
  static PencilGestureAction shortcuts(ShortcutsCycle c) { return {std::move(c)}; }
  friend bool operator==(const PencilGestureAction&, const PencilGestureAction&) = default;
};

struct AppProfile {
  std::vector<AppShortcut> sidebar_shortcuts;
  ModifiersKeysVisibility modifiers_quick_keys_state;
  std::vector<AppShortcut> custom_quick_keys;
  std::optional<gesture::MagicGesture> one_finger_magic_gesture;
  bool one_finger_tap_enabled = true;
  bool one_finger_tap_feedback_enabled = true;
  gesture::ModifierKeys one_finger_tap_modifier_keys;
  std::optional<gesture::MagicGesture> two_finger_magic_gesture;
  bool two_finger_tap_enabled = true;
  std::optional<AppShortcut> two_finger_tap_shortcut;
  std::optional<gesture::MagicGesture> three_finger_magic_gesture;
  bool three_finger_tap_enabled = true;
  std::optional<AppShortcut> three_finger_tap_shortcut;
  bool apple_pencil_double_tap_enabled = false;
  std::optional<AppShortcut> apple_pencil_double_tap_shortcut_1;
  std::optional<AppShortcut> apple_pencil_double_tap_shortcut_2;
  // Absent (null) means no squeeze action; a missing member reads as the right click.
  std::optional<PencilGestureAction> apple_pencil_squeeze_action =
      PencilGestureAction::mouse_button_click(MouseButton::right());

  // The default of a platform (Mac or Windows) for the running application's edition: the
  // resource "TRAppProfile.default.<mac|win>.<edition>.json", or the built-in default when the
  // identity has no edition or the file does not read (logged at Error). Never fails for Mac and
  // Windows; any other platform is a caller's error (std::logic_error).
  static AppProfile default_profile_for_product(platform::Platform platform);

  friend bool operator==(const AppProfile&, const AppProfile&) = default;
};

// The content of one per-application preset resource file. Read only, never written.
struct AppProfileContainer {
  std::string identifier;
  std::optional<std::vector<std::string>> identifier_aliases;
  AppProfile profile;
};

inline type_info::TypeInfo ffi_type(std::type_identity<AppProfile>) {
  return type_info::custom("sorvik_runtime::store::workspace::app_profiles::model::v3::AppProfile");
}

// The edition word of the resource names for the running application identity; none for
// identities without default-profile resources.
std::optional<std::string_view> edition_word();
// "TRAppProfile.default.<platform word>.<edition word>.json".
std::string default_profile_file_name(platform::Platform platform, std::string_view edition);

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::v3

namespace sorvik_utils::json::codec {

#define SORVIK_V3_CODEC(T)                                                                     \
  template <>                                                                                  \
  struct Codec<sorvik_runtime::store::workspace::app_profiles::model::v3::T> {                 \
    static void write(Writer& w, const sorvik_runtime::store::workspace::app_profiles::model::v3::T& v); \
    static Result<sorvik_runtime::store::workspace::app_profiles::model::v3::T> read(Reader& r); \
  };
SORVIK_V3_CODEC(AppShortcut)
SORVIK_V3_CODEC(ShortcutsCycle)
SORVIK_V3_CODEC(ModifiersKeysVisibility)
SORVIK_V3_CODEC(MouseButton)
SORVIK_V3_CODEC(PencilGestureAction)
SORVIK_V3_CODEC(AppProfile)
#undef SORVIK_V3_CODEC

template <>
struct Codec<sorvik_runtime::store::workspace::app_profiles::model::v3::AppProfileContainer> {
  static Result<sorvik_runtime::store::workspace::app_profiles::model::v3::AppProfileContainer> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
