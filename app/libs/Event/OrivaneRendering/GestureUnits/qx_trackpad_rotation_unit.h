// A rotation as trackpad rotate gestures: the pointer moves to the fingers, then rotate begin,
// each record's change unscaled, rotate end.
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"

namespace app::event_rendering {

class QXTrackpadRotationUnit final : public QXGestureRenderUnit {
 public:
  explicit QXTrackpadRotationUnit(QXGestureUnitEnvironment environment = QXProcessGestureUnitEnvironment());
  void renderEvent(const std::uint8_t* record) override;

  void __rotationBegin(const std::uint8_t* record);
  void __rotationMoved(const std::uint8_t* record);
  void __rotationEnded(const std::uint8_t* record);

 private:
  void post(const QXGestureEventRef& event) const;
};

}  // namespace app::event_rendering
