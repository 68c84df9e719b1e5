// What a one-, two- or three-finger magic gesture does (`TRRuntimeMagicGesture`): an action and,
// for the modifier-keys action, a set of modifier flags. Its label and keys are derived from those
// two after reading and after each change of either (the names depend on the bound workspace
// platform); the colour is kept but never compared. Not guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_shortcut.h"

namespace app::runtime_system {

enum class TRMagicGestureAction : std::uint32_t {
  Disabled = 0,
  Eraser = 1,
  Hover = 2,
  RightMouse = 3,
  MiddleMouse = 4,
  ModifierKeys = 5,
};

// Flags of modifierKey.
inline constexpr std::uint32_t kTRModifierKeyOS1 = 0x2;  // command on the Mac, Alt on Windows
inline constexpr std::uint32_t kTRModifierKeyOS2 = 0x4;  // option on the Mac, the Windows key
inline constexpr std::uint32_t kTRModifierKeyShift = 0x8;
inline constexpr std::uint32_t kTRModifierKeyControl = 0x10;

class TRRuntimeMagicGesture final : public TRRuntimeShortcut {
 public:
  // Disabled, with its derived label.
  TRRuntimeMagicGesture();
  TRRuntimeMagicGesture(std::uint32_t action, std::uint32_t modifierKey);
  // Ends clean (isDirty false), with the derived label and keys in place of those read.
  explicit TRRuntimeMagicGesture(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  std::uint32_t action() const { return action_; }
  void setAction(std::uint32_t action);
  std::uint32_t modifierKey() const { return modifierKey_; }
  void setModifierKey(std::uint32_t modifierKey);
  bool colorEnabled() const { return colorEnabled_; }
  void setColorEnabled(bool enabled);
  // Six hexadecimal digits, RRGGBB; written only when set.
  const std::optional<std::string>& color() const { return color_; }
  void setColor(std::optional<std::string> color);
  // Changed since it was read or copied.
  bool isDirty() const { return isDirty_; }
  void setIsDirty(bool dirty) { isDirty_ = dirty; }

  // Not hover, and the colour switch on.
  bool shouldDisplayLinePreview() const;

  // The localised title of the action, for action 5 followed by " (names joined by ",")" when
  // there are names; none for an action outside 0 to 5.
  static std::optional<std::string> displayNameForAction(std::uint32_t action,
                                                         const std::optional<std::vector<std::string>>& names);
  // The names of 0x2, 0x4, 0x8 and 0x10 in that order, for the bound platform; none when no flag
  // gives a name.
  static std::optional<std::vector<std::string>> modifierNamesForModifierKey(std::uint32_t modifierKey);

  // Same action, modifiers, colour and switch; clean.
  std::shared_ptr<TRRuntimeShortcut> copy() const override;
  std::shared_ptr<TRRuntimeMagicGesture> copyGesture() const;

 protected:
  void didChange() override { isDirty_ = true; }

 private:
  void updateShortcut();

  std::uint32_t action_ = 0;
  std::uint32_t modifierKey_ = 0;
  bool colorEnabled_ = false;
  std::optional<std::string> color_;
  bool isDirty_ = false;
};

}  // namespace app::runtime_system
