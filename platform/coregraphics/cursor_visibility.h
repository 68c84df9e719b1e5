// Hiding and showing the pointer on the main display while a gesture or the pen holds it (XFixes
// on the X display named by DISPLAY; the cursor comes back when the connection closes), and the
// state of the left mouse button and the pointer's place as the window system shows them
// (XQueryPointer).
// Fakes for tests. One thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <utility>

#include "platform/coregraphics/event_poster.h"

namespace platform::coregraphics {

// The cursor is hidden while hides outnumber shows; a show without a hide changes nothing.
class CursorVisibility {
 public:
  virtual ~CursorVisibility() = default;
  virtual void hide() = 0;
  virtual void show() = 0;
};

class MouseButtonState {
 public:
  virtual ~MouseButtonState() = default;
  virtual bool left_button_down() = 0;
};

std::expected<std::unique_ptr<CursorVisibility>, PostError> x11_cursor_visibility();
std::expected<std::unique_ptr<MouseButtonState>, PostError> x11_mouse_button_state();

// The process's one hider of the main display's cursor, kept for its life: repeated hides or
// shows count once. Whether the request reached a display (false without one). Main thread.
bool set_main_display_cursor_visible(bool visible);

// The pointer on the X screen in its top-left pixels, through the process's one connection;
// (0, 0) without a display. Main thread.
std::pair<double, double> main_display_pointer_location();

// Counts hides less shows; as with XFixes, a show without a hide changes nothing.
class CountingCursorVisibility final : public CursorVisibility {
 public:
  void hide() override { ++hidden_; }
  void show() override {
    if (hidden_ > 0) --hidden_;
  }
  int hidden() const { return hidden_; }

 private:
  int hidden_ = 0;
};

// A button the test sets.
class ScriptedMouseButtonState final : public MouseButtonState {
 public:
  bool left_button_down() override { return down_; }
  void set_down(bool down) { down_ = down; }

 private:
  bool down_ = false;
};

}  // namespace platform::coregraphics
