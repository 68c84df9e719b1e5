// The debug cursor: tells its delegate (the screen manager) where each pen record lands on the
// desktop, and when it is switched on or off. The front makes it switched off.
#pragma once

#include <functional>
#include <memory>

#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"

namespace app::event_rendering {

class QXCursorUnitDelegate {
 public:
  virtual ~QXCursorUnitDelegate() = default;
  virtual void cursorUnitStatusChanged(bool /*active*/) {}
  // A global display point.
  virtual void cursorUnitRenderingEventAtPoint(framework::foundation::CGPoint /*point*/, std::uint8_t /*eventType*/) {}
};

class QXCursorUnit final : public QXOrivaneEventRenderUnit {
 public:
  // No selection source: the selection manager's current selection.
  explicit QXCursorUnit(std::function<Selection()> currentSelection = {}, framework::foundation::QXLogSink sink = {});

  std::vector<std::uint8_t> compatibleEventTypes() const override { return {1, 2, 3}; }
  void renderEvent(const std::uint8_t* record) override;
  void setDisabled(bool disabled) override;

  std::shared_ptr<QXCursorUnitDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QXCursorUnitDelegate> delegate);

 private:
  void tellStatus() const;
  std::function<Selection()> currentSelection_;
  std::weak_ptr<QXCursorUnitDelegate> delegate_;
};

}  // namespace app::event_rendering
