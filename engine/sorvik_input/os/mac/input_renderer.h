// The platform layer of the framework's renderer: posts the gesture presets of four drawing
// applications as mouse, modifier and scroll events (mapped onto the mirrored region of the
// selected screen) and forwards every other record to the application. Runs on the input
// service's thread only; the 50 ms and 15 ms waits of the presets block that thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "platform/coregraphics/event_poster.h"
#include "sorvik_input/os/mac/tap.h"
#include "sorvik_input/renderer_error.h"
#include "sorvik_input/types/types.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_utils/channel.h"

namespace sorvik_input::os::mac {

using sorvik_services_shared::event::Event;

enum class ModifierKey : std::uint16_t { Option = 58, Control = 59, Shift = 56 };

// What the pinch presets keep between records.
struct GestureTrack {
  types::Point anchor{0, 0};
  float last_scale = 1.0f;
  float last_distance = 1.0f;
};

namespace gestures {
struct EventInfo {
  types::Point location;
  types::GestureState state;
};
}  // namespace gestures

// Waits of the presets; tests may shorten them.
using Sleep = std::function<void(std::chrono::milliseconds)>;

class InputRenderer {
 public:
  InputRenderer(sorvik_utils::channel::Sender<Event> forward, sorvik_runtime::store::GlobalState state,
                std::unique_ptr<cg::EventPoster> poster, Sleep sleep = {});

  // Gestures of a preset application are posted, the end sentinel dropped, the rest forwarded.
  std::expected<void, RendererError> render_event(const Event& event);
  // The key-code conversion alone: HID usage to macOS code for key and key-combination records.
  static void adjust_event(Event& event);

  // Maps the tablet's normalised points (mouse, pan, pinch) onto the selected screen's region.
  std::expected<void, RendererError> adjust_core_event(types::EventType& event) const;
  std::expected<void, RendererError> render_mouse_event(const types::MouseEvent& event);
  std::expected<void, RendererError> render_scroll_event(const types::ScrollEvent& event);
  std::expected<void, RendererError> render_modifier_key(ModifierKey key, types::KeyState state);
  std::expected<void, RendererError> test_mouse();
  std::expected<void, RendererError> test_key();

  // Posting pieces the presets share.
  std::expected<void, RendererError> post(const cg::PostedEvent& event) { return tap_.post(event); }
  void sleep(std::chrono::milliseconds d) const { sleep_(d); }
  void release_held() { tap_.release_held(); }
  GestureTrack& track() { return track_; }
  const sorvik_runtime::store::GlobalState& state() const { return state_; }

 private:
  std::expected<void, RendererError> forward(const Event& event);

  sorvik_utils::channel::Sender<Event> forward_;
  sorvik_runtime::store::GlobalState state_;
  Tap tap_;
  Sleep sleep_;
  GestureTrack track_;
};

namespace gestures {

// Handled (with its result) or not handled (nothing: forward the record as received).
using Outcome = std::optional<std::expected<void, RendererError>>;

Outcome render_custom_gesture(InputRenderer& renderer, const Event& event);

namespace mouse {
// One mouse event of `type` at the location: click count 0 for Moved, else 1.
std::expected<void, RendererError> render_event(InputRenderer& r, types::MouseEventType type, types::Point location);
}  // namespace mouse
namespace button_plus_mouse {
// A button drag without a modifier: the button in the gesture's state.
std::expected<void, RendererError> render_event(InputRenderer& r, const EventInfo& info,
                                                types::MouseEventType (*button)(types::PenMouseState));
}  // namespace button_plus_mouse
namespace modifier_plus_mouse {
// Begin: move, modifier down, 50 ms; the button in the gesture's state; Ended: the delay, modifier up.
std::expected<void, RendererError> render_event(InputRenderer& r, const EventInfo& info, ModifierKey key,
                                                std::optional<std::chrono::milliseconds> release_delay,
                                                types::MouseEventType (*button)(types::PenMouseState));
}  // namespace modifier_plus_mouse

}  // namespace gestures

}  // namespace sorvik_input::os::mac
