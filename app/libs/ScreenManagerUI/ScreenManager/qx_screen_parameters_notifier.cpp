/*
 * Callbacks and queued blocks hold the shared State rather than the notifier, so either can finish
 * after the notifier is gone; two atomic flags settle what they may still do.
 */
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_parameters_notifier.h"

#include <string>

namespace app::screen_manager_ui {

QXScreenParametersNotifier::QXScreenParametersNotifier(
    const std::shared_ptr<platform::coregraphics::ReconfigurationEvents>& events,
    std::shared_ptr<platform::dispatch::MainQueue> mainQueue, platform::foundation::NotificationCenter& center)
    : state_(std::make_shared<State>()) {
  state_->mainQueue = std::move(mainQueue);
  state_->center = &center;
  registration_ = events->register_callback([state = state_](platform::coregraphics::DisplayId, std::uint32_t) {
    if (state->pending.exchange(true)) return;
    state->mainQueue->post([state] {
      // Cleared before observers run, so a report arriving during the post queues another notice.
      state->pending = false;
      if (state->live) state->center->postNotificationName(kNSApplicationDidChangeScreenParametersNotification);
    });
  });
}

QXScreenParametersNotifier::~QXScreenParametersNotifier() {
  registration_.reset();
  // A block already queued still runs, but sees this and leaves the center alone.
  state_->live = false;
}

}  // namespace app::screen_manager_ui
