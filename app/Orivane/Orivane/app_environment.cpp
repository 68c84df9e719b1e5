/*
 * Fills the set of callbacks through which the app delegate reaches Qt, the state engine,
 * analytics, logging and the shared connection host. Two shared objects carry the rest: a
 * presenter that shows the menus in the system tray or in a small window, and the boot stages that
 * own the screen manager, event rendering and video encoder. The stages read the selection from
 * the global system, so the state views have to be set up before those reads can find it. Menu
 * lookups and delegate callbacks pass between the two objects, and the menus receive the rendering
 * and the encoder only when asked for later.
 */
#include "app/Orivane/Orivane/app_environment.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <utility>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/Orivane/Orivane/app_menu_boot.h"
#include "app/Orivane/Orivane/bundle_version.h"
#include "app/Orivane/Orivane/defaults_damage_notice.h"
#include "app/Orivane/Orivane/event_service_boot.h"
#include "app/Orivane/Orivane/logs_folder.h"
#include "app/Orivane/Orivane/desktop_services.h"
#include "app/Orivane/Orivane/delegate_wiring.h"
#include "app/Orivane/Orivane/preferences_window_boot.h"
#include "app/Orivane/Orivane/qx_host_shell.h"
#include "app/Orivane/Orivane/qx_mac_utils.h"
#include "app/Orivane/Orivane/onboarding_boot.h"
#include "app/Orivane/Orivane/p2p_boot.h"
#include "app/Orivane/Orivane/relaunch.h"
#include "app/Orivane/Orivane/screen_manager_boot.h"
#include "app/Orivane/Orivane/start_failure.h"
#include "app/Orivane/Orivane/status_window.h"
#include "app/libs/InterfaceHelpers/qx_activation.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_manager.h"
#include "app/Orivane/Orivane/video_encoder_boot.h"
#include "app/Orivane/Orivane/arrangement_boot.h"
#include "app/Orivane/Orivane/vexa_boot.h"
#include "app/libs/Event/OrivaneRendering/Mac/qx_frontmost_app.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_server_window_controller.h"
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"
#include "app/libs/Keyboard/Server/tr_keyboard_center.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_orivane_system.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/SelectionManager/qx_selection_state.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_video_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Analytics/qx_analytics.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_log_manager.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik/startup.h"
#include "sorvik/state_store.h"

namespace app::orivane {
namespace {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;

// Declared ahead because StatusPresenter's constructor hands it to the menus, while the definition
// stands below the classes.
std::int64_t runModalAlert(const AlertTexts& texts);

// Shows the app's menus and status text in one of two ways. After construction either tray_ or
// status_ is set and the other stays null, which is what setStatus relies on when it tests each of
// them.
class StatusPresenter final : public StatusItem {
 public:
  explicit StatusPresenter(std::function<void()> quit)
      : menus_(std::make_unique<AppMenuBoot>(std::move(quit), preferences_, runModalAlert)) {
    // The choice is made once, here: a tray that appears later is not picked up, and the early
    // return keeps the window from being made at all.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      // Made without a parent, so nothing in Qt deletes it; the destructor does.
      tray_ = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
      tray_->setContextMenu(menus_->menu());
      tray_->setToolTip("Tessaron Drennor");
      tray_->show();
      return;
    }
    status_ = std::make_unique<StatusWindow>();
    window_ = status_->window();
    app::screen_manager_ui::QXSetWindowIsStatusItem(*window_);
    QMenuBar* bar = status_->menuBar();
    QMenu* menu = menus_->menu();
    bar->addMenu(menu);
    // Optional menus arrive after the window is built, so they come in through this function and
    // are put on the bar next to the main menu.
    menus_->setOptionalMenuSink([bar](QAction* item) { bar->addAction(item); });
    // Adding the actions to the window as well lets their shortcuts work while the menu is closed.
    // Only the actions present at this moment are added.
    window_->addActions(menu->actions());
    window_->move(40, 40);
    // Has to follow the creation of status_, since setStatus does nothing without a window or a
    // tray.
    setStatus("Starting…");
    window_->show();
  }
  // Runs before the members are destroyed, so the icon is gone before the menu it shows. In window
  // mode tray_ is null and the delete does nothing.
  ~StatusPresenter() override { delete tray_; }

  AppMenuBoot& menus() const { return *menus_; }

  void setStatus(const std::string& text) override {
    // The window shows the bare text, while the tray has only its tooltip and puts the app's name
    // in front.
    if (status_) status_->setStatus(QString::fromStdString(text));
    if (tray_ != nullptr) tray_->setToolTip(QString::fromStdString("Tessaron Drennor: " + text));
  }

