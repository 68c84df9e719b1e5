// The gesture presets of the four drawing applications, chosen by the front application's bundle
// identifier (or, for a Linux program, by the id or class it reports there), and the building
// blocks they share.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "sorvik_input/os/mac/input_renderer.h"
#include "sorvik_input/types/raw_type_conversions.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/unicode_case.h"

namespace sorvik_input::os::mac::gestures {
namespace {

using namespace std::chrono_literals;
using types::GestureState;
using types::MouseEventType;
using types::PenMouseState;
using Result = std::expected<void, RendererError>;
constexpr std::string_view kTarget = "sorvik_input::os::mac::gestures";

// One value for each supported application. The two switches in pan and the one in
// render_custom_gesture list the values by name, so a new preset needs a case in each.
enum class Preset { Blender, Plasticity, Substance3DPainter, ZBrush };

// Compares the identifier exactly, capitals included. The five ZBrush identifiers share one
// preset.
std::optional<Preset> preset_for(std::string_view bundle) {
  if (bundle == "org.blenderfoundation.blender") return Preset::Blender;
  if (bundle == "com.electron.plasticity") return Preset::Plasticity;
  if (bundle == "com.adobe.Adobe-Substance-3D-Painter") return Preset::Substance3DPainter;
  static constexpr std::array<std::string_view, 5> kZBrush = {"com.pixologic.zbrush", "com.pixologic.zbrushcore",
                                                               "net.maxon.zbrush", "net.maxon.zbrushcore",
                                                               "net.maxon.zbrushcoremini"};
  if (std::find(kZBrush.begin(), kZBrush.end(), bundle) != kZBrush.end()) return Preset::ZBrush;
  return std::nullopt;
}

// Linux builds by the ids their frontmost record carries there (desktop-file id, executable name,
// WM_CLASS), lower-cased, as the bundle identifier of the macOS build.
constexpr std::pair<std::string_view, std::string_view> kLinuxAliases[] = {
    {"blender", "org.blenderfoundation.blender"},
    {"org.blender.blender", "org.blenderfoundation.blender"},
    {"plasticity", "com.electron.plasticity"},
    {"adobe substance 3d painter", "com.adobe.Adobe-Substance-3D-Painter"},
    {"adobe-substance-3d-painter", "com.adobe.Adobe-Substance-3D-Painter"},
};

// Lower-cases the id, finds it among the aliases and sends the macOS identifier listed there
// through preset_for: "Blender" becomes "blender", then "org.blenderfoundation.blender", then
// Preset::Blender. Aliases must be written in lower case or they can never match.
std::optional<Preset> preset_for_linux_id(std::string_view id) {
  const std::string lowered = sorvik_utils::unicode_case::to_lowercase(id);
  for (const auto& [alias, bundle] : kLinuxAliases)
    if (alias == lowered) return preset_for(bundle);
  return std::nullopt;
}

// The bundle identifier first, then the Linux aliases of it and of the name (WM_CLASS when the
// program has no desktop entry).
std::optional<Preset> preset_for_app(const sorvik_runtime::store::workspace::RecentApp& app) {
  if (app.bundle_identifier) {
    if (auto preset = preset_for(*app.bundle_identifier)) return preset;
    if (auto preset = preset_for_linux_id(*app.bundle_identifier)) return preset;
  }
  // Also reached when a bundle identifier is present but matched neither way, so an unknown
  // identifier with the name "Plasticity" still selects that preset.
  if (app.localized_name) return preset_for_linux_id(*app.localized_name);
  return std::nullopt;
}

// Carries the numeric value across, so both enums must number their states alike: the presets
// count on Begin arriving as Down, Moved as Dragged and Ended as Up.
PenMouseState mouse_state(GestureState s) { return static_cast<PenMouseState>(static_cast<std::uint8_t>(s)); }
MouseEventType left(PenMouseState s) { return {MouseEventType::LeftButton{s}}; }
MouseEventType middle(PenMouseState s) { return {MouseEventType::MiddleButton{s}}; }
MouseEventType right(PenMouseState s) { return {MouseEventType::RightButton{s}}; }

types::Point midpoint(types::Point a, types::Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
float distance(types::Point a, types::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
// Limits the value to the 16-bit range and cuts the fraction towards zero, 2.9 to 2 and -2.9 to
// -2, so the integer casts that follow stay in range.
float clamp_i16(float v) { return std::trunc(std::clamp(v, -32768.0f, 32767.0f)); }

Result modifier(InputRenderer& r, const EventInfo& info, ModifierKey key, std::optional<std::chrono::milliseconds> delay,
                MouseEventType (*button)(PenMouseState)) {
  return modifier_plus_mouse::render_event(r, info, key, delay, button);
}

// Turns a pan into a drag of one mouse button at the pan's current location, with or without a
// modifier. `handled` becomes false only for the two-finger pan in Blender; the empty result
// returned with it is then ignored and the record goes to the application.
Result pan(InputRenderer& r, Preset preset, const types::PanGestureEvent& e, bool& handled) {
  const EventInfo info{e.location, e.state};
  handled = true;
  if (e.finger_count == 2) {
    switch (preset) {
      case Preset::Blender: handled = false; return {};
      case Preset::Plasticity: return button_plus_mouse::render_event(r, info, middle);
      case Preset::Substance3DPainter: return modifier(r, info, ModifierKey::Option, std::nullopt, left);
      case Preset::ZBrush: return button_plus_mouse::render_event(r, info, right);
    }
  }
  // Any finger count other than two lands here, not just three.
  switch (preset) {
    case Preset::Blender: return modifier(r, info, ModifierKey::Shift, std::nullopt, middle);
    case Preset::Plasticity: return button_plus_mouse::render_event(r, info, right);
    case Preset::Substance3DPainter: return modifier(r, info, ModifierKey::Option, std::nullopt, middle);
    case Preset::ZBrush: return modifier(r, info, ModifierKey::Option, 15ms, right);
  }
  return {};
}

// Scrolls by a quarter of the change in finger distance. Begin posts no scroll: it stores the
// starting distance and moves the pointer to the point between the fingers. The distances are in
// screen units, because the points were mapped before this call.
Result plasticity_pinch(InputRenderer& r, const types::PinchGestureEvent& e) {
  auto& track = r.track();
  const float d = distance(e.location_a, e.location_b);
  if (e.state == GestureState::Begin) {
    track.anchor = midpoint(e.location_a, e.location_b);
    track.last_distance = d;
    return mouse::render_event(r, {MouseEventType::Moved{}}, track.anchor);
  }
  const float f = (d - track.last_distance) * 0.25f;
  // A change of less than 4 units is left to build up, since last_distance stays as it was. From
  // 100, a distance of 103 gives 0.75 and posts nothing; 110 then gives 2.5, which scrolls by 2
  // and makes 110 the new base.
  if (std::fabs(f) < 1) return {};
  track.last_distance = d;
  return r.post(cg::PostedScroll{static_cast<std::int32_t>(clamp_i16(f)), 0});
}

// Plays the pinch as a right-button drag with Option held, moving the pointer vertically by the
// change in finger distance. The drag starts between the fingers and afterwards follows the stored
// anchor, not the fingers, so the button is released where the last drag left it.
Result substance_pinch(InputRenderer& r, const types::PinchGestureEvent& e) {
  auto& track = r.track();
  const float d = distance(e.location_a, e.location_b);
  types::Point location = track.anchor;
  if (e.state == GestureState::Begin) {
    track.anchor = midpoint(e.location_a, e.location_b);
    track.last_distance = d;
    location = track.anchor;
  } else if (e.state == GestureState::Moved) {
    // Both distances are cut to whole numbers before subtracting, so fractions do not get lost
    // over many small moves: 100.7 to 104.2 moves the anchor by 104 - 100 = 4.
    const auto now = static_cast<std::int32_t>(clamp_i16(d));
    const auto before = static_cast<std::int32_t>(clamp_i16(track.last_distance));
    track.anchor.y += static_cast<std::int16_t>(now - before);
    track.last_distance = d;
    location = track.anchor;
  }
  return modifier(r, {location, e.state}, ModifierKey::Option, std::nullopt, right);
}

// Plays the pinch as a right-button drag with Control held, in fixed vertical steps taken from the
// gesture's scale rather than from the finger distance.
Result zbrush_pinch(InputRenderer& r, const types::PinchGestureEvent& e) {
  auto& track = r.track();
  types::Point location = track.anchor;
  if (e.state == GestureState::Begin) {
    track.anchor = midpoint(e.location_a, e.location_b);
    location = track.anchor;
  } else if (e.state == GestureState::Moved) {
    float step = 0;
    // The scale must differ from the last one used by more than 0.01 to count. From 1.0, a scale
    // of 1.02 moves the anchor 5 down and becomes the new base; 1.025 after it adds no step, and
    // the drag is posted again at the same place.
    if (e.scale - track.last_scale > 0.01f) {
      step = 5;
      track.last_scale = e.scale;
    } else if (e.scale - track.last_scale < -0.01f) {
      step = -5;
      track.last_scale = e.scale;
    }
    track.anchor.y += step;
    location = track.anchor;
  }
  return modifier(r, {location, e.state}, ModifierKey::Control, 15ms, right);
}

}  // namespace

// Picks the preset of the front application, converts the record to a typed event, maps its points
// to the screen and plays the matching mouse sequence. An empty outcome asks the caller to forward
// the record; an outcome holding an error counts as handled.
Outcome render_custom_gesture(InputRenderer& renderer, const Event& event) {
  const auto preset = preset_for_app(renderer.state().workspace.frontmost_app());
  if (!preset) return std::nullopt;
  // The mapping below changes only this typed copy, so a record that ends up forwarded still
  // carries its original points.
  auto typed = types::raw_type_conversions::convert(event);
  if (!typed) {
    sorvik_utils::log::warn(kTarget, "Cannot turn the record into a typed event ({}), forwarding it to the application",
                            typed.error().text());
    return std::nullopt;
  }
  // Must come before the presets, which post these points as screen positions. An error here is
  // returned as a handled outcome, so the record is not forwarded too.
  if (auto mapped = renderer.adjust_core_event(*typed); !mapped) return Result(std::unexpected(mapped.error()));
  Result result;
  if (const auto* p = std::get_if<types::PanGestureEvent>(&*typed)) {
    bool handled = true;
    result = pan(renderer, *preset, *p, handled);
    if (!handled) return std::nullopt;
  } else if (const auto* q = std::get_if<types::PinchGestureEvent>(&*typed)) {
    switch (*preset) {
      case Preset::Blender: return std::nullopt;
      case Preset::Plasticity: result = plasticity_pinch(renderer, *q); break;
      case Preset::Substance3DPainter: result = substance_pinch(renderer, *q); break;
      case Preset::ZBrush: result = zbrush_pinch(renderer, *q); break;
    }
  } else {
    // Typed events other than pan and pinch have no preset and go to the application.
    return std::nullopt;
  }
  // A sequence that failed midway lets go of what it pressed.
  if (!result) renderer.release_held();
  return result;
}

namespace mouse {
std::expected<void, RendererError> render_event(InputRenderer& r, types::MouseEventType type, types::Point location) {
  // A plain move carries no click, while presses, drags and releases all count as a single click.
  const bool moved = std::holds_alternative<MouseEventType::Moved>(type.value);
  return r.render_mouse_event(types::MouseEvent{location, static_cast<std::uint8_t>(moved ? 0 : 1), type});
}
}  // namespace mouse

namespace button_plus_mouse {
std::expected<void, RendererError> render_event(InputRenderer& r, const EventInfo& info,
                                                types::MouseEventType (*button)(types::PenMouseState)) {
  return mouse::render_event(r, button(mouse_state(info.state)), info.location);
}
}  // namespace button_plus_mouse

namespace modifier_plus_mouse {
// Brackets a button drag with a modifier: the key goes down before the button and comes up after
// it, so the whole drag happens with the key held. A step that fails ends the sequence at once and
// may leave the key down; render_custom_gesture then releases it.
std::expected<void, RendererError> render_event(InputRenderer& r, const EventInfo& info, ModifierKey key,
                                                std::optional<std::chrono::milliseconds> release_delay,
                                                types::MouseEventType (*button)(types::PenMouseState)) {
  if (info.state == GestureState::Begin) {
    if (auto moved = mouse::render_event(r, {MouseEventType::Moved{}}, info.location); !moved) return moved;
    if (auto down = r.render_modifier_key(key, types::KeyState::Down); !down) return down;
    r.sleep(50ms);
  }
  // Runs for each state: after the key press on Begin, alone on Moved, and before the key release
  // on Ended.
  if (auto pressed = mouse::render_event(r, button(mouse_state(info.state)), info.location); !pressed) return pressed;
  if (info.state == GestureState::Ended) {
    if (release_delay) r.sleep(*release_delay);
    return r.render_modifier_key(key, types::KeyState::Up);
  }
  return {};
}
}  // namespace modifier_plus_mouse

}  // namespace sorvik_input::os::mac::gestures
