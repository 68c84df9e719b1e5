// A pinch as trackpad magnify gestures: the pointer moves to the pinch centre, then magnify begin,
// changes of the queued scale difference × multiplier (paced by the frame timer when a frame rate
// is set) and magnify end.
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"

namespace app::event_rendering {

class QXTrackpadPinchUnit final : public QXGestureRenderUnit {
 public:
  explicit QXTrackpadPinchUnit(QXGestureUnitEnvironment environment = QXProcessGestureUnitEnvironment());
  void renderEvent(const std::uint8_t* record) override;

  std::uint8_t flavor() const { return flavor_; }
  void setFlavor(std::uint8_t flavor) { flavor_ = flavor; }

  void __pinchBegin(const std::uint8_t* record);
  void __pinchMoved(const std::uint8_t* record);
  void __pinchEnd(const std::uint8_t* record);
  void __sendQueuedDelta();
  framework::foundation::CGPoint __displayLocationForEvent(const std::uint8_t* record) const;
  void __debugLogEvent(const std::uint8_t* record, const char* source) const;

 private:
  void post(const QXGestureEventRef& event) const;

  double prevScale_ = 0;
  double queuedDelta_ = 0;
  std::uint8_t flavor_ = 0;
};

}  // namespace app::event_rendering
