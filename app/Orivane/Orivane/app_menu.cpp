/*
 * Builds the application's menu tree once and carries out its entries through the functions in
 * env_. The size, full-screen and statistics actions first pass beepUnlessConnected; the
 * preferences, about and feedback actions pass windowsAllowed. Work that ends later (the feedback
 * window's close, the report, the random resizing timer) comes back on the main queue and tests a
 * weak reference to alive_ before it touches the menu. Optional menus are owned here even when a
 * sink shows them elsewhere, so the sink has to be set before they are added.
 */
#include "app/Orivane/Orivane/app_menu.h"

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "app/Orivane/Orivane/window_close_watcher.h"
#include "app/Orivane/Orivane/logs_folder.h"
#include "app/libs/AboutUI/qx_about_window_controller.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::orivane {
namespace {

using framework::foundation::CGRect;
using framework::foundation::QXLogLevel;

std::string title(std::string_view key) { return QXLocalizedString(std::string(key), ""); }

// The key is kept as a dynamic property because the visible text is localised and, for full
// screen, changes at run time; item() compares this property, not the text.
constexpr const char* kTitleKeyProperty = "mainMenuTitleKey";

}  // namespace

// log_ is built from env_.log, not from the parameter, which has been moved from by then; this
// relies on env_ being declared first. Functions called without a test, such as connected, beep
// and makeAbout, must be set, since calling an empty std::function throws.
QXAppMenu::QXAppMenu(QXAppMenuEnvironment environment)
    : env_(std::move(environment)), log_(env_.log), menu_(std::make_unique<QMenu>("Tessaron Drennor")) {
  if (!env_.mainQueue) env_.mainQueue = platform::dispatch::main_queue();
  // The watcher runs while the window is closing, so its controller is let go on a later
  // main-queue turn. By then the menu or the window may be gone: the weak alive_ covers the first
  // and the QPointer, which turns null with its widget, the second.
  feedbackCloseWatcher_ = std::make_unique<WindowCloseWatcher>([this](QWidget* window) {
    std::weak_ptr<bool> alive = alive_;
    env_.mainQueue->post([this, alive, closing = QPointer<QWidget>(window)] {
      if (alive.lock() && closing) feedbackWindowWillClose(closing);
    });
  });
  build();
}

QXAppMenu::~QXAppMenu() {
  randomWindowMovementTimer_.cancel();
  // Qt stacks override cursors. Once the menu is gone the report's end no longer reaches
  // diagnosticReportFinished, so the busy cursor of a running report is popped here.
  if (reportRunning_ && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::restoreOverrideCursor();
  }
}


// The menu is the context object of the connection, so the connection ends with it. The callers'
// lambdas hold a bare this, which works because menu_ is owned by the same object.
QAction* QXAppMenu::add(QMenu* menu, const char* titleKey, std::function<void()> action) {
  QAction* entry = menu->addAction(QString::fromStdString(title(titleKey)));
  entry->setProperty(kTitleKeyProperty, QString(titleKey));
  QObject::connect(entry, &QAction::triggered, menu, [action = std::move(action)] { action(); });
  return entry;
}

// Walks the tree with an explicit stack and returns the first entry with the key, or null. A
// submenu's own entry is tested before its children, so "mainMenu/size" finds the entry that opens
// the submenu.
QAction* QXAppMenu::item(std::string_view titleKey) const {
  const QString key = QString::fromUtf8(titleKey.data(), static_cast<qsizetype>(titleKey.size()));
  std::vector<QMenu*> menus = {menu_.get()};
  while (!menus.empty()) {
    QMenu* menu = menus.back();
    menus.pop_back();
    for (QAction* entry : menu->actions()) {
      if (entry->property(kTitleKeyProperty).toString() == key) return entry;
      if (entry->menu() != nullptr) menus.push_back(entry->menu());
    }
  }
  return nullptr;
}

