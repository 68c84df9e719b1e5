// The region's views take a toolkit mouse event in two steps: whether this process posted it (the
// renderer's pen clicks must never grab the frame), and its location in the receiving window's
// bottom-left coordinates. GUI thread only.
#pragma once

#include <QMouseEvent>
#include <QWidget>

#include "framework/Foundation/geometry.h"

namespace app::screen_manager_ui {

// By the event's XInput2 source device (qx_region_input_sources.h) and the poster's ledger.
bool QXRegionEventWasPostedByThisProcess(const QMouseEvent& event);
// The event's point in `window`'s content, y measured up from its bottom edge.
framework::foundation::CGPoint QXRegionLocationInWindow(const QMouseEvent& event, const QWidget& window);

// One press-drag-release sequence as the region takes it: a press this process posted is dropped
// and so is everything up to its release (the renderer posts no button for the moves between, so
// they cannot be told apart on their own).
class QXRegionPressFilter {
 public:
  bool takesPress(const QMouseEvent& event) {
    dropping_ = QXRegionEventWasPostedByThisProcess(event);
    return !dropping_;
  }
  bool takesDrag() const { return !dropping_; }
  bool takesRelease(const QMouseEvent& event) {
    const bool take = !dropping_ && !QXRegionEventWasPostedByThisProcess(event);
    dropping_ = false;
    return take;
  }

 private:
  bool dropping_ = false;
};

// Flips between a widget's top-left rectangles and the bottom-left ones of the region's rules,
// about a parent of height `height`.
QRect QXRegionToQt(const framework::foundation::CGRect& rect, double height);
framework::foundation::CGRect QXRegionFromQt(const QRect& rect, double height);

}  // namespace app::screen_manager_ui
