#include "platform/coregraphics/gesture_poster.h"

#include <algorithm>
#include <cmath>

namespace platform::coregraphics {

namespace {
constexpr double kMaxClicksPerChange = 100;
}  // namespace

std::expected<void, PostError> GesturePoster::post(const TrackpadScroll& scroll) {
  if (!poster_) return std::unexpected(PostError{"no event poster"});
  if (scroll.location) {
    // A begin whose gesture never ended keeps the first point to go back to.
    if (!moved_) returnTo_ = pointer_ ? pointer_() : std::nullopt;
    moved_ = true;
    if (auto moved = moveTo(*scroll.location); !moved) return moved;
  }
  if (scroll.momentumPhase == kTrackpadMomentumPhaseBegin) momentum_ = true;
  if (scroll.wheel1 != 0 || scroll.wheel2 != 0) {
    if (auto posted = poster_->post(PostedScroll{scroll.wheel1, scroll.wheel2, scroll.stepping}); !posted) {
      (void)afterScroll(scroll);
      return posted;
    }
  }
  return afterScroll(scroll);
}

std::expected<void, PostError> GesturePoster::afterScroll(const TrackpadScroll& scroll) {
  const bool ends = (scroll.scrollPhase == kTrackpadScrollPhaseEnded && !momentum_) ||
                    scroll.momentumPhase == kTrackpadMomentumPhaseEnd;
  if (!ends) return {};
  momentum_ = false;
  if (!moved_) return {};
  moved_ = false;
  const auto back = std::exchange(returnTo_, std::nullopt);
  return back ? moveTo(*back) : std::expected<void, PostError>{};
}

std::expected<void, PostError> GesturePoster::moveTo(std::pair<double, double> point) {
  return poster_->post(PostedMouse{MouseEventKind::MouseMoved, 0, point.first, point.second, 0, 0});
}

std::expected<void, PostError> GesturePoster::post(const GestureEvent& gesture) {
  if (!poster_) return std::unexpected(PostError{"no event poster"});
  if (gesture.subtype == kGestureSubtypeMagnify) return magnify(gesture);
  return {};
}

std::expected<void, PostError> GesturePoster::magnify(const GestureEvent& gesture) {
  switch (gesture.phase) {
    case kGesturePhaseBegan:
      magnifyRemainder_ = 0;
      if (controlHeld_) return {};
      controlHeld_ = true;
      return poster_->post(PostedKey{kMacKeyControl, true});
    case kGesturePhaseChanged: {
      if (!std::isfinite(gesture.magnification)) return {};
      magnifyRemainder_ += gesture.magnification;
      // A hair of slack so that three changes of 0.1 make three clicks despite float sums.
      const double steps = magnifyRemainder_ / kMagnificationPerClick;
      const double whole = std::trunc(steps + (steps > 0 ? 1e-6 : -1e-6));
      // A change beyond any pinch must not post without end; what lies past the cap is dropped.
      const auto clicks = static_cast<long>(std::clamp(whole, -kMaxClicksPerChange, kMaxClicksPerChange));
      magnifyRemainder_ = std::abs(whole) > kMaxClicksPerChange
                              ? 0
                              : magnifyRemainder_ - static_cast<double>(clicks) * kMagnificationPerClick;
      const std::int32_t pixels = clicks > 0 ? kScrollPixelsPerClick : -kScrollPixelsPerClick;
      for (long i = 0; i < std::labs(clicks); ++i) {
        if (auto posted = poster_->post(PostedScroll{pixels, 0}); !posted) return posted;
      }
      return {};
    }
    case kGesturePhaseEnded:
      magnifyRemainder_ = 0;
      if (!controlHeld_) return {};
      controlHeld_ = false;
      return poster_->post(PostedKey{kMacKeyControl, false});
    default:
      return {};
  }
}

}  // namespace platform::coregraphics
