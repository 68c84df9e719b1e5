// The application menu: one model in code, shown as the tray icon's menu or the plain window's
// menu bar. Its items, titles looked up under "mainMenu/…", and the delegate's menu actions
// (size of the selection, full screen, the preferences, about, feedback and statistics windows,
// the manual connection, the shop, support, logs, the diagnostic report, driver removal, the
// random selection test and Quit), with the optional developer menus appended by user default.
// Everything outside comes through QXAppMenuEnvironment. Qt Widgets without moc; main thread.
#pragma once

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Orivane/Orivane/qx_app_delegate.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/user_defaults.h"

namespace app::about_ui {
class QXAboutWindowController;
class QXFeedbackWindowController;
}  // namespace app::about_ui
namespace app::stats_ui {
class QXStatsWindowController;
class QXStatsWindowControllerDelegate;
}  // namespace app::stats_ui

namespace app::orivane {

using app::screen_manager_ui::QXScreenSelection;

inline constexpr const char* kIncludeVexaMenuKey = "IncludeVexaMenu";
inline constexpr const char* kIncludeL10nKey = "IncludeL10n";
inline constexpr const char* kIncludeInternalDebugMenuKey = "IncludeInternalDebugMenu";
inline constexpr const char* kVexaTestMenuKey = "VexaTestMenu";

// A developer menu appended to the main menu; the application keeps it for the run.
class QXOptionalMenu {
 public:
  virtual ~QXOptionalMenu() = default;
  virtual QAction* menuItem() const = 0;
};

struct QXAppMenuEnvironment {
  std::shared_ptr<platform::foundation::UserDefaults> defaults;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  std::function<bool()> connected;
  std::function<void()> beep;
  std::function<void(const std::string& url)> openUrl;
  std::function<std::int64_t(const AlertTexts&)> runModalAlert;
  std::function<void()> quit;
  // The display product's identity, and whether the screen manager exists (after the boot).
  std::function<bool()> vexaDisplay;
  std::function<bool()> screenManagerExists;

  // The selection manager's selection and the 100 % selection of a client size on a screen.
  std::function<QXScreenSelection::Ptr()> currentSelection;
  std::function<void(const QXScreenSelection::Ptr&)> setSelection;
  std::function<QXScreenSelection::Ptr(framework::foundation::CGSize, const QXScreenSelection::Screen&)> zoom100Selection;
  // The screen manager: full screen, its activation, the size of the selection window's screen.
  std::function<bool()> isFullscreen;
  std::function<void(bool)> setFullscreen;
  std::function<void(bool active)> activateScreenManager;
  std::function<framework::foundation::CGSize()> selectionWindowScreenSize;
  std::function<std::uint32_t()> random;

  // The windows.
  std::function<bool()> preferencesWindowOpen;
  std::function<void()> openPreferences;
  std::function<std::unique_ptr<app::about_ui::QXAboutWindowController>()> makeAbout;
  std::function<std::unique_ptr<app::about_ui::QXFeedbackWindowController>()> makeFeedback;
  std::function<std::unique_ptr<app::stats_ui::QXStatsWindowController>()> makeStats;
  std::function<bool()> wifiEnabled;
  // The manual connection's QR-code window; none until it is built (the item is then disabled).
  std::function<void()> showQRCodeWindow;

  std::function<void()> accessoryStore;
  // The support page of the build; empty hides the item.
  std::string supportPage;
  std::function<std::optional<std::string>()> logFilePath;
  // Opens a folder in the file viewer (QXRevealFolder).
  std::function<void(const std::filesystem::path& folder)> revealFolder;
  // The report's path, or none when it failed. Runs off the main thread: it may take a minute.
  std::function<std::optional<std::string>()> generateReport;
  // Where the report runs (none: a serial queue of the menu's own, joined when the menu goes).
  std::function<void(std::function<void()>)> runInBackground;
  // The legacy display driver: removed, still loaded, and the restart through the file viewer.
  std::function<bool()> uninstallKext;
  std::function<bool()> isKextLoaded;
  std::function<bool()> restartComputer;
  bool driverRemovalShown = false;

