// The entry point of Tessaron Drennor: localisation, the X11 check, the single-instance guard, then
// the Qt application with its main queue, the application delegate and the event loop. SIGTERM and
// SIGINT end it the way Quit does.
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/app_environment.h"
#include "app/Orivane/Orivane/display_loss.h"
#include "app/Orivane/Orivane/menu_test_hook.h"
#include "app/Orivane/Orivane/qt_main_queue.h"
#include "app/Orivane/Orivane/qt_messages.h"
#include "app/Orivane/Orivane/relaunch.h"
#include "app/Orivane/Orivane/single_instance.h"
#include "app/Orivane/Orivane/termination_signals.h"
#include "app/Orivane/Orivane/x11_check.h"
#include "app/libs/InterfaceHelpers/qx_activation.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_platform.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik_utils/fs/exit_after_writes.h"

namespace {

using namespace std::chrono_literals;

void raise_windows() { app::interface_helpers::QXActivateApplicationWindows(); }

std::shared_ptr<app::orivane::QXAppDelegate> g_delegate;

void end_through_delegate() {
  if (g_delegate) {
    g_delegate->terminate();
  } else {
    QApplication::quit();
  }
}

void start_application_delegate(QApplication& application, int argc, char** argv) {
  app::orivane::followTerminationSignals(application, end_through_delegate);
  g_delegate = app::orivane::QXAppDelegate::create(
      app::orivane::make_application_environment(std::vector<std::string>(argv, argv + argc), end_through_delegate));
  g_delegate->applicationDidFinishLaunching();
}

}  // namespace

int main(int argc, char** argv) {
  app::orivane::remember_launch(argc, argv);
  app::libs::l10n::QXL10nSetUp(true);

  auto display_check = app::orivane::open_x11_display();
  if (!display_check) {
    std::fputs("Tessaron Drennor needs an X11 display; Wayland sessions without X are not supported.\n", stderr);
    return 1;
  }

  const auto* bundle = platform::foundation::Bundle::mainBundle();
  const std::string bundle_identifier =
      bundle != nullptr ? bundle->bundleIdentifier() : std::string(framework::foundation::QXIdentityDrennorMacBundleID);
  auto instance = app::orivane::SingleInstance::acquire(bundle_identifier, app::orivane::guard_port(), true);
  if (!instance) {
    std::puts("Tessaron Drennor is already running");
    return 0;
  }

  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication application(argc, argv);
  app::orivane::forward_qt_messages_to_log();
  app::orivane::followDisplayLoss();
  display_check.reset();
  auto queue = std::make_shared<app::orivane::QtMainQueue>();
  platform::dispatch::install_main_queue(queue);
  framework::foundation::QXSetApplicationTerminateHook([queue] { queue->post(end_through_delegate); });
  instance->deliver_to(queue, {.wake_up = raise_windows, .shut_down = [] {
                               const bool spared = !app::orivane::QXObeysPeerShutDown(
                                   framework::foundation::VexaSecondary(),
                                   platform::foundation::standardUserDefaults()->boolForKey("DebugDoNotQuitPeerApp"));
                               if (spared) {
                                 framework::foundation::QXLog(__FILE_NAME__, __LINE__, framework::foundation::QXLogLevel::Info,
                                                              "DebugDoNotQuitPeerApp: staying on beside the new copy");
                                 return;
                               }
                               end_through_delegate();
                             }});

  // Before the first window: a test that sees the status window can reach the hook.
  const auto menu_hook = app::orivane::startMenuTestHookIfAsked();
  start_application_delegate(application, argc, argv);
  // A signal during the launch (an alert shown before the loop runs) ends it before the loop.
  const int status = app::orivane::terminationRequested() ? 0 : QApplication::exec();
  // A server left stopping still runs in the engine: the process ends without tearing anything
  // down under it, once the files being written are done.
  if (g_delegate && g_delegate->serverLeftStopping()) sorvik_utils::fs::exit_after_writes(status, 700ms);
  g_delegate.reset();
  queue->close();
  // Freed while the application still exists: no instruction arrives for a queue that is gone.
  instance.reset();
  framework::foundation::QXSetApplicationTerminateHook(nullptr);
  platform::dispatch::install_main_queue(nullptr);
  return status;
}
