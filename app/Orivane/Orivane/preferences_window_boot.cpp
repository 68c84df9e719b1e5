/*
 * Creates the preferences window on first opening, reuses it while it is up and drops it after it
 * closes, so the next opening builds a new one. The close is handled in a task posted to the main
 * queue.
 */
#include "app/Orivane/Orivane/preferences_window_boot.h"

#include <QtWidgets/QWidget>

#include "app/Orivane/Orivane/window_close_watcher.h"
#include "app/libs/ServerPreferencesUI/qx_preferences_window_controller.h"
#include "framework/Foundation/qx_log.h"
#include "platform/dispatch/main_queue.h"

namespace app::orivane {
namespace {

std::function<void()>& restartEncoder() {
  static std::function<void()> restart;  // main thread
  return restart;
}

}  // namespace

// A shared cell pointing back here. Posted tasks keep the cell alive, and the destructor nulls it,
// so a late task finds null and does nothing.
PreferencesWindowOpener::PreferencesWindowOpener() : self_(std::make_shared<PreferencesWindowOpener*>(this)) {}
PreferencesWindowOpener::~PreferencesWindowOpener() { *self_ = nullptr; }

void PreferencesWindowOpener::setRestartEncoder(std::function<void()> restart) { restartEncoder() = std::move(restart); }

void PreferencesWindowOpener::open() {
  if (!controller_) {
    app::server_preferences_ui::QXPreferencesEnvironment env;
    // The restart function is looked up at each call, so one set after the window was made still
    // takes effect.
    env.restartEncoder = [] {
      if (restartEncoder()) restartEncoder()();
    };
    controller_ = std::make_unique<app::server_preferences_ui::QXPreferencesWindowController>(std::move(env));
    closeWatcher_ = std::make_unique<WindowCloseWatcher>([self = self_](QWidget*) {
      // Posted because windowWillClose() destroys the controller and the very watcher whose
      // callback this is.
      platform::dispatch::main_queue()->post([self] {
        if (*self != nullptr) (*self)->windowWillClose();
      });
    });
    if (QWidget* window = controller_->window()) window->installEventFilter(closeWatcher_.get());
  }
  controller_->showWindow();
}

void PreferencesWindowOpener::windowWillClose() {
  if (!controller_) return;
  QWidget* window = controller_->window();
  // Shown again before the posted close came round: the window stays.
  if (window != nullptr && window->isVisible()) return;
  framework::foundation::QXLog(__FILE_NAME__, __LINE__, framework::foundation::QXLogLevel::Info,
                               "notification.object: {}", static_cast<const void*>(window));
  if (window != nullptr) window->removeEventFilter(closeWatcher_.get());
  controller_.reset();
  closeWatcher_.reset();
}

}  // namespace app::orivane
