/*
 * Moves a selection between the object form and the three stored values. Reading passes one gate,
 * which looks up the screen and checks both sizes before building anything, so a caller gets a
 * complete selection or null. Writing does no checks, so a stored value meets the gate at the next
 * read.
 */
#include "app/libs/SelectionManager/qx_selection_state.h"

#include "app/libs/SelectionManager/ns_screen_extra.h"

namespace app::selection_manager {
namespace {

using framework::foundation::CGRect;
using framework::foundation::CGSize;

// Strict on both sides: 17 x 17 passes, 800 x 16 fails.
bool largerThan16(CGSize size) { return size.width > 16 && size.height > 16; }

}  // namespace

QXScreenSelection::Ptr QXStoredSelection(const std::optional<std::string>& screenIdentifier, CGRect frame,
                                         CGSize clientSize) {
  const auto screen = screenWithIdentifier(screenIdentifier);
  if (!screen || !largerThan16(frame.size) || !largerThan16(clientSize)) return nullptr;
  auto selection = std::make_shared<QXScreenSelection>();
  selection->setScreen(screen);
  selection->setFrame(frame);
  selection->setClientSize(clientSize);
  return selection;
}

QXScreenSelection::Ptr QXSelectionFromOrivane(const app::runtime_system::TROrivaneSystem& orivane) {
  return QXStoredSelection(orivane.screenIdentifier(), orivane.selectedFrame(), orivane.clientSize());
}

void QXStoreSelectionInOrivane(const app::runtime_system::TROrivaneSystem& orivane, const QXScreenSelection& selection) {
  // Without a screen no identifier is kept, and a later read gives null.
  orivane.setScreenIdentifier(selection.screen() ? std::optional(identifier(*selection.screen())) : std::nullopt);
  orivane.setSelectedFrame(selection.frame());
  orivane.setClientSize(selection.clientSize());
}

}  // namespace app::selection_manager
