// app/libs/Vexa/Menus: the two optional entries of the application's main menu for support staff
// and testers of the display product: the display-product menu (driver status, install and
// removal, the product's web site) and the test menu that simulates plugging the product by
// switching "vexa.test_mode". Each controller is made only when its user default asks for it
// ("IncludeVexaMenu", "VexaTestMenu"); the application appends its `menuItem()` to the main
// menu. Qt menus whose object names are the outlets; main thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/Vexa/Sudo/vx_sudo.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/foundation/user_defaults.h"

namespace app::vexa::menus {

inline constexpr const char* kIncludeVexaMenuKey = "IncludeVexaMenu";
inline constexpr const char* kVexaTestMenuKey = "VexaTestMenu";

struct VXMenuEnvironment {
  // None: the application's state tree's node.
  std::shared_ptr<runtime_system::TRVexaSystem> vexa;
  // None: the shared driver status.
  std::shared_ptr<VXSudo> sudo;
  framework::foundation::QXLogSink logSink;
  // Opens an address in the user's browser; none: QDesktopServices.
  std::function<void(const std::string& url)> openUrl;
  // The restart alert; answers whether "Restart" was chosen. None: a modal message box.
  std::function<bool(const std::string& message, const std::string& informative)> confirmRestart;
  // Asks the system to restart; answers whether the request went out. None: logind.
  std::function<bool(std::string* error)> restart;
  // A single file of type "bin", or none when cancelled. None: a file dialog.
  std::function<std::optional<std::string>()> chooseEdidFile;
  // The product's web site; none takes the build's setting.
  std::optional<std::string> webSite;

  VXMenuEnvironment resolved() const;
};

class VXMenuController final : public runtime_system::QXCoreStateSystemKeypathObserver,
                               public std::enable_shared_from_this<VXMenuController> {
 public:
  static std::shared_ptr<VXMenuController> create(VXMenuEnvironment environment = {});
  ~VXMenuController() override;

  // The entry for the main menu, "menuItem".
  QMenu* menuItem() const { return menuItem_.get(); }
  QMenu* vexaMasterMenu() const { return vexaMasterMenu_; }
  QMenu* vexaDriverMasterMenu() const { return vexaDriverMasterMenu_; }
  QAction* vexaStatusMenuItem() const { return vexaStatusMenuItem_; }
  QAction* vexaDisplayStatusMenuItem() const { return vexaDisplayStatusMenuItem_; }
  QAction* vexaDriverInstallStatusMenuItem() const { return vexaDriverInstallStatusMenuItem_; }
  QAction* vexaDriverLoadStatusMenuItem() const { return vexaDriverLoadStatusMenuItem_; }

  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;
  void menuWillOpen(QMenu* menu);

  void controlPanel();
  void vexaDriverInstall();
  void vexaDriverUninstall();
  // The display submenu has no live behaviour: these do nothing.
  void configureVexaDisplay(int width, int height, bool retina);
  void vexaDisableAction() {}
  std::optional<std::string> promptForEDIDFile();

 private:
  explicit VXMenuController(VXMenuEnvironment environment);
  void setup();
  void updateVexaMenu() {}
  void updateVexaDriverMenu();

  VXMenuEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::unique_ptr<QMenu> menuItem_;
  QPointer<QMenu> vexaMasterMenu_;
  QPointer<QMenu> vexaDriverMasterMenu_;
  QPointer<QAction> vexaStatusMenuItem_;
  QPointer<QAction> vexaDisplayStatusMenuItem_;
  QPointer<QAction> vexaDriverInstallStatusMenuItem_;
  QPointer<QAction> vexaDriverLoadStatusMenuItem_;
};

class VXTestMenuController final : public runtime_system::QXCoreStateSystemKeypathObserver,
                                   public std::enable_shared_from_this<VXTestMenuController> {
 public:
  static std::shared_ptr<VXTestMenuController> create(VXMenuEnvironment environment = {});
  ~VXTestMenuController() override;

  QMenu* menuItem() const { return menuItem_.get(); }
  // "devicePlugItem": enabled exactly while the product is not plugged.
  QAction* devicePlugItem() const { return devicePlugItem_; }

  void simulateDevicePlug();
  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;

 private:
  explicit VXTestMenuController(VXMenuEnvironment environment);
  void updateDevicePlugItemUI();

  VXMenuEnvironment environment_;
  std::unique_ptr<QMenu> menuItem_;
  QPointer<QAction> devicePlugItem_;
};

// The controllers the user defaults ask for; each is null when its default is not set.
struct VXMenus {
  std::shared_ptr<VXMenuController> vexaMenu;
  std::shared_ptr<VXTestMenuController> testMenu;
};
VXMenus makeVexaMenus(const platform::foundation::UserDefaults& defaults, const VXMenuEnvironment& environment = {});

}  // namespace app::vexa::menus
