// The Linux form of the panes' autoresizing: a flagged child keeps filling its container as the
// container resizes, while it may still be moved for an animation between resizes.
#pragma once

#include <QtWidgets/QWidget>

namespace app::server_boarding {

// Flags `view` and gives it its parent's bounds now.
void QXSetFillsContainer(QWidget* view);
// Gives every flagged direct child the container's bounds; the container calls it on resize.
void QXLayoutFillingChildren(QWidget& container);

}  // namespace app::server_boarding
