// The status menu's "Preferences…": the one preferences window of the application, made at the
// first opening and brought forward on every later one, and the encoder restart it offers (the
// boot hands it in once the encoder exists). Main thread.
#pragma once

#include <functional>
#include <memory>

namespace app::server_preferences_ui {
class QXPreferencesWindowController;
}

namespace app::orivane {

inline constexpr const char* kPreferencesMenuTitle = "Preferences…";

class PreferencesWindowOpener {
 public:
  PreferencesWindowOpener();
  ~PreferencesWindowOpener();

  void open();
  app::server_preferences_ui::QXPreferencesWindowController* controller() const { return controller_.get(); }

  // What the window's restart button does; nothing until set.
  static void setRestartEncoder(std::function<void()> restart);

 private:
  std::unique_ptr<app::server_preferences_ui::QXPreferencesWindowController> controller_;
};

}  // namespace app::orivane
