// The application menu over the program's own pieces: the host, the selection manager, the
// preferences, about, feedback and statistics windows, the logger, the support report, and the
// developer menus that the user defaults ask for (built once the boot's services exist). The
// screen manager's full screen and activation go through the boot stages, which make it. Main
// thread, after the QApplication exists.
#pragma once

#include <QtWidgets/QMenu>

#include <functional>
#include <memory>

#include "app/Orivane/Orivane/app_menu.h"
#include "app/Orivane/Orivane/preferences_window_boot.h"

namespace app::event_rendering {
class QXOrivaneEventRendering;
}
namespace app::server_internal_menu {
class QXInternalMenuController;
}

namespace app::orivane {

class VideoEncoderBoot;

class AppMenuBoot {
 public:
  AppMenuBoot(std::function<void()> quit, PreferencesWindowOpener& preferences,
              std::function<std::int64_t(const AlertTexts&)> runModalAlert);
  ~AppMenuBoot();

  QMenu* menu() const { return menu_->menu(); }
  QXAppMenu& appMenu() const { return *menu_; }
  // Where the optional menus go: the plain window's menu bar (else the menu itself holds them).
  void setOptionalMenuSink(std::function<void(QAction*)> sink) { menu_->setOptionalMenuSink(std::move(sink)); }
  void setBootStages(std::weak_ptr<BootStages> boot) { boot_ = std::move(boot); }
  void setStatsDelegate(std::weak_ptr<app::stats_ui::QXStatsWindowControllerDelegate> delegate) {
    statsDelegate_ = std::move(delegate);
  }
  // The last launch steps' optional menus, given what the boot made (none before it).
  void installOptionalMenus(app::event_rendering::QXOrivaneEventRendering* rendering, const VideoEncoderBoot* video);
  // What the boot made, handed to the internal menu when the last launch steps built it before the
  // boot (the onboarding path), and kept for one built later.
  void handOverBootServices(app::event_rendering::QXOrivaneEventRendering* rendering, const VideoEncoderBoot* video);

 private:
  void equipInternalMenu(app::server_internal_menu::QXInternalMenuController& controller) const;

  std::unique_ptr<QXAppMenu> menu_;
  app::server_internal_menu::QXInternalMenuController* internal_ = nullptr;  // the menu owns it
  std::weak_ptr<BootStages> boot_;
  std::weak_ptr<app::stats_ui::QXStatsWindowControllerDelegate> statsDelegate_;
  app::event_rendering::QXOrivaneEventRendering* rendering_ = nullptr;
  const VideoEncoderBoot* video_ = nullptr;
  bool installed_ = false;
};

}  // namespace app::orivane
