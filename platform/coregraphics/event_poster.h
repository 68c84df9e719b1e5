// Posting synthesized input events at the system's HID level, in place of the CoreGraphics event
// source and event tap: mouse moves and button events at a global point (origin top left of the
// primary display, y down), key events by macOS virtual key code, and pixel scroll events. On
// Linux, XTest on the X display named by DISPLAY; it carries the modifiers Option, Control and
// Shift (as Alt_L, Control_L and Shift_L) and turns pixel scrolls into wheel clicks. A recording
// fake keeps what was posted. Beside those, HID-level key and flags-changed events (every key by its
// HID usage, the modifiers Shift_L, Control_L, Alt_L and Super_L, caps lock as a toggle) and
// mouse or tablet-point events with their CoreGraphics fields (XTest drops the pressure). A poster
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/coregraphics/event_fields.h"

namespace platform::coregraphics {

// CoreGraphics mouse event types as posted.
enum class MouseEventKind : std::uint32_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  RightMouseDragged = 7,
  // A tablet's pointer entering or leaving; XTest moves the pointer only.
  TabletProximity = 24,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
};

// 0 left, 1 right, 2 centre; further buttons by their number.
using MouseButtonNumber = std::uint32_t;

struct PostedMouse {
  MouseEventKind kind;
  MouseButtonNumber button = 0;
  double x = 0;
  double y = 0;
  std::int64_t click_state = 0;
  // The button-number field of other-button events; 0 when not set.
  std::int64_t button_number = 0;
  friend bool operator==(const PostedMouse&, const PostedMouse&) = default;
};

// The macOS virtual key codes of the modifiers the presets hold, the only ones XTest posts.
inline constexpr std::uint16_t kMacKeyShift = 56;
inline constexpr std::uint16_t kMacKeyOption = 58;
inline constexpr std::uint16_t kMacKeyControl = 59;

struct PostedKey {
  std::uint16_t mac_key_code;
  bool down;
  friend bool operator==(const PostedKey&, const PostedKey&) = default;
};

// A scroll in pixel units: wheel 1 vertical, wheel 2 horizontal. A stepping scroll stands for one
// step of a zoom or a turn whatever its pixels: each wheel that moves makes one click of its sign.
struct PostedScroll {
  std::int32_t wheel1;
  std::int32_t wheel2;
  bool stepping = false;
  friend bool operator==(const PostedScroll&, const PostedScroll&) = default;
};

// Events of the HID system's own posting call: key down 10, key up 11, flags changed 12.
enum class HIDEventType : std::uint32_t {
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
};

// Options of a HID-system post.
inline constexpr std::uint32_t kHIDPostSetGlobalFlags = 1;
inline constexpr std::uint32_t kHIDPostAsHIDManagerEvent = 8;

// A key or flags-changed event at the HID level. Key events name the key twice: the macOS code
// the event carries and its HID usage (page 7), from which the X backend finds the key; 0 when
// the code has no usage. Flags are the whole new modifier set.
struct PostedHIDEvent {
  HIDEventType type;
  std::uint16_t mac_key_code = 0;
  std::uint16_t hid_usage = 0;
  bool repeat = false;
  std::uint32_t flags = 0;
  std::uint32_t options = 0;
  friend bool operator==(const PostedHIDEvent&, const PostedHIDEvent&) = default;
};

// A mouse or tablet-point event made from an event source: its type, location, button and flags,
// and each field that was set, by field number (integers kept as doubles).
struct PostedCGEvent {
  MouseEventKind kind;
  double x = 0;
  double y = 0;
  MouseButtonNumber button = 0;
  std::uint64_t flags = 0;
  std::map<std::uint32_t, double> fields;
  friend bool operator==(const PostedCGEvent&, const PostedCGEvent&) = default;
};

using PostedEvent = std::variant<PostedMouse, PostedKey, PostedScroll, PostedHIDEvent, PostedCGEvent>;

// The event could not be created (or the window system refused it); the caller's sequence ends.
struct PostError {
  std::string message;
};

class EventPoster {
 public:
  virtual ~EventPoster() = default;
  virtual std::expected<void, PostError> post(const PostedEvent& event) = 0;
};

// What the window system shows of the keyboard now: whether the key of a HID usage is down, and
// the modifier flags held or locked (caps lock). Used from one thread at a time.
class KeyStateReader {
 public:
  virtual ~KeyStateReader() = default;
  virtual bool key_pressed(std::uint16_t hid_usage) = 0;
  virtual std::uint32_t modifier_flags() = 0;
};

// The X keyboard on DISPLAY (XQueryKeymap, XkbGetState); an error when the display cannot be opened.
std::expected<std::unique_ptr<KeyStateReader>, PostError> x11_key_state_reader();

// Pixels of a pixel scroll that make one wheel click of the XTest poster.
inline constexpr int kScrollPixelsPerClick = 10;

// The XTest poster on DISPLAY; an error when the display cannot be opened or lacks XTest.
std::expected<std::unique_ptr<EventPoster>, PostError> xtest_event_poster();

// Keeps every event the window system could carry (postable_events.h; the others are refused
// with the XTest poster's message); fails one chosen post (counting from 0) when told to.
class RecordingEventPoster final : public EventPoster {
 public:
  std::expected<void, PostError> post(const PostedEvent& event) override;
  std::vector<PostedEvent> events() const;
  void clear();
  // The post with this index (counted from this call) fails; the others succeed.
  void fail_at(std::size_t index);

 private:
  mutable std::mutex mutex_;
  std::vector<PostedEvent> events_;
  std::size_t fail_at_ = SIZE_MAX;
  std::size_t attempts_ = 0;
};

}  // namespace platform::coregraphics
