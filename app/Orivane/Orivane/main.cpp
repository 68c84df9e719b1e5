// The entry point of Tessaron Drennor: localisation, the X11 check, the single-instance guard, then
// the Qt application with its main queue, the application delegate and the event loop.
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Orivane/Orivane/qt_main_queue.h"
#include "app/Orivane/Orivane/relaunch.h"
#include "app/Orivane/Orivane/single_instance.h"
#include "app/Orivane/Orivane/x11_check.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_platform.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"

namespace {

void raise_windows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    widget->raise();
    widget->activateWindow();
  }
}

// Where the application delegate will be made and started, once the application and its main
// queue exist; until then the application runs with nothing to show.
void start_application_delegate(QApplication&) {}

}  // namespace

int main(int argc, char** argv) {
  app::orivane::remember_launch(argc, argv);
  app::libs::l10n::QXL10nSetUp(true);

  if (!app::orivane::x11_display_opens()) {
    std::fputs("Tessaron Drennor needs an X11 display; Wayland sessions without X are not supported.\n", stderr);
    return 1;
  }

  const auto* bundle = platform::foundation::Bundle::mainBundle();
  const std::string bundle_identifier =
      bundle != nullptr ? bundle->bundleIdentifier() : std::string(framework::foundation::QXIdentityDrennorMacBundleID);
  const bool knock = !platform::foundation::standardUserDefaults()->boolForKey("DebugDoNotQuitPeerApp");
  auto instance = app::orivane::SingleInstance::acquire(bundle_identifier, app::orivane::guard_port(), knock);
  if (!instance) {
    std::puts("Tessaron Drennor is already running");
    return 0;
  }

  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication application(argc, argv);
  auto queue = std::make_shared<app::orivane::QtMainQueue>();
  platform::dispatch::install_main_queue(queue);
  framework::foundation::QXSetApplicationTerminateHook([queue] { queue->post([] { QApplication::quit(); }); });
  instance->deliver_to(queue, {.wake_up = raise_windows, .shut_down = [] { QApplication::quit(); }});

  start_application_delegate(application);
  const int status = QApplication::exec();
  // Freed while the application still exists: no instruction arrives for a queue that is gone.
  instance.reset();
  framework::foundation::QXSetApplicationTerminateHook(nullptr);
  platform::dispatch::install_main_queue(nullptr);
  return status;
}