 private:
  // Must stay above menus_: members are built in this order, and the constructor passes this one
  // to the menus.
  PreferencesWindowOpener preferences_;
  std::unique_ptr<AppMenuBoot> menus_;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<StatusWindow> status_;
  QWidget* window_ = nullptr;
};

// The session pieces over the state tree: the channel services, the screen manager with its region
// and the rendering front, the video encoder, the display product and the arrangement.
class ApplicationBootStages final : public BootStages {
 public:
  void createFoundationServices(ShellHost&) override {
    // Made first: making it sets the default selection, which a restored one then replaces.
    screenManager_.create();
    createEventService();
    startDesktopServices();
    bootVexa();
    bootScreenArrangement();
    bootPeerToPeer();
  }
  // Collects what the state tree remembers of the last selection. Without an orivane node the
  // result is a default StoredSelection.
  StoredSelection storedSelection() override {
    const auto& orivane = app::runtime_system::TRGlobal::globalSystem().orivane();
    if (!orivane) return {};
    StoredSelection stored;
    stored.screenIdentifier = orivane->screenIdentifier();
    stored.frame = orivane->selectedFrame();
    stored.clientSize = orivane->clientSize();
    return stored;
  }
  // A stored identifier counts as valid only if a screen with it can be found now, so a display
  // that is no longer there fails the test.
  bool screenIsValid(const std::string& identifier) override {
    return app::selection_manager::screenWithIdentifier(identifier).has_value();
  }
  // The argument is left unused: the selection is rebuilt from the same orivane state that
  // storedSelection reads. False means nothing could be built and the current selection was not
  // touched.
  bool setScreenSelection(const StoredSelection&) override {
    const auto& orivane = app::runtime_system::TRGlobal::globalSystem().orivane();
    const auto selection = orivane ? app::selection_manager::QXSelectionFromOrivane(*orivane) : nullptr;
    if (!selection) return false;
    app::selection_manager::QXSelectionManager::shared().setScreenSelection(selection);
    return true;
  }
  // Builds the rendering front from small functions over the shared managers, gives it the event
  // service, attaches the screen manager and only then starts it, so that both are in place when
  // it begins to run.
  void startEventRendering() override {
    // Only for the log: the geometry is not used to set a selection, and without a primary screen
    // the line is left out.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect whole = screen->geometry();
      QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Info, "Selection: the whole first display, {}x{} at {},{}",
            whole.width(), whole.height(), whole.x(), whole.y());
    }
    app::keyboard::TRKeyboardCenter::load();
    namespace er = app::event_rendering;
    er::QXOrivaneEventRenderingEnvironment environment;
    environment.makers = er::QXDefaultRenderUnitMakers();
    // These functions ask the shared manager at each call instead of keeping a selection, so a
    // change made elsewhere is seen the next time.
    environment.currentSelection = [] { return app::selection_manager::QXSelectionManager::shared().screenSelection(); };
    environment.setSelection = [](const auto& selection) {
      app::selection_manager::QXSelectionManager::shared().setScreenSelection(selection);
    };
    environment.frontmostIdentifier = [] { return er::QXFrontmostApp::sharedFrontmostApp().bundleIdentifier(); };
    // The value from addObserverForName is returned to the rendering, which thereby holds the
    // result of the registration; the notification's own content is dropped.
    environment.observeActivation = [](std::function<void()> activated) {
      return er::QXFrontmostApp::workspaceNotificationCenter().addObserverForName(
          std::string(er::QXFrontmostApp::DidActivateApplicationNotification),
          [activated = std::move(activated)](const auto&) { activated(); });
    };
    environment.observeSelectionChange = [](std::function<void()> changed) {
      return platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
          std::string(app::selection_manager::QXSelectionManager::ScreenSelectionDidChangeNotification),
          [changed = std::move(changed)](const auto&) { changed(); });
    };
    rendering_ = std::make_unique<er::QXOrivaneEventRendering>(std::move(environment));
    rendering_->setEventService(eventService());
    screenManager_.attachTo(*rendering_);
    rendering_->start();
  }
  void createVideoEncoderService(ShellHost&) override { video_.create(); }
  std::shared_ptr<QXAppDelegateCallbacks> wireCallbacks(std::function<void()> updateDisplayedUI,
                                                        std::function<std::shared_ptr<DelegateVexaBoarding>()> boarding,
                                                        std::function<QXAppMenu*()> menu) {
    // Copied before the next line moves `menu` away. With the two lines swapped, menu_ could be
    // left empty and initializeScreenManager would find no menu.
    menu_ = menu;
    wiring_ = std::make_unique<DelegateWiring>(video_, std::move(updateDisplayedUI), std::move(boarding), std::move(menu));
    return wiring_->callbacks();
  }
  // Works before wireCallbacks too: the callbacks and the menu are then passed as null.
  void initializeScreenManager(bool fullscreen) override {
    QXAppMenu* menu = menu_ ? menu_() : nullptr;
    // The preferences function looks the menu up when it is called and does nothing if the menu is
    // gone by then, so no menu pointer is kept.
    screenManager_.initialize(wiring_ ? wiring_->callbacks() : nullptr, menu ? menu->menu() : nullptr,
                              [find = menu_] {
                                if (QXAppMenu* shown = find ? find() : nullptr) shown->preferencesAction();
                              },
                              fullscreen);
  }
  bool screenManagerIsActive() override { return screenManager_.isActive(); }
  bool screenManagerIsFullscreen() override { return screenManager_.isFullscreen(); }
  void setScreenManagerFullscreen(bool fullscreen) override { screenManager_.setFullscreen(fullscreen); }
  void activateScreenManager(bool active) override { screenManager_.activate(active); }
  void closeAndDeactivateScreenManager() override { screenManager_.closeAndDeactivate(); }
  void stopVideoEncoder() override { video_.stop(); }
  void setUseRetinaResolution(bool use) override {
    // Without a video system the setting is dropped, and the caller is not told.
    if (const auto& video = app::runtime_system::TRGlobal::globalSystem().video()) video->setUseRetinaResolution(use);
  }
  void renderEvent(const std::uint8_t* record) override {
    // Events that arrive before startEventRendering has made the rendering are dropped.
    if (rendering_) rendering_->renderEvent(record);
  }
  std::optional<std::int64_t> smoothedMeteredThroughput() override { return video_.smoothedMeteredThroughput(); }
  // What the developer menus are given once the boot has made them.
  app::event_rendering::QXOrivaneEventRendering* rendering() const { return rendering_.get(); }
  const VideoEncoderBoot& video() const { return video_; }

 private:
  // Null until startEventRendering runs, so rendering() hands out null to anyone who asks earlier.
  std::unique_ptr<app::event_rendering::QXOrivaneEventRendering> rendering_;
  VideoEncoderBoot video_;
  // Declared after video_, which it is built with, so it is destroyed first.
  std::unique_ptr<DelegateWiring> wiring_;
  std::function<QXAppMenu*()> menu_;
  // Last on purpose for teardown: members go in reverse order, so the screen manager is destroyed
  // while the rendering it was attached to still exists.
  ScreenManagerBoot screenManager_;
};

