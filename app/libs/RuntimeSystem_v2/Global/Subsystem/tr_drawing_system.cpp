/*
 * Decides which stroke preview colour applies and resets the pen settings together with the
 * pressure node. Colours pushed on the stack take precedence over the stored preview settings, and
 * each push needs its own pop.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_drawing_system.h"

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_pressure_system.h"

namespace app::runtime_system {

// The base class is initialised before the member, so it gets a copy of core and only the last use
// moves it.
TRDrawingSystem::TRDrawingSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context)
    : QXCoreStateSystem(core, std::string(kPrefix), context.node),
      pressure_(TRPressureSystem::initWithCore(std::move(core), context)) {}

std::shared_ptr<TRDrawingSystem> TRDrawingSystem::initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                               const TRNodeContext& context) {
  return std::make_shared<TRDrawingSystem>(std::move(core), context);
}

void TRDrawingSystem::pushSurfacePreviewColor(std::optional<std::string> color) { stack_.push_back(std::move(color)); }

void TRDrawingSystem::popSurfacePreview() {
  if (stack_.empty()) {
    log().assertion("self.surfaceStrokePreviewColorStack.count > 0", "push/pop not balanced");
    return;
  }
  stack_.pop_back();
}

std::optional<std::string> TRDrawingSystem::activeSurfacePreviewColor() const {
  // A null marker on top hides the stored colour too: after pushing "red" and then none the result
  // is none, and one pop brings "red" back.
  if (!stack_.empty()) return stack_.back();
  if (strokePreviewEnabled() && strokePreviewLength() > 0.0f) return strokePreviewColor();
  return std::nullopt;
}

void TRDrawingSystem::resetToDefault() const {
  resetNodeKeysInOrder(*this, kKeyRows);
  pressure_->resetToDefault();
}

}  // namespace app::runtime_system
