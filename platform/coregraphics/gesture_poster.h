// Trackpad gestures as X11 can carry them, over an event poster: a trackpad scroll (pan and
// momentum steps, in pixels) becomes a pixel scroll, which the XTest poster turns into wheel clicks
// of kScrollPixelsPerClick with the remainder carried; a stepping scroll (one zoom or turn step of
// the legacy units) becomes one click. Scroll and momentum phases are not sent. X11 scrolls the
// window under the pointer, so a scroll that carries the fingers' point first moves the pointer
// there, and the gesture's end (its scroll end, or the end of the momentum tail that began before
// it) moves the pointer back where it was. A
// magnify gesture holds Control from its begin to its end and posts one wheel click per 0.1 of
// magnification (up for growing), the remainder carried within the gesture. Rotate, scroll and
// other gesture events post nothing. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/gesture_event.h"

namespace platform::coregraphics {

inline constexpr double kMagnificationPerClick = 0.1;

// A scroll-wheel event of a trackpad: wheel 1 vertical, wheel 2 horizontal, whole pixels.
struct TrackpadScroll {
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  std::int64_t scrollPhase = 0;
  std::int64_t momentumPhase = 0;
  bool stepping = false;
  // Where the scroll happens, in global top-left points; none: under the pointer.
  std::optional<std::pair<double, double>> location = std::nullopt;
  friend bool operator==(const TrackpadScroll&, const TrackpadScroll&) = default;
};

// The scroll phase of a gesture's last scroll and the momentum phases of a tail.
inline constexpr std::int64_t kTrackpadScrollPhaseEnded = 4, kTrackpadMomentumPhaseBegin = 1,
                              kTrackpadMomentumPhaseEnd = 3;

class GesturePoster {
 public:
  // The pointer in global top-left points (none: unknown, so not moved back).
  using PointerReader = std::function<std::optional<std::pair<double, double>>()>;
  explicit GesturePoster(std::shared_ptr<EventPoster> poster, PointerReader pointer = {})
      : poster_(std::move(poster)), pointer_(std::move(pointer)) {}

  // A scroll without distance posts nothing.
  std::expected<void, PostError> post(const TrackpadScroll& scroll);
  std::expected<void, PostError> post(const GestureEvent& gesture);

  bool controlHeld() const { return controlHeld_; }

 private:
  std::expected<void, PostError> magnify(const GestureEvent& gesture);
  std::expected<void, PostError> moveTo(std::pair<double, double> point);
  std::expected<void, PostError> afterScroll(const TrackpadScroll& scroll);

  std::shared_ptr<EventPoster> poster_;
  PointerReader pointer_;
  // Where the pointer goes back to at the gesture's end; set while the pointer is moved away.
  std::optional<std::pair<double, double>> returnTo_;
  bool moved_ = false;
  bool momentum_ = false;
  double magnifyRemainder_ = 0;
  bool controlHeld_ = false;
};

}  // namespace platform::coregraphics
