// Posting synthesized input events at the system's HID level, in place of the CoreGraphics event
// source and event tap: mouse moves and button events at a global point (origin top left of the
// primary display, y down), key events by macOS virtual key code, and pixel scroll events. On
// Linux, XTest on the X display named by DISPLAY; it carries the modifiers Option, Control and
// Shift (as Alt_L, Control_L and Shift_L) and turns pixel scrolls into wheel clicks. A recording
// fake keeps what was posted. A poster is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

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

struct PostedKey {
  std::uint16_t mac_key_code;
  bool down;
  friend bool operator==(const PostedKey&, const PostedKey&) = default;
};

// A scroll in pixel units: wheel 1 vertical, wheel 2 horizontal.
struct PostedScroll {
  std::int32_t wheel1;
  std::int32_t wheel2;
  friend bool operator==(const PostedScroll&, const PostedScroll&) = default;
};

using PostedEvent = std::variant<PostedMouse, PostedKey, PostedScroll>;

// The event could not be created (or the window system refused it); the caller's sequence ends.
struct PostError {
  std::string message;
};

class EventPoster {
 public:
  virtual ~EventPoster() = default;
  virtual std::expected<void, PostError> post(const PostedEvent& event) = 0;
};

// Pixels of a pixel scroll that make one wheel click of the XTest poster.
inline constexpr int kScrollPixelsPerClick = 10;

// The XTest poster on DISPLAY; an error when the display cannot be opened or lacks XTest.
std::expected<std::unique_ptr<EventPoster>, PostError> xtest_event_poster();

// Keeps every event; fails one chosen post (counting from 0) when told to.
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
