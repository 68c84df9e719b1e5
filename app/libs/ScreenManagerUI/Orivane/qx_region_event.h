// The region's views take a toolkit mouse event in two steps: whether this process posted it (the
// renderer's pen clicks must never grab the frame), and its location in the receiving window's
// bottom-left coordinates. GUI thread only.
#pragma once

#include <QMouseEvent>
#include <QWidget>

#include "framework/Foundation/geometry.h"

namespace app::screen_manager_ui {

bool QXRegionEventWasPostedByThisProcess(const QMouseEvent& event);
// The event's point in `window`'s content, y measured up from its bottom edge.
framework::foundation::CGPoint QXRegionLocationInWindow(const QMouseEvent& event, const QWidget& window);

// Flips between a widget's top-left rectangles and the bottom-left ones of the region's rules,
// about a parent of height `height`.
QRect QXRegionToQt(const framework::foundation::CGRect& rect, double height);
framework::foundation::CGRect QXRegionFromQt(const QRect& rect, double height);

}  // namespace app::screen_manager_ui
