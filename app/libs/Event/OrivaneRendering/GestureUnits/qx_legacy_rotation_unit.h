// A rotation as Shift + the pan key + scrolling: both are held and the cursor hidden from begin to
// end, and one pixel scrolls each time the accumulated angle crosses a multiple of the threshold
// (at most one step a record).
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"

namespace app::event_rendering {

class QXLegacyRotationUnit final : public QXGestureRenderUnit {
 public:
  explicit QXLegacyRotationUnit(QXGestureUnitEnvironment environment = QXProcessGestureUnitEnvironment());
  void renderEvent(const std::uint8_t* record) override;

  float currentAngle() const { return currentAngle_; }

  void __rotationBegin(const std::uint8_t* record);
  void __rotationMoved(const std::uint8_t* record);
  void __rotationEnded(const std::uint8_t* record);
  void __rotateIfNeededWithEvent(const std::uint8_t* record);
  void __rotateLeft() { __postScrollWheelEvent(-1); }
  void __rotateRight() { __postScrollWheelEvent(1); }
  void __postScrollWheelEvent(std::int32_t pixels);

 private:
  float currentAngle_ = 0;
};

}  // namespace app::event_rendering