void QXAppMenu::build() {
  QMenu* menu = menu_.get();
  // Preferences stays first: the plain window's menu is opened at its first item.
  add(menu, "mainMenu/preferences", [this] { preferencesAction(); });
  add(menu, "mainMenu/about", [this] { aboutAction(); });
  add(menu, "mainMenu/feedback", [this] { feedbackAction(); });
  menu->addSeparator();
  QMenu* size = menu->addMenu(QString::fromStdString(title("mainMenu/size")));
  size->menuAction()->setProperty(kTitleKeyProperty, QString("mainMenu/size"));
  add(size, "mainMenu/size/native", [this] { nativeSizeAction(); });
  add(size, "mainMenu/size/half", [this] { halfSizeAction(); });
  // The handler needs the entry itself to change its text, and the entry exists only after add
  // returns. The empty handler is therefore disconnected and replaced.
  QAction* fullscreen = add(size, "mainMenu/size/fullScreen", [] {});
  QObject::disconnect(fullscreen, &QAction::triggered, nullptr, nullptr);
  QObject::connect(fullscreen, &QAction::triggered, size, [this, fullscreen] { fullscreenAction(fullscreen); });
  add(menu, "mainMenu/statistics", [this] { showNetworkStats(); });
  QAction* manual = add(menu, "mainMenu/manualConnection", [this] { manualConnectionAction(); });
  // Without the QR-code window the item waits for it.
  manual->setEnabled(static_cast<bool>(env_.showQRCodeWindow));
  add(menu, "mainMenu/accessories", [this] { accessoryStoreAction(); });
  menu->addSeparator();
  add(menu, "mainMenu/help/support", [this] { supportAction(); })->setVisible(!env_.supportPage.empty());
  add(menu, "mainMenu/help/revealLogs", [this] { revealLogsAction(); });
  add(menu, "mainMenu/help/diagnosticReport", [this] { generateDiagnosticReportAction(); });
  add(menu, "mainMenu/help/uninstallRetina", [this] { uninstallRetinaDriverAction(); })->setVisible(env_.driverRemovalShown);
  menu->addSeparator();
  QAction* quit = add(menu, "mainMenu/quit", [this] {
    if (env_.quit) env_.quit();
  });
  quit->setShortcut(QKeySequence::Quit);
  quit->setShortcutContext(Qt::ApplicationShortcut);
}

// With a sink the entry goes there and not into menu_, so item() does not find it through this
// call. The object is kept in either case because it owns what stands behind the entry.
void QXAppMenu::append(std::unique_ptr<QXOptionalMenu> optional) {
  if (!optional) return;
  if (optionalSink_) {
    optionalSink_(optional->menuItem());
  } else {
    menu_->addAction(optional->menuItem());
  }
  optionalMenus_.push_back(std::move(optional));
}

std::size_t QXAppMenu::optionalMenuCount() const { return optionalMenus_.size(); }

void QXAppMenu::__vexaMenu() {
  if (env_.defaults->boolForKey(kIncludeVexaMenuKey) && env_.makeVexaMenu) append(env_.makeVexaMenu());
}

// Either default is enough: the internal menu's key brings the localisation menu along.
void QXAppMenu::__l10nMenu() {
  const bool wanted = env_.defaults->boolForKey(kIncludeL10nKey) || env_.defaults->boolForKey(kIncludeInternalDebugMenuKey);
  if (wanted && env_.makeL10nMenu) append(env_.makeL10nMenu());
}

bool QXAppMenu::__includeDebugMenu() const { return env_.defaults->boolForKey(kIncludeInternalDebugMenuKey); }

// includeDebugMenu_ records the default as it was at this call, even when no factory is set;
// __includeDebugMenu() reads it afresh.
void QXAppMenu::__internalMenu() {
  includeDebugMenu_ = __includeDebugMenu();
  if (includeDebugMenu_ && env_.makeInternalMenu) append(env_.makeInternalMenu());
}

void QXAppMenu::__vexaTestMenu() {
  if (env_.defaults->boolForKey(kVexaTestMenuKey) && env_.makeVexaTestMenu) append(env_.makeVexaTestMenu());
}

// Returns true when connected, so callers go on with true and leave with false, the beep already
// given.
bool QXAppMenu::beepUnlessConnected() {
  if (env_.connected()) return true;
  env_.beep();
  return false;
}

QXScreenSelection::Ptr QXAppMenu::zoom100Selection() {
  const auto current = env_.currentSelection();
  if (!current) return nullptr;
  return env_.zoom100Selection(current->clientSize(), current->screen());
}

void QXAppMenu::nativeSizeAction() {
  log_.write(QXLogLevel::Info, "");
  if (!beepUnlessConnected()) return;
  if (auto selection = zoom100Selection()) env_.setSelection(selection);
}

void QXAppMenu::halfSizeAction() {
  log_.write(QXLogLevel::Info, "");
  if (!beepUnlessConnected()) return;
  auto selection = zoom100Selection();
  if (!selection) return;
  const CGRect frame = selection->frame();
  // Half the size around the same centre: a frame at (100, 100) of 800 x 600 has its centre at
  // (500, 400) and becomes 400 x 300 at (300, 250).
  const double centreX = frame.origin.x + 0.5 * frame.size.width;
  const double centreY = frame.origin.y + 0.5 * frame.size.height;
  const double halfWidth = 0.5 * frame.size.width, halfHeight = 0.5 * frame.size.height;
  selection->setFrame(framework::foundation::QXCeilRect(
      {{centreX - 0.5 * halfWidth, centreY - 0.5 * halfHeight}, {halfWidth, halfHeight}}));
  env_.setSelection(selection);
}

