/*
 * Turns pencil gesture actions and their parts into JSON and back, and backs the wrapper classes
 * for object code. Two formats meet here: MouseButton and PencilGestureAction go through
 * tagged_enum with a variant table, an index and a payload hook, while AppShortcut and
 * ShortcutsCycle are keyed records that pass through plain member structs. The codecs nest, so
 * writing a shortcuts action runs through its cycle down to the shortcuts. Cycles and shortcuts
 * are held by reference, so a change made through one holder is seen by the others until copy()
 * separates them.
 */
#include "app/Orivane/GlobalState/gesture_values.h"

#include <array>
#include <stdexcept>

#include "sorvik_utils/json/record.h"

namespace app::orivane {

namespace {

// The order must match MouseButton::Kind, since the enum value serves as the index in both
// directions: Middle is 2 here and there. The second field names the payload type, or is empty for
// a variant without one.
constexpr std::array<CoreVariant, 4> kMouseButtonVariants{{
    {"Left", std::nullopt},
    {"Right", std::nullopt},
    {"Middle", std::nullopt},
    {"Other", "UInt8"},
}};

// The order follows the alternatives of PencilGestureAction::value, whose index() is the variant
// index: a mouse button is 0, a cycle is 1.
constexpr std::array<CoreVariant, 2> kPencilGestureActionVariants{{
    {"MouseButtonClick", "MouseButton"},
    {"Shortcuts", "ShortcutsCycle"},
}};

// Null stays null, so a cycle with an empty slot can be copied too.
std::shared_ptr<AppShortcut> copy_of(const std::shared_ptr<AppShortcut>& shortcut) {
  return shortcut ? AppShortcut::initWithLabel(shortcut->label(), shortcut->keys()) : nullptr;
}

}  // namespace

std::span<const CoreVariant> MouseButton::variants() { return kMouseButtonVariants; }

// Does not look at the kind; the number has a meaning for Other alone.
void MouseButton::writePayload(sorvik_utils::json::Writer& w) const { w.unsigned_integer(other); }

sorvik_utils::json::codec::Result<MouseButton> MouseButton::fromCoreValue(const CoreValue& core) {
  // Kinds without a payload return before core.value is dereferenced. Index 1 gives Right with
  // number 0, while index 3 goes on to read the number.
  if (core.index != static_cast<std::size_t>(Kind::Other)) return MouseButton{static_cast<Kind>(core.index), 0};
  auto button = tagged_enum::payload<std::uint8_t>(*core.value);
  if (!button) return std::unexpected(button.error());
  return withOther(*button);
}

std::span<const CoreVariant> PencilGestureAction::variants() { return kPencilGestureActionVariants; }

void PencilGestureAction::writePayload(sorvik_utils::json::Writer& w) const {
  if (const auto* button = std::get_if<MouseButton>(&value)) {
    sorvik_utils::json::Codec<MouseButton>::write(w, *button);
  } else {
    // The cycle is dereferenced unchecked, so it must not be null; fromCoreValue creates one for
    // each shortcuts action it reads.
    sorvik_utils::json::Codec<ShortcutsCycle>::write(w, *std::get<std::shared_ptr<ShortcutsCycle>>(value));
  }
}

sorvik_utils::json::codec::Result<PencilGestureAction> PencilGestureAction::fromCoreValue(const CoreValue& core) {
  if (core.index == 0) {
    auto button = tagged_enum::payload<MouseButton>(*core.value);
    if (!button) return std::unexpected(button.error());
    return PencilGestureAction{*button};
  }
  // Every index other than 0 ends up here, so a third variant would need a branch of its own.
  auto cycle = tagged_enum::payload<ShortcutsCycle>(*core.value);
  if (!cycle) return std::unexpected(cycle.error());
  return PencilGestureAction{std::make_shared<ShortcutsCycle>(std::move(*cycle))};
}

// The shortcuts are copied as well because they are mutable: with shared ones, setLabel on the
// copy would change the original.
std::shared_ptr<ShortcutsCycle> ShortcutsCycle::copy() const {
  return initWithFirst(copy_of(first_), copy_of(second_));
}

std::optional<BridgeMouseButtonVariant> bridgeMouseButtonVariant(std::uint64_t raw) {
  // The range is checked at full width before narrowing to the 8-bit enum; otherwise 256 would
  // wrap to 0 and pass for Left.
  if (raw > 3) return std::nullopt;
  return static_cast<BridgeMouseButtonVariant>(raw);
}

std::optional<BridgePencilGestureActionVariant> bridgePencilGestureActionVariant(std::uint64_t raw) {
  if (raw > 1) return std::nullopt;
  return static_cast<BridgePencilGestureActionVariant>(raw);
}

std::uint8_t BridgeMouseButton::other() const {
  // The factories for left, right and middle store 0, so returning the field for them would look
  // like a real button 0.
  if (inner_.kind != MouseButton::Kind::Other) throw std::logic_error("BridgeMouseButton.other of a button without number");
  return inner_.other;
}

std::shared_ptr<BridgePencilGestureAction> BridgePencilGestureAction::initWithShortcuts(
    std::shared_ptr<ShortcutsCycle> cycle) {
  // Refusing null here upholds the rule of the variant that writePayload and copy() depend on.
  if (!cycle) return nullptr;
  return fromForm({std::move(cycle)});
}

std::shared_ptr<BridgeMouseButton> BridgePencilGestureAction::mouseButtonClick() const {
  const auto* button = std::get_if<MouseButton>(&inner_.value);
  if (!button) throw std::logic_error("BridgePencilGestureAction.mouseButtonClick of a shortcuts action");
  // Builds a new wrapper on each call, so two results for the same action differ by identity.
  return BridgeMouseButton::fromForm(*button);
}

// The returned reference points into this action and must not outlive it.
const std::shared_ptr<ShortcutsCycle>& BridgePencilGestureAction::shortcuts() const {
  const auto* cycle = std::get_if<std::shared_ptr<ShortcutsCycle>>(&inner_.value);
  if (!cycle) throw std::logic_error("BridgePencilGestureAction.shortcuts of a mouse-button action");
  return *cycle;
}

std::shared_ptr<BridgePencilGestureAction> BridgePencilGestureAction::copy() const {
  // A mouse button is a plain value and is copied by the assignment into the new form; a cycle
  // needs its own deep copy.
  if (const auto* button = std::get_if<MouseButton>(&inner_.value)) return fromForm({*button});
  return fromForm({std::get<std::shared_ptr<ShortcutsCycle>>(inner_.value)->copy()});
}

}  // namespace app::orivane

