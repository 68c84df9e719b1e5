// The screen manager as the boot wires it: the program's one manager, made before the selection is
// restored (making it sets the default selection); its display-change notice over the XRandR
// reports; "orivane.proportional_resize" bound to its region controller; the pen and debug-cursor
// units reporting to it; the delegate's answers (activation,
// encoder pause and resume) and its new-selection call; the region toolbar's preferences button
// and the application menu; and Qt's application state, which activates the manager when one of
// our windows takes the focus and deactivates it when none has it. Main thread.
#pragma once

#include <QMetaObject>

#include <functional>
#include <memory>

#include "app/Orivane/Orivane/delegate_callbacks.h"

class QMenu;

namespace app::event_rendering {
class QXOrivaneEventRendering;
}
namespace app::screen_manager_ui {
class QXProportionalResizeBinding;
class QXScreenManager;
class QXScreenParametersNotifier;
}  // namespace app::screen_manager_ui

namespace app::orivane {

class ScreenManagerBoot {
 public:
  ScreenManagerBoot();
  ~ScreenManagerBoot();
  ScreenManagerBoot(const ScreenManagerBoot&) = delete;
  ScreenManagerBoot& operator=(const ScreenManagerBoot&) = delete;

  // Makes the manager (once).
  void create();
  // The units of the front report to the manager; before the front starts.
  void attachTo(app::event_rendering::QXOrivaneEventRendering& rendering);
  // Once the delegate's callbacks exist: the delegate, the menus, the notice, the application
  // state; full screen when launched with "-fullscreen".
  void initialize(std::shared_ptr<QXAppDelegateCallbacks> callbacks, QMenu* appMenu,
                  std::function<void()> preferencesAction, bool fullscreen);
  bool isActive() const;
  bool isFullscreen() const;
  void setFullscreen(bool fullscreen);
  void activate(bool active);
  void closeAndDeactivate();

 private:
  class Delegate;
  class SelectionDelegate;

  std::shared_ptr<app::screen_manager_ui::QXScreenManager> manager_;
  std::shared_ptr<Delegate> delegate_;
  std::shared_ptr<SelectionDelegate> selectionDelegate_;
  std::unique_ptr<app::screen_manager_ui::QXScreenParametersNotifier> notifier_;
  std::unique_ptr<app::screen_manager_ui::QXProportionalResizeBinding> proportionalResize_;
  QMetaObject::Connection applicationState_;
};

}  // namespace app::orivane
