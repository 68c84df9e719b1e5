// The status menu's "Preferences…": the one preferences window of the application, made at an
// opening when none is open and brought forward while it is; closing it lets the controller go, so
// the next opening builds the window anew (developer mode is read when the window is made). Also
// the encoder restart it offers (the boot hands it in once the encoder exists). Main thread.
#pragma once

#include <functional>
#include <memory>

class QObject;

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
  void windowWillClose();

  std::unique_ptr<app::server_preferences_ui::QXPreferencesWindowController> controller_;
  std::unique_ptr<QObject> closeWatcher_;
  // Closes still to be answered on the main queue hold this, so none reaches a gone opener.
  std::shared_ptr<PreferencesWindowOpener*> self_;
};

}  // namespace app::orivane
