// A pinch as modifier-plus-scroll zooming: the configured modifier is held and the cursor hidden
// from begin to end, and each moved record scrolls one step (× multiplier) per 1 % change of the
// distance between the fingers; a smaller change still posts its zero step.
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"

namespace app::event_rendering {

class QXLegacyPinchUnit final : public QXGestureRenderUnit {
 public:
  explicit QXLegacyPinchUnit(QXGestureUnitEnvironment environment = QXProcessGestureUnitEnvironment());
  void renderEvent(const std::uint8_t* record) override;

  void __pinchBeginRenderEvent(const std::uint8_t* record);
  void __pinchContinueRenderEvent(const std::uint8_t* record);
  void __pinchEndRenderEvent(const std::uint8_t* record);

 private:
  double beginDistance_ = 0;
  double lastScale_ = 1;
};

}  // namespace app::event_rendering