namespace sorvik_utils::json::codec {

namespace {

using app::orivane::AppShortcut;
using app::orivane::ShortcutKeys;
using app::orivane::ShortcutsCycle;

// Keyed forms only: a keyed reader of the application never takes the array of the members.
constexpr RecordRules kObjectOnly{.array_form = false, .write_by_name = false};

// Stands in between because the record works through member pointers, which cannot reach the
// private fields of AppShortcut. The order of the fields matters to the braced list in the writer.
struct ShortcutMembers {
  std::string label;
  ShortcutKeys keys;
};

constexpr auto kShortcut = record<ShortcutMembers>("AppShortcut", kObjectOnly,
                                                   member("label", &ShortcutMembers::label),
                                                   member("keys", &ShortcutMembers::keys));

// A shortcut held by reference: null for none, read from null or a missing member.
struct SharedShortcut {
  static void write(Writer& w, const std::shared_ptr<AppShortcut>& v) {
    if (v) Codec<AppShortcut>::write(w, *v);
    else w.null();
  }
  static Result<std::shared_ptr<AppShortcut>> read(Reader& r) {
    // There are three outcomes: an error is passed on, JSON null becomes an empty pointer, and an
    // object becomes a newly owned shortcut.
    auto shortcut = Codec<std::optional<AppShortcut>>::read(r);
    if (!shortcut) return std::unexpected(shortcut.error());
    if (!*shortcut) return std::shared_ptr<AppShortcut>();
    return std::make_shared<AppShortcut>(std::move(**shortcut));
  }
};

// Holds pointers, so writing a cycle copies two references and not the labels and keys behind
// them.
struct CycleMembers {
  std::shared_ptr<AppShortcut> first;
  std::shared_ptr<AppShortcut> second;
};

constexpr auto kCycle = record<CycleMembers>("ShortcutsCycle", kObjectOnly,
                                             member_or_default<SharedShortcut>("first", &CycleMembers::first),
                                             member_or_default<SharedShortcut>("second", &CycleMembers::second));

}  // namespace

void Codec<AppShortcut>::write(Writer& w, const AppShortcut& v) { kShortcut.write(w, {v.label(), v.keys()}); }

Result<AppShortcut> Codec<AppShortcut>::read(Reader& r) {
  auto members = kShortcut.read(r);
  if (!members) return std::unexpected(members.error());
  return AppShortcut(std::move(members->label), std::move(members->keys));
}

void Codec<ShortcutsCycle>::write(Writer& w, const ShortcutsCycle& v) { kCycle.write(w, {v.first(), v.second()}); }

// An object with only "first" gives a cycle whose second slot is null, which copy() and the writer
// both accept.
Result<ShortcutsCycle> Codec<ShortcutsCycle>::read(Reader& r) {
  auto members = kCycle.read(r);
  if (!members) return std::unexpected(members.error());
  return ShortcutsCycle(std::move(members->first), std::move(members->second));
}

}  // namespace sorvik_utils::json::codec
