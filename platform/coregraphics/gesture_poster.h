// Trackpad gestures as X11 can carry them, over an event poster: a trackpad scroll (pan and
// momentum steps, in pixels) becomes a pixel scroll, which the XTest poster turns into wheel clicks
// of kScrollPixelsPerClick with the remainder carried; scroll and momentum phases are not sent. A
// magnify gesture holds Control from its begin to its end and posts one wheel click per 0.1 of
// magnification (up for growing), the remainder carried within the gesture. Rotate, scroll and
// other gesture events post nothing. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/gesture_event.h"

namespace platform::coregraphics {

inline constexpr double kMagnificationPerClick = 0.1;
// The macOS virtual key code of the left Control key.
inline constexpr std::uint16_t kMacKeyControl = 59;

// A scroll-wheel event of a trackpad: wheel 1 vertical, wheel 2 horizontal, whole pixels.
struct TrackpadScroll {
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  std::int64_t scrollPhase = 0;
  std::int64_t momentumPhase = 0;
  friend bool operator==(const TrackpadScroll&, const TrackpadScroll&) = default;
};

class GesturePoster {
 public:
  explicit GesturePoster(std::shared_ptr<EventPoster> poster) : poster_(std::move(poster)) {}

  // A scroll without distance posts nothing.
  std::expected<void, PostError> post(const TrackpadScroll& scroll);
  std::expected<void, PostError> post(const GestureEvent& gesture);

  bool controlHeld() const { return controlHeld_; }

 private:
  std::expected<void, PostError> magnify(const GestureEvent& gesture);

  std::shared_ptr<EventPoster> poster_;
  double magnifyRemainder_ = 0;
  bool controlHeld_ = false;
};

}  // namespace platform::coregraphics
