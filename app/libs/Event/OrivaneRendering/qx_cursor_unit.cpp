/*
 * Turns a pen record's normalised position into a desktop point and reports it, with the record's
 * type, to a weakly held delegate. The selection is asked for again on each record, so a changed
 * selection counts from the next one. Enabling, disabling and setting a delegate each send a
 * status report as well.
 */
#include "app/libs/Event/OrivaneRendering/qx_cursor_unit.h"

#include <cmath>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/OrivaneRendering/qx_mouse_unit.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"

namespace app::event_rendering {

QXCursorUnit::QXCursorUnit(std::function<Selection()> currentSelection, framework::foundation::QXLogSink sink)
    : QXOrivaneEventRenderUnit(nullptr, {}, std::move(sink)), currentSelection_(std::move(currentSelection)) {
  if (!currentSelection_) {
    currentSelection_ = [] { return selection_manager::QXSelectionManager::shared().screenSelection(); };
  }
}

void QXCursorUnit::tellStatus() const {
  if (auto delegate = delegate_.lock()) delegate->cursorUnitStatusChanged(!is_disabled());
}

void QXCursorUnit::setDelegate(std::weak_ptr<QXCursorUnitDelegate> delegate) {
  delegate_ = std::move(delegate);
  // A new delegate learns the present state at once, not at the next switch.
  tellStatus();
}

void QXCursorUnit::setDisabled(bool disabled) {
  QXOrivaneEventRenderUnit::setDisabled(disabled);
  tellStatus();
}

void QXCursorUnit::renderEvent(const std::uint8_t* record) {
  const auto selection = currentSelection_();
  const double x = QXEventFloat(record, 8), y = QXEventFloat(record, 12);
  // With no selection or a NaN or infinite coordinate there is no point to report, so the record
  // is dropped.
  if (!selection || !std::isfinite(x) || !std::isfinite(y)) return;
  const auto point = selection->displayEventPointFromNormalizedPoint({x, y});
  if (auto delegate = delegate_.lock()) delegate->cursorUnitRenderingEventAtPoint(point, QXEventType(record));
}

}  // namespace app::event_rendering
