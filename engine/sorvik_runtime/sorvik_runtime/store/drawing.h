// The drawing node ("drawing"): the pen-drawing settings the tablet publishes (stroke preview,
// cursor hiding, the finger pen-down delay), the input mode and three live flags kept in memory,
// and the nested pressure node ("pressure"), which answers every keypath below "drawing.pressure.".
//
// The default of `stroke_preview_enabled` follows the process-wide application identity (false
// for the display product), decided each time, never cached.
#pragma once

#include <cstdint>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/drawing/pressure.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::drawing {

using pressure::PressureCurve;
using pressure::PressureCurveRepo;
using pressure::PressureSystem;

// The drawing input mode; nothing in the engine acts on it. Crosses the C boundary as a u8.
enum class InputMode : std::uint8_t { Primary = 0, Secondary = 1 };
SORVIK_STORED_CODES(InputMode, 0, 1)

// "FF00FF".
std::string default_stroke_preview_color();
// True unless the running application is the display product (`VexaDisplay`).
bool default_stroke_preview_enabled();

// What an input event does to the pen, for the cursor-hiding rule.
enum class PenTransition { Down, Up, Other };

#define SORVIK_DRAWING_KEYS(P, N)                                                                        \
  P(input_mode, InputMode, Temporary, None, InputMode::Primary)                                          \
  P(automatically_switched_to_apple_pencil, bool, Temporary, Client, false)                              \
  P(stroke_preview_enabled, bool, Persistent, Client, default_stroke_preview_enabled())                  \
  P(stroke_preview_length, float, Persistent, Client, 0.1f)                                              \
  P(stroke_preview_color, std::string, Persistent, Client, default_stroke_preview_color())               \
  P(hide_cursor_enabled, bool, Persistent, Client, true)                                                 \
  P(should_hide_cursor, bool, Temporary, Client, false)                                                  \
  P(finger_pen_down_delay_time_interval, float, Persistent, Client, 0.09f)                               \
  N(pressure)                                                                                            \
  P(pencil_draw_active, bool, Temporary, None, false)

class Drawing : public node::NodeBase {
  SORVIK_NODE_DECLARE(Drawing)
  SORVIK_DRAWING_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  // The input service's rule, run for every input event before it is rendered: while
  // `hide_cursor_enabled` is true a pen or eraser going down sets `should_hide_cursor` (when it is
  // false) and going up clears it (when it is true); otherwise nothing changes.
  void update_should_hide_cursor(PenTransition transition) const;

  ::sorvik_runtime::store::drawing::pressure::PressureSystem pressure;
};

}  // namespace sorvik_runtime::store::drawing
