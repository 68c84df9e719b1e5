/*
 * Logs each reported state and passes it to the current target. The lock covers only the target
 * pointer and is released before any call out, so a target may call back into the relay without
 * deadlock.
 */
#include "app/Orivane/Orivane/vexa_state_relay.h"

#include "framework/Foundation/qx_log.h"
#include "platform/dispatch/main_queue.h"

namespace app::orivane {

void QXVexaStateRelay::vexaStateDidChange(app::vexa::QXVexaSessionState state) {
  platform::dispatch::main_queue()->post([state] {
    framework::foundation::QXLog(__FILE_NAME__, __LINE__, framework::foundation::QXLogLevel::Info,
                                 "Display product state: {}", app::vexa::QXVexaSessionStateName(state));
  });
  // The shared pointer keeps the target alive during the call, even if its last owner lets go
  // meanwhile.
  std::shared_ptr<QXVexaSessionManagerDelegate> target;
  {
    std::lock_guard held(lock_);
    target = target_.lock();
  }
  if (target) target->vexaStateDidChange(static_cast<std::uint64_t>(state));
}

void QXVexaStateRelay::setTarget(std::weak_ptr<QXVexaSessionManagerDelegate> target,
                                 std::function<std::optional<app::vexa::QXVexaSessionState>()> current) {
  // Taken before the move below empties the parameter.
  const auto live = target.lock();
  {
    std::lock_guard held(lock_);
    target_ = std::move(target);
  }
  // Asked only after the target is stored: a change in between may be heard twice, whereas asking
  // first could leave the new target with an outdated state.
  const auto state = live && current ? current() : std::nullopt;
  if (state) live->vexaStateDidChange(static_cast<std::uint64_t>(*state));
}

}  // namespace app::orivane
