/*
 * Fills the menu's environment with the real application services and owns the menu built from it.
 * The functions look up the selection manager, connectivity host or boot at the time of the call,
 * so the menu can exist before those services do. The rendering and video pieces may arrive before
 * or after the optional menus are installed: they are stored for an internal menu made later, or
 * passed at once to one that exists. Those pieces and the preferences opener are borrowed, so they
 * must outlive their use here.
 */
#include "app/Orivane/Orivane/app_menu_boot.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>

#include <random>
#include <utility>

#include "app/Orivane/Orivane/app_environment.h"
#include "app/Orivane/Orivane/event_service_boot.h"
#include "app/Orivane/Orivane/logs_folder.h"
#include "app/Orivane/Orivane/relaunch.h"
#include "app/Orivane/Orivane/video_encoder_boot.h"
#include "app/libs/AboutUI/qx_about_window_controller.h"
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"
#include "app/libs/L10n/DevTool/ServerL10nMenu/qx_l10n_menu_controller.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_server_window_controller.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/ServerInternalMenu/qx_internal_menu_controller.h"
#include "app/libs/ServerPreferencesUI/qx_preferences_window_controller.h"
#include "app/libs/SharedUI/Store/tessa_store_controller.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"
#include "app/libs/Vexa/Menus/vx_menus.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_log_manager.h"
#include "framework/Foundation/qx_perf_report.h"
#include "framework/Foundation/qx_sorvik_helpers.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Runtime/qx_sorvik_core_result.h"

namespace app::orivane {
namespace {

using app::selection_manager::QXSelectionManager;
using framework::foundation::QXLogLevel;

// Adapts a controller that offers a ready entry to the interface QXAppMenu stores. It owns the
// controller, so the entry's controller lives as long as the menu keeps this object.
template <typename Controller>
class OptionalMenu final : public QXOptionalMenu {
 public:
  explicit OptionalMenu(std::unique_ptr<Controller> controller) : controller_(std::move(controller)) {}
  QAction* menuItem() const override { return controller_->menuItem(); }

 private:
  std::unique_ptr<Controller> controller_;
};

// The display-product controllers hand out a whole menu and stay observers of the state tree.
template <typename Controller>
class VexaOptionalMenu final : public QXOptionalMenu {
 public:
  explicit VexaOptionalMenu(std::shared_ptr<Controller> controller) : controller_(std::move(controller)) {}
  // The main menu takes entries, not menus; menuAction() is the entry that opens the whole menu.
  QAction* menuItem() const override { return controller_->menuItem()->menuAction(); }

 private:
  std::shared_ptr<Controller> controller_;
};

// Passes the internal menu's switches on to the rendering. It holds only a reference, so the
// rendering must outlive the controller that receives this object.
class RenderingSwitches final : public app::server_internal_menu::QXInternalMenuRendering {
 public:
  explicit RenderingSwitches(app::event_rendering::QXOrivaneEventRendering& rendering) : rendering_(rendering) {}
  bool legacyMode() const override { return rendering_.legacyMode(); }
  void setLegacyMode(bool v) override { rendering_.setLegacyMode(v); }
  bool showDebugDockLabel() const override { return rendering_.showDebugDockLabel(); }
  void setShowDebugDockLabel(bool v) override { rendering_.setShowDebugDockLabel(v); }
  // Without a cursor unit the cursor counts as disabled, and setting the switch then does nothing.
  bool debugCursorDisabled() const override {
    const auto unit = rendering_.debugCursorUnit();
    return !unit || unit->is_disabled();
  }
  void setDebugCursorDisabled(bool v) override {
    if (const auto unit = rendering_.debugCursorUnit()) unit->setDisabled(v);
  }

 private:
  app::event_rendering::QXOrivaneEventRendering& rendering_;
};

// Shares ownership of the encoder service, so the service stays alive while the internal menu
// holds this object. Work given to onServiceQueue runs later on the service's queue; stop and
// start run on the caller's thread.
class EncoderCalls final : public app::server_internal_menu::QXInternalMenuEncoder {
 public:
  explicit EncoderCalls(std::shared_ptr<app::codec::QXVideoEncoderService> service) : service_(std::move(service)) {}
  void onServiceQueue(std::function<void()> work) override { service_->serviceQueue()->async(std::move(work)); }
  void stop() override { service_->stop(); }
  void start() override { service_->start(); }

