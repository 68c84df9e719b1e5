/*
 * Creates, tracks and removes the system display behind the current virtual display. Enabling
 * holds the operations lock while it releases the old display, checks the configuration, publishes
 * a new display object as current and asks the factory for the handle. Disabling releases the
 * handle, then clears the current pointer. The platform can also end the display through a
 * callback, which empties the object but leaves it current, so a current display does not prove
 * that a system display exists.
 */
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_registry.h"

#include <fmt/format.h>

namespace app::vexa {
namespace {

using framework::foundation::QXLogLevel;

}  // namespace

VXVirtualVexaDisplay::VXVirtualVexaDisplay(std::shared_ptr<const VXVirtualDisplayConfiguration> configuration,
                                           framework::foundation::QXLogSink log)
    : configuration_(std::move(configuration)), log_(std::move(log)) {}

bool VXVirtualVexaDisplay::hasVirtualDisplay() const {
  std::lock_guard held(lock_);
  return virtualDisplay_ != nullptr;
}

std::uint32_t VXVirtualVexaDisplay::displayID() const {
  std::lock_guard held(lock_);
  return virtualDisplay_ ? virtualDisplay_->displayID() : 0;
}

std::optional<platform::coregraphics::NSScreen> VXVirtualVexaDisplay::screen() const {
  // The id is copied under the lock and the screens are searched without it. A display whose id
  // matches no listed screen gives none.
  const std::uint32_t id = displayID();
  if (id == 0) return std::nullopt;
  for (auto& screen : platform::coregraphics::NSScreens()) {
    if (screen.displayID == id) return screen;
  }
  return std::nullopt;
}

std::optional<VXVirtualDisplayError> VXVirtualVexaDisplay::enable(platform::coregraphics::VirtualDisplayFactory& factory) {
  // Held across the factory call so that two enables cannot both create a display. The callback
  // must therefore not run on this thread inside create, as terminated takes the same
  // non-recursive mutex.
  std::lock_guard held(lock_);
  if (virtualDisplay_) return VXVirtualDisplayError::alreadyEnabled;
  // The callback does not keep this object alive, and does nothing once it is gone. The pointer is
  // empty unless a shared_ptr owns the object, so create it with make_shared.
  std::weak_ptr<VXVirtualVexaDisplay> weak = weak_from_this();
  auto made = factory.create(configuration_->descriptor(), configuration_->settings(), [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->terminated(reason);
  });
  if (!made) {
    log_.write(QXLogLevel::Error, "Applying the virtual display's settings failed: " + made.error().reason);
    return VXVirtualDisplayError::failedToApplySettings;
  }
  virtualDisplay_ = std::move(*made);
  return std::nullopt;
}

bool VXVirtualVexaDisplay::release() {
  std::unique_ptr<platform::coregraphics::VirtualDisplay> dropped;
  {
    std::lock_guard held(lock_);
    // Moving leaves the member null, so a second release returns false. The handle itself is
    // destroyed on return, after the lock is let go.
    dropped = std::move(virtualDisplay_);
  }
  return dropped != nullptr;
}

void VXVirtualVexaDisplay::terminated(const std::string& reason) {
  std::unique_ptr<platform::coregraphics::VirtualDisplay> dropped;
  std::uint32_t id = 0;
  {
    std::lock_guard held(lock_);
    // A release that came first has already emptied the handle, and a late callback then logs
    // nothing.
    if (!virtualDisplay_) return;
    // The id has to be read before the move empties the member.
    id = virtualDisplay_->displayID();
    dropped = std::move(virtualDisplay_);
  }
  log_.write(QXLogLevel::Info, fmt::format("Virtual display terminated - Reason: {} <display {:#x}>", reason, id));
}

VXVirtualDisplayRegistry& VXVirtualDisplayRegistry::shared() {
  static VXVirtualDisplayRegistry registry(platform::coregraphics::x11_virtual_display_factory());
  return registry;
}

// The sink is copied before the last initializer moves it away; the copy is handed to each display
// that enabling creates.
VXVirtualDisplayRegistry::VXVirtualDisplayRegistry(std::shared_ptr<platform::coregraphics::VirtualDisplayFactory> factory,
                                                   framework::foundation::QXLogSink log)
    : factory_(std::move(factory)), sink_(log), log_(std::move(log)) {}

std::shared_ptr<VXVirtualVexaDisplay> VXVirtualDisplayRegistry::currentDisplay() const {
  std::lock_guard held(current_);
  // Returns a shared copy, so a reader's display stays alive even if it is replaced meanwhile.
  return currentDisplay_;
}

std::optional<std::uint32_t> VXVirtualDisplayRegistry::currentDisplayID() const {
  const auto display = currentDisplay();
  const std::uint32_t id = display ? display->displayID() : 0;
  if (id == 0) return std::nullopt;
  return id;
}

void VXVirtualDisplayRegistry::setCurrentDisplay(std::shared_ptr<VXVirtualVexaDisplay> display) {
  // The replaced display ends outside the lock: ending it may remove a system display.
  std::shared_ptr<VXVirtualVexaDisplay> previous;
  // Locals are destroyed in reverse order, so this guard must stay declared after `previous` to
  // unlock first.
  std::lock_guard held(current_);
  previous = std::exchange(currentDisplay_, std::move(display));
}

VXResult VXVirtualDisplayRegistry::enableDisplayWithConfig(
    std::shared_ptr<const VXVirtualDisplayConfiguration> configuration) {
  std::lock_guard held(operations_);
  // Not disableDisplay, which would lock operations_ a second time on this thread.
  const VXResult disabled = disableLocked();
  if (!disabled.isSuccess() && disabled.error() != VXResultCode::notEnabled) {
    log_.write(QXLogLevel::Error, "Error disabling display ahead of a new enable: " + disabled.localizedError());
  }
  // Checked after the old display was released, so a rejected configuration does not bring it
  // back.
  if (!configuration || !configuration->isValid()) return VXResult::fromError(VXVirtualDisplayError::invalidConfiguration);
  auto display = std::make_shared<VXVirtualVexaDisplay>(std::move(configuration), sink_);
  // Current before the system display exists, and still after a failed enable.
  setCurrentDisplay(display);
  if (const auto error = display->enable(*factory_)) return VXResult::fromError(*error);
  return VXResult::success();
}

VXResult VXVirtualDisplayRegistry::disableDisplay() {
  std::lock_guard held(operations_);
  return disableLocked();
}

VXResult VXVirtualDisplayRegistry::disableLocked() {
  const auto display = currentDisplay();
  if (!display) return VXResult::fromCode(VXResultCode::notEnabled);
  // The handle is already gone here, after a termination or a failed enable; the empty object
  // stays current.
  if (!display->release()) return VXResult::fromError(VXVirtualDisplayError::notEnabled);
  setCurrentDisplay(nullptr);
  return VXResult::success();
}

}  // namespace app::vexa