// Shows the alert and returns what runModal gives. The buttons are added in the order of the
// texts, so a caller that goes by the button's position depends on that order.
std::int64_t runModalAlert(const AlertTexts& texts) {
  auto alert = QXAlert::create();
  alert->messageText = texts.message;
  alert->informativeText = texts.informative;
  for (const auto& button : texts.buttons) alert->addButtonWithTitle(button);
  return alert->runModal();
}

}  // namespace

// Builds the environment without starting most of it: nearly everything is stored as a function
// for the delegate to call. The bundle's version texts, the settings, the presenter and the boot
// stages are the parts made right away, so this needs a QApplication, as the presenter creates a
// tray icon or a window.
QXAppDelegateEnvironment make_application_environment(std::vector<std::string> arguments, std::function<void()> quit) {
  QXAppDelegateEnvironment env;
  env.defaults = platform::foundation::standardUserDefaults();
  env.settings = build_settings();
  const auto* bundle = platform::foundation::Bundle::mainBundle();
  // Gives nullopt for a missing bundle, a missing key and a value that is not a string alike, so
  // the release name is made from optional texts.
  auto infoText = [bundle](const char* key) -> std::optional<std::string> {
    if (bundle == nullptr) return std::nullopt;
    auto value = bundle->objectForInfoDictionaryKey(key);
    const std::string* text = value ? value->get<std::string>() : nullptr;
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
  };
  env.releaseName = QXAppDelegate::crashReportReleaseName(infoText("CFBundleShortVersionString"), infoText("CFBundleVersion"));
  env.arguments = std::move(arguments);
  env.sorvikStartup = [](const char* endpoint, std::size_t a, std::size_t b, const char* release) {
    sorvik_startup(endpoint, a, b, release);
  };
  env.sorvikShutdown = [] { sorvik_shutdown(); };
  env.setupLogger = [] { framework::foundation::QXLogManager::setupLogger(); };
  env.analyticsInitialize = [](const std::string& key, const std::string& id) {
    framework::analytics::QXAnalytics::initializeCoreAnalyticsWithWriteKey(key, id);
  };
  env.analyticsTrack = [](const char* event) { framework::analytics::QXAnalytics::trackEvent(event, std::nullopt); };
  env.analyticsShutdown = [] { framework::analytics::QXAnalytics::shutdownCoreAnalytics(); };
  env.sharedHost = []() -> std::shared_ptr<ShellHost> {
    // A null host is passed on as a null shell, so the caller has one pointer to test. Otherwise
    // the shell takes over this reference to the shared host.
    auto host = framework::networking::connectivity::ConnectivityHost::sharedInstance();
    return host ? std::make_shared<QXHostShell>(std::move(host)) : nullptr;
  };
  env.releaseSharedHost = [] { framework::networking::connectivity::ConnectivityHost::releaseSharedInstance(); };
  env.stopPeerToPeer = stopPeerToPeer;
  // Both views of the state get the same handle before the observation hub starts. The last call's
  // result is dropped; it is made for its effect alone.
  env.setupStateViews = [](sorvik_runtime_handle* handle) {
    app::runtime_system::TRGlobal::setupState(handle);
    GlobalState::setupStateWithCoreStateSync(handle);
    state_sync::StateSyncObservation::shared()->start();
    app::runtime_system::TRGlobal::globalSystem();
  };
  // Asks the window system for the keys held at this moment. The modifiers Qt remembers from its
  // last event would miss a key that was pressed before any event was handled.
  env.optionKeyHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); };
  env.guessCanAccessScreen = [](std::function<void(bool)> completion) {
    QXMacUtils::shared().applicationGuessCanAccessScreenWithCompletion(completion);
  };
  env.canPostEvents = [] { return QXMacUtils::shared().applicationCanPostEvents(); };
  env.runModalAlert = runModalAlert;
  env.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  env.revealLogs = [] {
    // Without a logs folder the command does nothing.
    if (const auto folder = QXLogsFolder()) QXRevealFolder(*folder);
  };
  env.closeQRCodeWindow = [] { app::qrcode::QXCloseQRCodeServerWindow(); };
  env.relaunch = [](float seconds) { relaunchAfterDelay(seconds); };
  env.activate = [] { app::interface_helpers::QXActivateApplicationWindows(); };
  env.bundleIsInPlace = [] {
    // The error_code form does not throw: a path that cannot be examined counts as not in place.
    std::error_code error;
    return std::filesystem::exists(launched_program(), error);
  };
  // Posted, so that a quit asked for before the event loop runs still ends it.
  env.quitEventLoop = [] { platform::dispatch::main_queue()->post([] { QApplication::quit(); }); };
  // Waits without blocking the interface by running a nested loop until the timer fires. Other
  // events and posted work run meanwhile, so the caller must expect state to change during the
  // wait. Quitting the application ends the loop early.
  env.runEventLoopFor = [](std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
  };
  env.saveState = [](sorvik_runtime_handle* handle) {
    // There is nothing to save before a store exists, so a null handle returns quietly.
    if (handle == nullptr) return;
    const framework::runtime::QXSorvikCoreResult saved(sorvik_state_sync_save(handle));
    // A failed save is only logged; the function returns nothing, so shutdown goes on either way.
    if (saved.isError()) {
      QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Error, "Failed to save the state store: {}",
            saved.message().value_or(""));
    }
  };
  env.noticeDamagedDefaults = noticeDamagedDefaults;
  // The string passed in is ignored. The texts come from the fault creationFileFault reports when
  // the alert is asked for.
  env.fileFailureAlert = [](const std::string&) { return startFailureAlertTexts(creationFileFault()); };
  env.makeOnboarding = makeJaspinOnboarding;
  // Shared because the environment and several of the functions below hold it; it lives until the
  // last of them is gone.
  auto status = std::make_shared<StatusPresenter>(std::move(quit));
  env.status = status;
  auto boot = std::make_shared<ApplicationBootStages>();
  env.boot = boot;
  env.makeCallbacks = [boot, status](std::function<void()> update,
                                     std::function<std::shared_ptr<DelegateVexaBoarding>()> boarding) {
    // Weak because this function ends up inside the boot stages, while the presenter's menus are
    // given those same stages. A strong pointer here could tie the two into a ring that is never
    // freed. A presenter that is gone gives a null menu, which initializeScreenManager handles.
    auto menu = [presenter = std::weak_ptr<StatusPresenter>(status)]() -> QXAppMenu* {
      const auto shown = presenter.lock();
      return shown ? &shown->menus().appMenu() : nullptr;
    };
    auto callbacks = boot->wireCallbacks(std::move(update), std::move(boarding), std::move(menu));
    // The menus get the same callbacks object that is returned to the delegate, so both sides
    // share its state.
    status->menus().setStatsDelegate(callbacks);
    return callbacks;
  };
  status->menus().setBootStages(boot);
  // The rendering is looked up when this is called, not now, when it is still null. Calling it
  // before startEventRendering would give the menus a null rendering; the encoder's address is
  // valid from the start.
  env.installOptionalMenus = [status, boot] { status->menus().installOptionalMenus(boot->rendering(), &boot->video()); };
  env.handOverBootServicesToMenus = [status, boot] { status->menus().handOverBootServices(boot->rendering(), &boot->video()); };
  env.power = platform::power::make_logind_power_events();
  return env;
}

}  // namespace app::orivane
