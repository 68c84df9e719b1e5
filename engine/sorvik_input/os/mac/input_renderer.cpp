/*
 * Takes each record and decides whether a gesture preset plays it, it is dropped, or it goes to
 * the application over the channel. The presets call back into this class to map points and to
 * post mouse and key events, which all pass through one Tap. That Tap keeps track of what is
 * pressed, so posting around it would leave presses it cannot release. Key codes are not converted
 * on the way through render_event; adjust_event has to run first.
 */
#include "sorvik_input/os/mac/input_renderer.h"

#include <thread>

#include "sorvik_input/types/raw_type_conversions.h"
#include "sorvik_keymap/keymap.h"
#include "sorvik_services/shared/event/forward.h"

namespace sorvik_input::os::mac {
namespace {

using sorvik_services_shared::event::EventType;
using types::MouseEventType;
using types::PenMouseState;

// Only these type bytes are offered to the presets; 27 to 50, between the two ranges, go straight
// to the application.
bool is_gesture(std::uint8_t t) { return (t >= 21 && t <= 26) || (t >= 51 && t <= 53); }

// Any state other than Down and Dragged comes out as the release.
cg::MouseEventKind kind_of(cg::MouseEventKind down, cg::MouseEventKind dragged, cg::MouseEventKind up,
                           PenMouseState s) {
  return s == PenMouseState::Down ? down : s == PenMouseState::Dragged ? dragged : up;
}

// The posted form of a typed mouse event.
cg::PostedMouse create_mouse_event(const types::MouseEvent& e) {
  using K = cg::MouseEventKind;
  // A Moved event matches none of the branches below and is posted with these starting values:
  // kind MouseMoved, button 0.
  cg::PostedMouse out{K::MouseMoved, 0, e.location.x, e.location.y, e.click_count, 0};
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, MouseEventType::LeftButton>) {
          out.kind = kind_of(K::LeftMouseDown, K::LeftMouseDragged, K::LeftMouseUp, v.state);
          out.button = 0;
        } else if constexpr (std::is_same_v<V, MouseEventType::RightButton>) {
          out.kind = kind_of(K::RightMouseDown, K::RightMouseDragged, K::RightMouseUp, v.state);
          out.button = 1;
        } else if constexpr (std::is_same_v<V, MouseEventType::MiddleButton>) {
          out.kind = kind_of(K::OtherMouseDown, K::OtherMouseDragged, K::OtherMouseUp, v.state);
          out.button = 2;
        } else if constexpr (std::is_same_v<V, MouseEventType::OtherButton>) {
          out.kind = kind_of(K::OtherMouseDown, K::OtherMouseDragged, K::OtherMouseUp, v.state);
          out.button = 0;
          out.button_number = v.button;
        }
      },
      e.event_type.value);
  return out;
}

// Every alternative except Moved must have a `state` member, otherwise this does not compile.
bool is_press(const MouseEventType& t) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, MouseEventType::Moved>) {
          return false;
        } else {
          return v.state == PenMouseState::Down;
        }
      },
      t.value);
}

}  // namespace