  // The optional developer menus (none: not built here).
  std::function<std::unique_ptr<QXOptionalMenu>()> makeL10nMenu;
  std::function<std::unique_ptr<QXOptionalMenu>()> makeInternalMenu;
  std::function<std::unique_ptr<QXOptionalMenu>()> makeVexaMenu;
  std::function<std::unique_ptr<QXOptionalMenu>()> makeVexaTestMenu;
  framework::foundation::QXLogSink log;
};

class QXAppMenu {
 public:
  explicit QXAppMenu(QXAppMenuEnvironment environment);
  ~QXAppMenu();
  QXAppMenu(const QXAppMenu&) = delete;
  QXAppMenu& operator=(const QXAppMenu&) = delete;

  // The main menu: the application's items, then the optional menus once added.
  QMenu* menu() const { return menu_.get(); }
  // Called where the optional menus are added to the menu bar (the tray's menu holds them itself).
  void setOptionalMenuSink(std::function<void(QAction*)> sink) { optionalSink_ = std::move(sink); }

  // The optional menus, each by its user default ("IncludeL10n" also with the internal menu).
  void __vexaMenu();
  void __l10nMenu();
  void __internalMenu();
  bool __includeDebugMenu() const;
  void __vexaTestMenu();
  bool includeDebugMenu() const { return includeDebugMenu_; }
  std::size_t optionalMenuCount() const;

  // Actions.
  void nativeSizeAction();
  void halfSizeAction();
  void fullscreenAction(QAction* sender);
  void preferencesAction();
  void aboutAction();
  void feedbackAction();
  void accessoryStoreAction();
  void supportAction();
  void uninstallRetinaDriverAction();
  void manualConnectionAction();
  void revealLogsAction();
  // Starts the report off the main queue, the item disabled and a busy cursor shown until it ends;
  // then logs, shows the archive's folder and enables the item again.
  void generateDiagnosticReportAction();
  bool diagnosticReportRunning() const { return reportRunning_; }
  void showNetworkStats();
  void randomizeAndTestWindowResizing();
  void launchUrl(const std::optional<std::string>& url);

  // For the tests and the windows' owners.
  QAction* item(std::string_view titleKey) const;
  app::about_ui::QXAboutWindowController* aboutWC() const { return aboutWC_.get(); }
  app::about_ui::QXFeedbackWindowController* feedbackWC() const { return feedbackWC_.get(); }
  app::stats_ui::QXStatsWindowController* statsWindowController() const { return statsWC_.get(); }
  void dropStatsWindowController();

 private:
  void build();
  QAction* add(QMenu* menu, const char* titleKey, std::function<void()> action);
  bool beepUnlessConnected();
  bool windowsAllowed();
  QXScreenSelection::Ptr zoom100Selection();
  void __randomWindowMovementTimerFired();
  void append(std::unique_ptr<QXOptionalMenu> menu);
  // After the feedback window's close has run: its controller is let go.
  void feedbackWindowWillClose(QWidget* window);
  // On the main queue once the background report has ended.
  void diagnosticReportFinished(const std::optional<std::string>& path);

  QXAppMenuEnvironment env_;
  framework::foundation::QXLogWriter log_;
  std::unique_ptr<QMenu> menu_;
  std::function<void(QAction*)> optionalSink_;
  std::vector<std::unique_ptr<QXOptionalMenu>> optionalMenus_;
  bool includeDebugMenu_ = false;
  std::unique_ptr<app::about_ui::QXAboutWindowController> aboutWC_;
  std::unique_ptr<QObject> feedbackCloseWatcher_;
  std::unique_ptr<app::about_ui::QXFeedbackWindowController> feedbackWC_;
  std::unique_ptr<app::stats_ui::QXStatsWindowController> statsWC_;
  platform::dispatch::Cancellable randomWindowMovementTimer_;
  bool reportRunning_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: released first, so a running report ends before the rest of the menu goes.
  std::unique_ptr<platform::dispatch::SerialQueue> reportQueue_;
};

}  // namespace app::orivane
