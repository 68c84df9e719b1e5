// Per-application profiles: which modifier quick keys show (`TRRuntimeModKeysVisibility`), one
// application's profile (`TRRuntimeAppProfile`, always written with its 17 members) and the map of
// profiles by application identifier (`TRAppProfilesDictionary`, the value of the
// "workspace.app_profile_repository" keys). A profile's object members, the three magic-gesture
// slots among them, may each be read and replaced from any thread; everything else is not guarded.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Orivane/GlobalState/gesture_values.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_magic_gesture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_shortcut.h"
#include "framework/Runtime/qx_core_state_sync.h"
#include "sorvik_utils/json/value.h"
#include "sorvik_utils/sync/locked_value.h"

namespace app::runtime_system {

// One value read and replaced as a whole under its own lock.
template <typename T>
using TRAtomicSlot = sorvik_utils::sync::LockedValue<T>;

class TRRuntimeModKeysVisibility final : public framework::runtime::QXCoreJSONProperty {
 public:
  TRRuntimeModKeysVisibility() = default;
  explicit TRRuntimeModKeysVisibility(const sorvik_utils::json::Value& json);
  // All four keys visible.
  static std::shared_ptr<TRRuntimeModKeysVisibility> initWithDefaultVisibility();
  sorvik_utils::json::Value coreJSONObject() const override;

  bool shift = false;
  bool control = false;
  bool os1 = false;
  bool os2 = false;

  // "shift: 1, control: 0, os1: 0, os2: 1".
  std::string description() const;
  std::shared_ptr<TRRuntimeModKeysVisibility> copy() const {
    return std::make_shared<TRRuntimeModKeysVisibility>(*this);
  }
};

enum class TRMagicGestureSlot : std::size_t { OneFinger = 0, TwoFinger = 1, ThreeFinger = 2 };

class TRRuntimeAppProfile final : public framework::runtime::QXCoreJSONProperty {
 public:
  using ShortcutPtr = std::shared_ptr<TRRuntimeShortcut>;
  using ShortcutList = std::optional<std::vector<ShortcutPtr>>;
  using GesturePtr = std::shared_ptr<TRRuntimeMagicGesture>;
  using SqueezePtr = std::shared_ptr<app::orivane::BridgePencilGestureAction>;
  using VisibilityPtr = std::shared_ptr<TRRuntimeModKeysVisibility>;

  // Every member at its zero value, with the modifier visibility and both tap shortcuts built.
  TRRuntimeAppProfile();
  explicit TRRuntimeAppProfile(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  TRAtomicSlot<ShortcutList> sidebarShortcuts;
  TRAtomicSlot<VisibilityPtr> modifiersQuickKeysState;
  TRAtomicSlot<ShortcutList> customQuickKeys;
  std::atomic<bool> oneFingerTapEnabled = false;
  std::atomic<bool> oneFingerTapFeedbackEnabled = false;
  std::atomic<std::uint64_t> oneFingerTapModifierKeys = 0;
  std::atomic<bool> twoFingerTapEnabled = false;
  TRAtomicSlot<ShortcutPtr> twoFingerTapShortcut;
  std::atomic<bool> threeFingerTapEnabled = false;
  TRAtomicSlot<ShortcutPtr> threeFingerTapShortcut;
  std::atomic<bool> applePencilDoubleTapEnabled = false;
  TRAtomicSlot<ShortcutPtr> applePencilDoubleTapShortcut1;
  TRAtomicSlot<ShortcutPtr> applePencilDoubleTapShortcut2;
  TRAtomicSlot<SqueezePtr> applePencilSqueeze;

  // The stored gesture, else the slot's global default (none).
  GesturePtr magicGesture(TRMagicGestureSlot slot) const;
  // The stored gesture or none.
  GesturePtr nullableMagicGesture(TRMagicGestureSlot slot) const;
  // The stored gesture's JSON object, or JSON null.
  sorvik_utils::json::Value nullableMagicGestureCoreJSONObject(TRMagicGestureSlot slot) const;
  void setMagicGesture(TRMagicGestureSlot slot, GesturePtr gesture);
  static GesturePtr magicGestureGlobalDefault(TRMagicGestureSlot slot);

  GesturePtr oneFingerMagicGesture() const { return magicGesture(TRMagicGestureSlot::OneFinger); }
  GesturePtr twoFingerMagicGesture() const { return magicGesture(TRMagicGestureSlot::TwoFinger); }
  GesturePtr threeFingerMagicGesture() const { return magicGesture(TRMagicGestureSlot::ThreeFinger); }
  void setOneFingerMagicGesture(GesturePtr g) { setMagicGesture(TRMagicGestureSlot::OneFinger, std::move(g)); }
  void setTwoFingerMagicGesture(GesturePtr g) { setMagicGesture(TRMagicGestureSlot::TwoFinger, std::move(g)); }
  void setThreeFingerMagicGesture(GesturePtr g) { setMagicGesture(TRMagicGestureSlot::ThreeFinger, std::move(g)); }

  // Present and not JSON null.
  static bool propHasValue(const sorvik_utils::json::Value* value);
  // The squeeze action of a JSON value; none, after an Error line, when it does not decode.
  static SqueezePtr decodeSqueezeAction(const sorvik_utils::json::Value& json);
  // The JSON value of a squeeze action; JSON null for none and, after an Error line, on failure.
  static sorvik_utils::json::Value squeezeActionJSON(const SqueezePtr& action);

  // A sidebar or custom quick key, or the two- or three-finger tap shortcut, holds a key code.
  bool needsConversionToV3() const;
  void convertToV3();

  // Copies of the lists (shortcuts shared), the visibility, the gestures, the tap and double-tap
  // shortcuts and the squeeze action.
  std::shared_ptr<TRRuntimeAppProfile> copy() const;

 private:
  std::array<TRAtomicSlot<GesturePtr>, 3> gestures_;
};

class TRAppProfilesDictionary final : public framework::runtime::QXCoreJSONProperty {
 public:
  using ProfilePtr = std::shared_ptr<TRRuntimeAppProfile>;

  TRAppProfilesDictionary() = default;
  // Members that are no object are left out.
  explicit TRAppProfilesDictionary(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  std::map<std::string, ProfilePtr, std::less<>> profiles;

  ProfilePtr objectForKey(std::string_view identifier) const;
  ProfilePtr operator[](std::string_view identifier) const { return objectForKey(identifier); }
  void setObject(ProfilePtr profile, std::string identifier);
  void removeObjectForKey(std::string_view identifier);
  // A new map; the profiles are shared.
  std::shared_ptr<TRAppProfilesDictionary> copy() const {
    return std::make_shared<TRAppProfilesDictionary>(*this);
  }
};

}  // namespace app::runtime_system
