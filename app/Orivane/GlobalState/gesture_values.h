// What a pencil gesture does in a per-application profile: a mouse-button click or a cycle of two
// shortcuts, with the JSON form the engine's profiles hold them in ("apple_pencil_squeeze_action"),
// and the classes through which object code handles them. `AppShortcut` and `ShortcutsCycle` are
// mutable and shared by reference; the two wrappers never change what they hold. All four are
// compared by identity. Not thread-safe for a shared instance that is being changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/Orivane/GlobalState/bridge_json.h"
#include "app/Orivane/GlobalState/tagged_enum.h"

namespace app::orivane {

using ShortcutKeys = std::vector<std::vector<std::string>>;

class AppShortcut : public BridgeCodableOf<AppShortcut, AppShortcut> {
 public:
  AppShortcut(std::string label, ShortcutKeys keys) : label_(std::move(label)), keys_(std::move(keys)) {}
  static std::shared_ptr<AppShortcut> initWithLabel(std::string label, ShortcutKeys keys) {
    return std::make_shared<AppShortcut>(std::move(label), std::move(keys));
  }

  const std::string& label() const { return label_; }
  void setLabel(std::string label) { label_ = std::move(label); }
  const ShortcutKeys& keys() const { return keys_; }
  void setKeys(ShortcutKeys keys) { keys_ = std::move(keys); }

  static std::shared_ptr<AppShortcut> fromForm(AppShortcut form) { return std::make_shared<AppShortcut>(std::move(form)); }
  const AppShortcut& toForm() const { return *this; }

 private:
  std::string label_;
  ShortcutKeys keys_;
};

class ShortcutsCycle : public BridgeCodableOf<ShortcutsCycle, ShortcutsCycle> {
 public:
  ShortcutsCycle(std::shared_ptr<AppShortcut> first, std::shared_ptr<AppShortcut> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  // Both stored by reference.
  static std::shared_ptr<ShortcutsCycle> initWithFirst(std::shared_ptr<AppShortcut> first,
                                                       std::shared_ptr<AppShortcut> second) {
    return std::make_shared<ShortcutsCycle>(std::move(first), std::move(second));
  }

  const std::shared_ptr<AppShortcut>& first() const { return first_; }
  void setFirst(std::shared_ptr<AppShortcut> first) { first_ = std::move(first); }
  const std::shared_ptr<AppShortcut>& second() const { return second_; }
  void setSecond(std::shared_ptr<AppShortcut> second) { second_ = std::move(second); }

  // A new cycle with new shortcuts of the same labels and keys.
  std::shared_ptr<ShortcutsCycle> copy() const;

  static std::shared_ptr<ShortcutsCycle> fromForm(ShortcutsCycle form) {
    return std::make_shared<ShortcutsCycle>(std::move(form));
  }
  const ShortcutsCycle& toForm() const { return *this; }

 private:
  std::shared_ptr<AppShortcut> first_;
  std::shared_ptr<AppShortcut> second_;
};

struct MouseButton {
  enum class Kind : std::uint8_t { Left, Right, Middle, Other };
  Kind kind = Kind::Left;
  std::uint8_t other = 0;  // the button number of Other

  static MouseButton left() { return {Kind::Left, 0}; }
  static MouseButton right() { return {Kind::Right, 0}; }
  static MouseButton middle() { return {Kind::Middle, 0}; }
  static MouseButton withOther(std::uint8_t button) { return {Kind::Other, button}; }

  static std::span<const CoreVariant> variants();
  std::size_t variantIndex() const { return static_cast<std::size_t>(kind); }
  void writePayload(sorvik_utils::json::Writer& w) const;
  static sorvik_utils::json::codec::Result<MouseButton> fromCoreValue(const CoreValue& core);
};

struct PencilGestureAction {
  // A shortcuts variant holds its cycle by reference, never null.
  std::variant<MouseButton, std::shared_ptr<ShortcutsCycle>> value;

