// A named gesture binding (display name, draw type, optional key, modifier flags) kept as
// {"v": 1, "displayName", "drawType", "modifierFlags", "key"?}; it yields the keyboard shortcut
// of its key. A plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/Preferences/qx_keyboard_shortcut.h"
#include "app/libs/Preferences/qx_plistable.h"

namespace app::preferences {

class QXGesturePreference final : public QXPlistable {
 public:
  static std::shared_ptr<QXGesturePreference> gesturePreferenceWithDisplayName(std::string displayName,
                                                                               std::uint64_t drawType,
                                                                               std::optional<std::string> key,
                                                                               std::uint32_t modifierFlags);

  const std::string& displayName() const { return displayName_; }
  void setDisplayName(std::string name) { displayName_ = std::move(name); }
  std::uint64_t drawType() const { return drawType_; }
  void setDrawType(std::uint64_t drawType) { drawType_ = drawType; }
  const std::optional<std::string>& key() const { return key_; }
  void setKey(std::optional<std::string> key) { key_ = std::move(key); }
  std::uint32_t modifierFlags() const { return modifierFlags_; }
  void setModifierFlags(std::uint32_t flags) { modifierFlags_ = flags; }

  // None without a key or when the key names no key.
  std::shared_ptr<QXKeyboardShortcut> keyboardShortcut() const;

  sorvik_utils::json::Value plist() const override;
  // Every entry's reader runs; true only when all of them succeed.
  bool loadPlist(const sorvik_utils::json::Value* plist) override;

 private:
  std::string displayName_;
  std::uint64_t drawType_ = 0;
  std::optional<std::string> key_;
  std::uint32_t modifierFlags_ = 0;
};

}  // namespace app::preferences
