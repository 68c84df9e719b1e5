// A pan as a drawing application's hand tool: once the pan has lasted 0.1 s the space bar goes
// down and the left button presses at the fingers, moved records drag, and the end releases the
// button and the key. Each button post waits until the window system shows it, at most 80 ms.
#pragma once

#include <optional>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"

namespace app::event_rendering {

class QXSpaceKeyPanUnit final : public QXGestureRenderUnit {
 public:
  explicit QXSpaceKeyPanUnit(QXGestureUnitEnvironment environment = QXProcessGestureUnitEnvironment());
  void renderEvent(const std::uint8_t* record) override;

  bool beginSent() const { return beginSent_; }

  void __spacePanBeginRenderEvent(const std::uint8_t* record);
  void __spacePanContinueRenderEvent(const std::uint8_t* record);
  void __spacePanEndRenderEvent(const std::uint8_t* record);
  void __sendSpaceEvent(std::uint32_t keyState);
  void __sendMouseEvent(const std::uint8_t* record, platform::coregraphics::MouseEventKind type);
  // Whether the button reached the state in time.
  bool __waitForMouseButtonDown(bool down);
  bool __isMouseButtonDown() const;

 private:
  std::optional<platform::dispatch::Instant> beginDate_;
  bool beginSent_ = false;
};

}  // namespace app::event_rendering