InputRenderer::InputRenderer(sorvik_utils::channel::Sender<Event> forward, sorvik_runtime::store::GlobalState state,
                             std::unique_ptr<cg::EventPoster> poster, Sleep sleep)
    : forward_(std::move(forward)), state_(std::move(state)), tap_(std::move(poster)), sleep_(std::move(sleep)) {
  // An empty function, the default argument, is replaced by a real wait, so sleep() never calls an
  // empty std::function.
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void InputRenderer::adjust_event(Event& event) {
  const auto t = event.event_type();
  if (t == EventType::KeyType || t == EventType::KeyComboType) {
    // Overwrites the code in place. Running it twice on one record would treat the macOS code as a
    // HID usage and convert it again.
    event.set_key_code(static_cast<std::uint16_t>(sorvik_keymap::convert_hid_to_mac(event.key_code())));
  }
}

// A gesture without a preset is forwarded like any other record. The end sentinel stops here, with
// success.
std::expected<void, RendererError> InputRenderer::render_event(const Event& event) {
  const auto t = event.type_byte();
  if (is_gesture(t)) {
    // Tests only whether the gesture was handled. A failed preset also enters this branch, so its
    // error is returned and the record is not forwarded.
    if (auto handled = gestures::render_custom_gesture(*this, event)) return *handled;
    return forward(event);
  }
  if (event.event_type() == EventType::EndSentinelType) return {};
  return forward(event);
}

std::expected<void, RendererError> InputRenderer::forward(const Event& event) {
  if (!sorvik_services_shared::event::forward_to_application(forward_, event)) {
    return std::unexpected(RendererError{RendererError::ForwardFailed{}});
  }
  return {};
}

// Looks up the selected screen and the mirrored region, then rewrites the event's points in place.
// Types without a location listed here pass unchanged, but they too fail when no screen is
// selected.
std::expected<void, RendererError> InputRenderer::adjust_core_event(types::EventType& event) const {
  const auto index = state_.screen.selected_screen_index();
  const auto screens = state_.screen.all_screens();
  // The index is a position in the list; one outside it selects nothing.
  const auto* screen = screens.at_index(index);
  if (!screen) return std::unexpected(RendererError{RendererError::InvalidMonitorSelection{index}});
  const auto s = screen->frame;
  const auto r = state_.orivane.selected_frame();
  const auto map = [&](types::Point& p) {
    // Input runs from -1 to 1 with y upwards, output has y downwards, and the region's y is
    // measured from the screen's bottom edge. For a 1000x800 screen at (0, 0) and a 400x200 region
    // at (100, 100), the region's top is 800 - 100 - 200 = 500, so (-1, 1) gives (100, 500) and
    // (0, 0) gives (300, 600).
    p = types::Point{s.x + r.x + (r.width / 2) * (1 + p.x), s.y + (s.height - r.y - r.height) + (r.height / 2) * (1 - p.y)};
  };
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, types::MouseEvent>) {
          map(v.location);
        } else if constexpr (std::is_same_v<V, types::PanGestureEvent>) {
          map(v.location);
          map(v.previous_location);
        } else if constexpr (std::is_same_v<V, types::PinchGestureEvent>) {
          map(v.location_a);
          map(v.location_b);
        }
      },
      event);
  return {};
}

std::expected<void, RendererError> InputRenderer::render_mouse_event(const types::MouseEvent& event) {
  // A press is preceded by a plain move to the same place, so the pointer is there before the
  // button goes down. If the move fails, the press is not posted.
  if (is_press(event.event_type)) {
    auto moved = event;
    moved.event_type.value = MouseEventType::Moved{};
    moved.click_count = 0;
    if (auto posted = tap_.post(create_mouse_event(moved)); !posted) return posted;
  }
  return tap_.post(create_mouse_event(event));
}

std::expected<void, RendererError> InputRenderer::render_scroll_event(const types::ScrollEvent& event) {
  // The vertical delta comes first, then the horizontal one.
  return tap_.post(cg::PostedScroll{event.delta_y, event.delta_x});
}

std::expected<void, RendererError> InputRenderer::render_modifier_key(ModifierKey key, types::KeyState state) {
  // The enum's values are the key codes themselves, so Option posts 58. Any state but Up is posted
  // as a press.
  return tap_.post(cg::PostedKey{static_cast<std::uint16_t>(key), state != types::KeyState::Up});
}

std::expected<void, RendererError> InputRenderer::test_mouse() {
  return render_mouse_event(types::MouseEvent{{100, 100}, 0, MouseEventType{MouseEventType::Moved{}}});
}

std::expected<void, RendererError> InputRenderer::test_key() {
  // Uses the same HID conversion as adjust_event.
  const auto code = static_cast<std::uint16_t>(sorvik_keymap::convert_hid_to_mac(100));
  if (auto down = tap_.post(cg::PostedKey{code, true}); !down) return down;
  // If this release fails, the Tap still counts the key as held and lets go of it later in
  // release_held.
  return tap_.post(cg::PostedKey{code, false});
}

}  // namespace sorvik_input::os::mac