void QXAppMenu::fullscreenAction(QAction* sender) {
  log_.write(QXLogLevel::Info, "");
  if (!beepUnlessConnected()) return;
  // Read before the switch, because the new title depends on the old state: false here leads to
  // the "exitFullScreen" title.
  const bool wasFullscreen = env_.isFullscreen();
  env_.setFullscreen(!wasFullscreen);
  if (sender != nullptr) {
    sender->setText(QString::fromStdString(title(wasFullscreen ? "mainMenu/size/fullScreen" : "mainMenu/size/exitFullScreen")));
  }
}

// One of the two conditions is enough. Before the screen manager exists, windows open only with
// the display product; otherwise the user hears a beep.
bool QXAppMenu::windowsAllowed() {
  if (env_.screenManagerExists() || env_.vexaDisplay()) return true;
  env_.beep();
  return false;
}

void QXAppMenu::preferencesAction() {
  if (env_.preferencesWindowOpen()) return;
  if (windowsAllowed()) env_.openPreferences();
}

void QXAppMenu::aboutAction() {
  if (!windowsAllowed()) return;
  // Replaces the controller of an earlier call, so a new one is made for each opening, unlike the
  // statistics controller, which is reused.
  aboutWC_ = env_.makeAbout();
  if (aboutWC_) aboutWC_->showWindow();
}

void QXAppMenu::feedbackAction() {
  if (!windowsAllowed()) return;
  feedbackWC_ = env_.makeFeedback();
  if (!feedbackWC_) return;
  // Installed before the window is shown, so that its first close is already seen.
  if (QWidget* window = feedbackWC_->window()) window->installEventFilter(feedbackCloseWatcher_.get());
  feedbackWC_->showWindow();
}

void QXAppMenu::feedbackWindowWillClose(QWidget* window) {
  // A window replaced meanwhile is gone with its controller; one shown again stays.
  if (!feedbackWC_ || feedbackWC_->window() != window || window->isVisible()) return;
  log_.write(QXLogLevel::Info, fmt::format("notification.object: {}", static_cast<const void*>(window)));
  feedbackWC_.reset();
}

void QXAppMenu::showNetworkStats() {
  if (!beepUnlessConnected()) return;
  if (!statsWC_) statsWC_ = env_.makeStats();
  if (statsWC_) statsWC_->showWindow();
}

void QXAppMenu::dropStatsWindowController() {
  // Dropped on the next turn: the window's close is still running inside it.
  auto closing = std::make_shared<std::unique_ptr<app::stats_ui::QXStatsWindowController>>(std::move(statsWC_));
  // statsWC_ is null from here on, so showNetworkStats can make a new controller before this turn
  // comes. The shared_ptr around the unique_ptr keeps the lambda copyable.
  env_.mainQueue->post([closing] { closing->reset(); });
}

void QXAppMenu::accessoryStoreAction() {
  if (env_.accessoryStore) env_.accessoryStore();
}

void QXAppMenu::supportAction() {
  if (!env_.supportPage.empty()) env_.openUrl(env_.supportPage);
}

void QXAppMenu::launchUrl(const std::optional<std::string>& url) {
  if (url) env_.openUrl(*url);
}

void QXAppMenu::revealLogsAction() {
  if (const auto folder = QXLogsFolder(env_.logFilePath())) env_.revealFolder(*folder);
}

void QXAppMenu::generateDiagnosticReportAction() {
  // One report at a time: the flag is set before the task is handed out and cleared in
  // diagnosticReportFinished.
  if (reportRunning_ || !env_.generateReport) return;
  reportRunning_ = true;
  if (QAction* entry = item("mainMenu/help/diagnosticReport")) entry->setEnabled(false);
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  }
  // The report runs system tools and zips the logs: on the main thread it froze every window.
  auto task = [generate = env_.generateReport, queue = env_.mainQueue, alive = std::weak_ptr<bool>(alive_), this] {
    // Off the main thread only the copied function and queue are used. The menu is touched in the
    // posted part alone, after alive has been tested on the main queue.
    auto path = generate();
    queue->post([alive, path = std::move(path), this] {
      if (alive.lock()) diagnosticReportFinished(path);
    });
  };
  if (env_.runInBackground) {
    env_.runInBackground(std::move(task));
    return;
  }
  if (!reportQueue_) reportQueue_ = std::make_unique<platform::dispatch::SerialQueue>("Diagnostic Report");
  reportQueue_->async(std::move(task));
}

