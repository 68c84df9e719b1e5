// Where each X button event that reaches the region came from. Qt names only the master pointer
// on its mouse events, so a native event filter reads the XInput2 source device (XTEST, a mouse,
// our stylus) of every button press and release before Qt turns it into a QMouseEvent, and a
// mouse event is matched to it by server time, button and kind. Installed once per application
// on the xcb platform (the region's windows ask for it when they are made); elsewhere no event has
// a source. GUI thread only.
#pragma once

#include <QMouseEvent>

#include <optional>

#include "app/libs/SelectionManager/ns_screen_extra.h"

namespace app::screen_manager_ui {

// Starts following the X input sources; later calls do nothing.
void QXFollowRegionInputSources();
// The XInput2 source of a press or release the application received lately; none when it was
// not an X button event (another platform, a synthesised event) or is too old to be held.
std::optional<selection_manager::QXInputEventSource> QXRegionInputSourceOf(const QMouseEvent& event);
// Whether that source was this process's (QXEventWasPostedByThisProcess, asked when X delivered
// the event); NO for an event without a source.
bool QXRegionInputWasPostedByThisProcess(const QMouseEvent& event);

}  // namespace app::screen_manager_ui