 private:
  std::shared_ptr<app::codec::QXVideoEncoderService> service_;
};

// A missing host counts as not connected, so the menu beeps instead of acting.
bool hostConnected() {
  const auto host = framework::networking::connectivity::ConnectivityHost::sharedInstance();
  return host && host->isConnected();
}

void openUrl(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

// An exception may not cross the toolkit's event loop: the panic notice that the delegate follows
// to its fatal alert stands for it.
void panicThroughTheFramework() {
  try {
    framework::foundation::SorvikPanicTest();
  } catch (const std::exception& panic) {
    // The exception ends here and its text becomes the result's message, set before notifyIfPanic
    // so that the notice can carry it.
    framework::runtime::QXSorvikCoreResult result(SorvikResult{3008, nullptr});
    result.setMessage(panic.what());
    result.notifyIfPanic();
  }
}

// Over the handle the state views were set up with (lent, not made anew: each new handle of the
// host's would be a store connection left open).
std::optional<std::string> generateReport() {
  std::string path;
  try {
    // A false result and an exception both end as no path. Only the exception's text is logged
    // here; the menu logs the failure itself in both cases.
    if (framework::foundation::SorvikGeneratePerfReport(app::runtime_system::TRGlobal::currentState(), &path)) return path;
  } catch (const std::exception& error) {
    framework::foundation::QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Error, "{}", error.what());
  }
  return std::nullopt;
}

}  // namespace

AppMenuBoot::AppMenuBoot(std::function<void()> quit, PreferencesWindowOpener& preferences,
                         std::function<std::int64_t(const AlertTexts&)> runModalAlert) {
  // mainQueue and runInBackground are left unset, so QXAppMenu takes the platform's main queue and
  // runs the report on a serial queue of its own.
  QXAppMenuEnvironment env;
  env.defaults = platform::foundation::standardUserDefaults();
  env.connected = hostConnected;
  env.beep = [] { QApplication::beep(); };
  env.openUrl = openUrl;
  env.runModalAlert = std::move(runModalAlert);
  env.quit = std::move(quit);
  env.vexaDisplay = [] { return framework::foundation::VexaDisplay(); };
  // The boot's first step makes the event service; the screen manager comes with the boot.
  env.screenManagerExists = [] { return eventService() != nullptr; };
  env.currentSelection = [] { return QXSelectionManager::shared().screenSelection(); };
  env.setSelection = [](const QXScreenSelection::Ptr& selection) { QXSelectionManager::shared().setScreenSelection(selection); };
  env.zoom100Selection = [](framework::foundation::CGSize size, const QXScreenSelection::Screen& screen) {
    return QXScreenSelection::zoom100SelectionForClientSize(size, screen);
  };
  // The boot is held weakly and locked for each call. Before it is known or after it has gone,
  // full screen reads as false and the two setters below do nothing. These functions capture this,
  // so the object must stay at its address while the menu lives.
  env.isFullscreen = [this] {
    const auto boot = boot_.lock();
    return boot && boot->screenManagerIsFullscreen();
  };
  env.setFullscreen = [this](bool on) {
    if (const auto boot = boot_.lock()) boot->setScreenManagerFullscreen(on);
  };
  env.activateScreenManager = [this](bool active) {
    if (const auto boot = boot_.lock()) boot->activateScreenManager(active);
  };
  env.selectionWindowScreenSize = [] {
    const auto& selection = QXSelectionManager::shared().screenSelection();
    // Without a selection the size is 0 x 0, which makes the random resizing step return without a
    // change.
    return selection ? app::screen_manager_ui::QXScreenFrame(selection->screen()).size : framework::foundation::CGSize{};
  };
  env.random = [] {
    // Seeded once, at the first call; later calls continue the same sequence.
    static std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint32_t>(generator());
  };
  // The opener is captured by reference and must outlive the menu. A controller whose window is
  // hidden counts as not open, so choosing Preferences opens it again.
  env.preferencesWindowOpen = [&preferences] {
    return preferences.controller() != nullptr && preferences.controller()->window()->isVisible();
  };
  env.openPreferences = [&preferences] { preferences.open(); };
  env.makeAbout = [] { return std::make_unique<app::about_ui::QXAboutWindowController>(); };
  // The build settings are read when the window is made, not when the menu is built.
  env.makeFeedback = [] { return std::make_unique<app::about_ui::QXFeedbackWindowController>(build_settings().feedbackAddress); };
  env.makeStats = [this] { return std::make_unique<app::stats_ui::QXStatsWindowController>(statsDelegate_); };
  env.wifiEnabled = [] {
    const auto& connectivity = app::runtime_system::TRGlobal::globalSystem().connectivity();
    // Missing connectivity counts as Wi-Fi off, so the manual connection shows its alert instead
    // of the QR code.
    return connectivity && connectivity->wifiEnabled();
  };
  env.accessoryStore = [] { app::shared_ui::store::TessaStoreController::shared().onAction(); };
  env.supportPage = ORIVANE_SUPPORT_PAGE;
  env.logFilePath = [] { return framework::foundation::QXLogManager::sharedManager().logFilePath(); };
  env.revealFolder = QXRevealFolder;
  env.generateReport = generateReport;
  // Being set when the menu is built, this also enables the manual connection entry.
  env.showQRCodeWindow = [] { app::qrcode::QXShowQRCodeServerWindow(); };
  // No legacy display driver exists here: nothing is removed or loaded, and no restart is asked.
  env.uninstallKext = [] { return false; };
  // With these answers the removal action would end in its failure alert. driverRemovalShown keeps
  // its default of false, so the entry stays hidden.
  env.isKextLoaded = [] { return false; };
  env.restartComputer = [] { return false; };
  env.makeL10nMenu = [] {
    app::libs::l10n::QXL10nMenuEnvironment l10n;
    l10n.relaunchAfterDelay = [](float seconds) { relaunchAfterDelay(seconds); };
    return std::make_unique<OptionalMenu<app::libs::l10n::QXL10nMenuController>>(
        std::make_unique<app::libs::l10n::QXL10nMenuController>(std::move(l10n)));
  };
  env.makeInternalMenu = [this] {
    app::server_internal_menu::QXInternalMenuEnvironment internal;
    internal.sorvikPanic = panicThroughTheFramework;
    auto controller = std::make_unique<app::server_internal_menu::QXInternalMenuController>(std::move(internal));
    // The new controller gets the services known so far. internal_ keeps a bare pointer for a
    // later handover; the controller itself passes to the wrapper, which QXAppMenu keeps for its
    // whole life, so the pointer holds as long as menu_ does.
    equipInternalMenu(*controller);
    internal_ = controller.get();
    return std::make_unique<OptionalMenu<app::server_internal_menu::QXInternalMenuController>>(std::move(controller));
  };
  env.makeVexaMenu = [] {
    using app::vexa::menus::VXMenuController;
    return std::make_unique<VexaOptionalMenu<VXMenuController>>(VXMenuController::create());
  };
  env.makeVexaTestMenu = [] {
    using app::vexa::menus::VXTestMenuController;
    return std::make_unique<VexaOptionalMenu<VXTestMenuController>>(VXTestMenuController::create());
  };
  // Comes last because the constructor builds the entries at once and reads showQRCodeWindow,
  // supportPage and driverRemovalShown while doing so; a value set afterwards would not reach
  // them.
  menu_ = std::make_unique<QXAppMenu>(std::move(env));
}

AppMenuBoot::~AppMenuBoot() = default;

// Runs when the internal menu is made and again at a handover. The rendering and the encoder are
// passed on only if present, so a call without them leaves what the controller already has. The
// encoder is reached through helper(), and each link is tested because it may be null.
void AppMenuBoot::equipInternalMenu(app::server_internal_menu::QXInternalMenuController& controller) const {
  controller.setEventService(eventService());
  if (rendering_ != nullptr) controller.setOrivaneEventRendering(std::make_shared<RenderingSwitches>(*rendering_));
  if (video_ != nullptr && video_->helper() && video_->helper()->encoder()) {
    controller.setVideoEncoderService(std::make_shared<EncoderCalls>(video_->helper()->encoder()));
  }
}

// Stores both pointers as given, null included. If the internal menu does not exist yet, its
// factory picks them up later; if it does, it is equipped now.
void AppMenuBoot::handOverBootServices(app::event_rendering::QXOrivaneEventRendering* rendering,
                                       const VideoEncoderBoot* video) {
  rendering_ = rendering;
  video_ = video;
  if (internal_ != nullptr) equipInternalMenu(*internal_);
}

void AppMenuBoot::installOptionalMenus(app::event_rendering::QXOrivaneEventRendering* rendering,
                                       const VideoEncoderBoot* video) {
  // exchange sets the flag and returns its old value, so a second call leaves at once and no menu
  // is appended twice.
  if (std::exchange(installed_, true)) return;
  // A boot that ran first handed its pieces over already.
  if (rendering != nullptr) rendering_ = rendering;
  // A null argument keeps the stored pointer: after handOverBootServices(r, v), a call with two
  // nulls still equips the internal menu with r and v. Both must be stored before __internalMenu
  // runs, because its factory reads them.
  if (video != nullptr) video_ = video;
  // The order of these calls is the order in which the menus appear; each adds its menu only if
  // its user default is set.
  menu_->__vexaMenu();
  menu_->__l10nMenu();
  menu_->__internalMenu();
  menu_->__vexaTestMenu();
}

}  // namespace app::orivane