// Undoes what the start did, on success and on failure alike: flag, entry and cursor. An archive
// at /a/b/report.zip opens the folder /a/b.
void QXAppMenu::diagnosticReportFinished(const std::optional<std::string>& path) {
  reportRunning_ = false;
  if (QAction* entry = item("mainMenu/help/diagnosticReport")) entry->setEnabled(true);
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) QGuiApplication::restoreOverrideCursor();
  if (!path) {
    log_.write(QXLogLevel::Error, "Failed to generate report");
    return;
  }
  log_.write(QXLogLevel::Info, fmt::format("Successfully generated report to {}", *path));
  // The file viewer opens the report's folder; selecting the file in it is not offered here.
  env_.revealFolder(std::filesystem::path(*path).parent_path());
}

void QXAppMenu::manualConnectionAction() {
  // The reverse of the other checks: a manual connection makes sense only while nothing is
  // connected.
  if (env_.connected()) {
    env_.beep();
    return;
  }
  if (env_.wifiEnabled()) {
    if (env_.showQRCodeWindow) env_.showQRCodeWindow();
    return;
  }
  // The screen manager is inactive while the alert is up and is activated again once runModalAlert
  // has returned with the answer.
  env_.activateScreenManager(false);
  env_.runModalAlert({title("serverManualWiFi/alertTitle"), title("serverManualWiFi/alertMessage"), {title("OK")}});
  env_.activateScreenManager(true);
}

// Three outcomes: removed but still loaded offers a restart, removed and not loaded reports
// success, and not removed reports failure. isKextLoaded is asked only after a removal.
void QXAppMenu::uninstallRetinaDriverAction() {
  const bool removed = env_.uninstallKext();
  if (removed && env_.isKextLoaded()) {
    const auto answer = env_.runModalAlert({title("mainMenu/help/uninstallRetina/retartTitle"),
                                            title("mainMenu/help/uninstallRetina/restartInfoText"),
                                            {title("mainMenu/help/uninstallRetina/restartAction"), title("Cancel")}});
    log_.write(QXLogLevel::Info, fmt::format("NSModalResponse: {}", answer));
    // Answer 0 goes on to the restart; any other answer leaves the driver removed without one.
    if (answer != 0) return;
    log_.write(QXLogLevel::Info, fmt::format("NSModalResponse: {}", answer));
    if (!env_.restartComputer()) log_.write(QXLogLevel::Error, "tell application \"Finder\" to restart failed");
    return;
  }
  if (removed) {
    env_.runModalAlert({title("mainMenu/help/uninstallRetina/successTitle"),
                        title("mainMenu/help/uninstallRetina/successInfoText"), {title("OK")}});
    return;
  }
  env_.runModalAlert({title("mainMenu/help/uninstallRetina/failedTitle"),
                      title("mainMenu/help/uninstallRetina/failedInfoText"), {title("OK")}});
}

void QXAppMenu::randomizeAndTestWindowResizing() { __randomWindowMovementTimerFired(); }

void QXAppMenu::__randomWindowMovementTimerFired() {
  using namespace std::chrono_literals;
  // The delay is 0 to 900 ms in steps of 100: a random value of 27 gives 7, thus 700 ms.
  const auto delay = std::chrono::milliseconds(100 * (env_.random() % 10));
  std::weak_ptr<bool> alive = alive_;
  // The next step is scheduled before this one's work, so the early returns below do not end the
  // series.
  randomWindowMovementTimer_ = env_.mainQueue->postAfter(delay, [this, alive] {
    if (alive.lock()) __randomWindowMovementTimerFired();
  });
  const auto current = env_.currentSelection();
  if (!current) return;
  // The frame is changed on a copy, and the change takes effect through setSelection.
  auto selection = current->copy();
  const auto screen = env_.selectionWindowScreenSize();
  const auto screenWidth = static_cast<std::uint32_t>(screen.width);
  const auto screenHeight = static_cast<std::uint32_t>(screen.height);
  // Without a screen there is nothing to move within: this step changes nothing.
  if (screenWidth == 0 || screenHeight == 0) return;
  // On a screen 1920 wide, 2000 gives 80, which is raised to 100, and the height follows at 4:3 as
  // 75. The origin is drawn independently of the size, so the frame may reach past the screen's
  // edge.
  double width = env_.random() % screenWidth;
  if (width <= 100) width = 100;
  const double height = width * 768 / 1024;
  const double x = env_.random() % screenWidth;
  const double y = env_.random() % screenHeight;
  selection->setFrame({{x, y}, {width, height}});
  env_.setSelection(selection);
}

}  // namespace app::orivane
