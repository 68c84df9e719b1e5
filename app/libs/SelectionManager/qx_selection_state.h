// The selection as the state tree keeps it under "orivane": the restore rule of the application's
// start-up and the write-back after each change. Main thread only, like the manager.
#pragma once

#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_orivane_system.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"

namespace app::selection_manager {

using app::screen_manager_ui::QXScreenSelection;

// The stored selection, only when its identifier names a valid screen of the process's list and its
// frame and client size are larger than 16 in both sides; null otherwise. It is to go through the
// manager's setter.
QXScreenSelection::Ptr QXStoredSelection(const std::optional<std::string>& screenIdentifier,
                                         framework::foundation::CGRect frame, framework::foundation::CGSize clientSize);
// The same over the state tree's three keys.
QXScreenSelection::Ptr QXSelectionFromOrivane(const app::runtime_system::TROrivaneSystem& orivane);
// Writes the selection's screen identifier, frame and client size.
void QXStoreSelectionInOrivane(const app::runtime_system::TROrivaneSystem& orivane, const QXScreenSelection& selection);

}  // namespace app::selection_manager