  static std::span<const CoreVariant> variants();
  std::size_t variantIndex() const { return value.index(); }
  void writePayload(sorvik_utils::json::Writer& w) const;
  static sorvik_utils::json::codec::Result<PencilGestureAction> fromCoreValue(const CoreValue& core);
};

enum class BridgeMouseButtonVariant : std::uint8_t { Left = 0, Right = 1, Middle = 2, Other = 3 };
std::optional<BridgeMouseButtonVariant> bridgeMouseButtonVariant(std::uint64_t raw);

enum class BridgePencilGestureActionVariant : std::uint8_t { MouseButtonClick = 0, Shortcuts = 1 };
std::optional<BridgePencilGestureActionVariant> bridgePencilGestureActionVariant(std::uint64_t raw);

class BridgeMouseButton : public BridgeCodableOf<BridgeMouseButton, MouseButton> {
 public:
  explicit BridgeMouseButton(MouseButton inner) : inner_(inner) {}
  // Each call gives a new object.
  static std::shared_ptr<BridgeMouseButton> left() { return fromForm(MouseButton::left()); }
  static std::shared_ptr<BridgeMouseButton> right() { return fromForm(MouseButton::right()); }
  static std::shared_ptr<BridgeMouseButton> middle() { return fromForm(MouseButton::middle()); }
  static std::shared_ptr<BridgeMouseButton> initWithOther(std::uint8_t button) {
    return fromForm(MouseButton::withOther(button));
  }

  BridgeMouseButtonVariant type() const { return static_cast<BridgeMouseButtonVariant>(inner_.kind); }
  // Only for type Other; a programming error otherwise.
  std::uint8_t other() const;
  const MouseButton& inner() const { return inner_; }

  static std::shared_ptr<BridgeMouseButton> fromForm(MouseButton form) { return std::make_shared<BridgeMouseButton>(form); }
  const MouseButton& toForm() const { return inner_; }

 private:
  MouseButton inner_;
};

class BridgePencilGestureAction : public BridgeCodableOf<BridgePencilGestureAction, PencilGestureAction> {
 public:
  explicit BridgePencilGestureAction(PencilGestureAction inner) : inner_(std::move(inner)) {}
  static std::shared_ptr<BridgePencilGestureAction> initWithMouseButtonClick(const BridgeMouseButton& button) {
    return fromForm({button.inner()});
  }
  // The cycle itself is held: later changes to it show through `shortcuts`. Null gives null.
  static std::shared_ptr<BridgePencilGestureAction> initWithShortcuts(std::shared_ptr<ShortcutsCycle> cycle);

  BridgePencilGestureActionVariant type() const {
    return static_cast<BridgePencilGestureActionVariant>(inner_.value.index());
  }
  // Only for the matching type; a programming error otherwise.
  std::shared_ptr<BridgeMouseButton> mouseButtonClick() const;
  const std::shared_ptr<ShortcutsCycle>& shortcuts() const;
  // A new action sharing no objects with this one.
  std::shared_ptr<BridgePencilGestureAction> copy() const;
  const PencilGestureAction& inner() const { return inner_; }

  static std::shared_ptr<BridgePencilGestureAction> fromForm(PencilGestureAction form) {
    return std::make_shared<BridgePencilGestureAction>(std::move(form));
  }
  const PencilGestureAction& toForm() const { return inner_; }

 private:
  PencilGestureAction inner_;
};

}  // namespace app::orivane

namespace sorvik_utils::json::codec {

template <>
struct Codec<app::orivane::AppShortcut> {
  static void write(Writer& w, const app::orivane::AppShortcut& v);
  static Result<app::orivane::AppShortcut> read(Reader& r);
};

template <>
struct Codec<app::orivane::ShortcutsCycle> {
  static void write(Writer& w, const app::orivane::ShortcutsCycle& v);
  static Result<app::orivane::ShortcutsCycle> read(Reader& r);
};

template <>
struct Codec<app::orivane::MouseButton> {
  static void write(Writer& w, const app::orivane::MouseButton& v) { app::orivane::tagged_enum::write(w, v); }
  static Result<app::orivane::MouseButton> read(Reader& r) {
    return app::orivane::tagged_enum::read<app::orivane::MouseButton>(r);
  }
};

template <>
struct Codec<app::orivane::PencilGestureAction> {
  static void write(Writer& w, const app::orivane::PencilGestureAction& v) { app::orivane::tagged_enum::write(w, v); }
  static Result<app::orivane::PencilGestureAction> read(Reader& r) {
    return app::orivane::tagged_enum::read<app::orivane::PencilGestureAction>(r);
  }
};

}  // namespace sorvik_utils::json::codec
