#include "app/libs/RuntimeSystem_v2/Global/tr_global_environment.h"

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"

namespace app::runtime_system {

TRGlobalEntityEnvironment::TRGlobalEntityEnvironment(const TRGlobal& root)
    : workspace_(root.workspace()), keyboard_(root.keyboard()), log_(root.context().node.logSink) {}

std::uint32_t TRGlobalEntityEnvironment::workspacePlatform() const {
  const auto workspace = workspace_.lock();
  return workspace ? workspace->platform() : 0;
}

std::shared_ptr<const TRRuntimeKeymap> TRGlobalEntityEnvironment::currentKeymap() const {
  const auto keyboard = keyboard_.lock();
  return keyboard ? keyboard->keymap() : nullptr;
}

}  // namespace app::runtime_system
