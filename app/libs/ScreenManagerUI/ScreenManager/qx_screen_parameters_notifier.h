// The display-change notice of the screen manager: after each batch of the window system's
// reconfiguration reports, one "NSApplicationDidChangeScreenParametersNotification" on the given
// center, posted on the main queue. Reports that come before the queue has posted the notice
// for earlier ones join that notice. Made and dropped on the main thread; reports come on the
// source's thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/coregraphics/display_reconfiguration.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"

namespace app::screen_manager_ui {

inline constexpr const char* kNSApplicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";

class QXScreenParametersNotifier {
 public:
  // The center must outlive the notifier.
  QXScreenParametersNotifier(const std::shared_ptr<platform::coregraphics::ReconfigurationEvents>& events,
                             std::shared_ptr<platform::dispatch::MainQueue> mainQueue,
                             platform::foundation::NotificationCenter& center);
  ~QXScreenParametersNotifier();
  QXScreenParametersNotifier(const QXScreenParametersNotifier&) = delete;
  QXScreenParametersNotifier& operator=(const QXScreenParametersNotifier&) = delete;

 private:
  struct State {
    std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
    platform::foundation::NotificationCenter* center;
    std::atomic<bool> pending{false};
    std::atomic<bool> live{true};
  };
  std::shared_ptr<State> state_;
  platform::coregraphics::ReconfigurationRegistration registration_;
};

}  // namespace app::screen_manager_ui
