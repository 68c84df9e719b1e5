// A two-finger pan as trackpad scrolling: scroll began, changed scrolls of the queued distance
// (rounded, fractions carried; paced by the frame timer when a frame rate is set), scroll ended
// and the momentum tail, between pan gesture events. Every record it declares stops momentum
// first, so a pen, hover or eraser touch or a pinch ends the tail.
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"

namespace app::event_rendering {

class QXTrackpadPanUnit final : public QXGestureRenderUnit {
 public:
  explicit QXTrackpadPanUnit(QXGestureUnitEnvironment environment = QXProcessGestureUnitEnvironment());
  void renderEvent(const std::uint8_t* record) override;

  framework::foundation::CGPoint queuedDelta() const { return queuedDelta_; }
  std::uint8_t flavor() const { return flavor_; }
  void setFlavor(std::uint8_t flavor) { flavor_ = flavor; }
  bool disableScrollPhases() const { return disableScrollPhases_; }
  void setDisableScrollPhases(bool disable) { disableScrollPhases_ = disable; }

  void __panBegin(const std::uint8_t* record);
  void __panMoved(const std::uint8_t* record);
  void __panEnded(const std::uint8_t* record);
  void __sendQueuedDelta();

 private:
  void post(const QXGestureEventRef& event) const;
  void post(platform::coregraphics::TrackpadScroll scroll) const;

  framework::foundation::CGPoint queuedDelta_{};
  framework::foundation::CGPoint prevPanPosition_{};
  framework::foundation::CGPoint prevPanVelocity_{};
  std::uint8_t flavor_ = 0;
  bool disableScrollPhases_ = false;
};

}  // namespace app::event_rendering
