#include "app/Orivane/Orivane/preferences_window_boot.h"

#include <QtWidgets/QWidget>

#include "app/libs/ServerPreferencesUI/qx_preferences_window_controller.h"

namespace app::orivane {
namespace {

std::function<void()>& restartEncoder() {
  static std::function<void()> restart;  // main thread
  return restart;
}

}  // namespace

PreferencesWindowOpener::PreferencesWindowOpener() = default;
PreferencesWindowOpener::~PreferencesWindowOpener() = default;

void PreferencesWindowOpener::setRestartEncoder(std::function<void()> restart) { restartEncoder() = std::move(restart); }

void PreferencesWindowOpener::open() {
  if (!controller_) {
    app::server_preferences_ui::QXPreferencesEnvironment env;
    env.restartEncoder = [] {
      if (restartEncoder()) restartEncoder()();
    };
    controller_ = std::make_unique<app::server_preferences_ui::QXPreferencesWindowController>(std::move(env));
  }
  controller_->showWindow();
}

}  // namespace app::orivane
