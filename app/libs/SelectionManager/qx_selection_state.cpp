#include "app/libs/SelectionManager/qx_selection_state.h"

#include <fmt/format.h>

#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"

namespace app::selection_manager {
namespace {

using app::screen_manager_ui::QXLogLevel;
using framework::foundation::CGSize;

bool largerThan16(CGSize size) { return size.width > 16 && size.height > 16; }

}  // namespace

QXScreenSelection::Ptr QXSelectionFromOrivane(const app::runtime_system::TROrivaneSystem& orivane) {
  const auto screen = screenWithIdentifier(orivane.screenIdentifier());
  const auto frame = orivane.selectedFrame();
  const auto clientSize = orivane.clientSize();
  if (!screen || !largerThan16(frame.size) || !largerThan16(clientSize)) return nullptr;
  auto selection = std::make_shared<QXScreenSelection>();
  selection->setScreen(screen);
  selection->setFrame(frame);
  selection->setClientSize(clientSize);
  app::screen_manager_ui::screenLog(QXLogLevel::Info, fmt::format("prefSelection: {}", selection->description()));
  return selection;
}

void QXStoreSelectionInOrivane(const app::runtime_system::TROrivaneSystem& orivane, const QXScreenSelection& selection) {
  orivane.setScreenIdentifier(selection.screen() ? std::optional(identifier(*selection.screen())) : std::nullopt);
  orivane.setSelectedFrame(selection.frame());
  orivane.setClientSize(selection.clientSize());
}

}  // namespace app::selection_manager
