#include "app/Orivane/Orivane/arrangement_boot.h"

#include "app/Orivane/Orivane/vexa_boot.h"
#include "app/libs/ScreenArrangement/Server/qx_screen_arrangement_manager.h"

namespace app::orivane {

void bootScreenArrangement() {
  auto manager = app::screen_arrangement::QXScreenArrangementManager::sharedManager();
  // The first list, before any reconfiguration report arrives.
  manager->updateScreenRuntime();
  if (auto service = vexaService()) service->addObserver(manager);
}

}  // namespace app::orivane
