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
#include "app/Orivane/Orivane/bundle_version.h"
#include "app/Orivane/Orivane/connectivity_host_stand_in.h"
#include "app/Orivane/Orivane/qx_mac_utils.h"
#include "app/Orivane/Orivane/relaunch.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "framework/Analytics/qx_analytics.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_log_manager.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "sorvik/startup.h"

namespace app::orivane {
namespace {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;

// The application menu: here only Quit (the full menus come later).
QMenu* applicationMenu(QWidget* parent, const std::function<void()>& quit) {
  auto* menu = new QMenu("Tessaron Drennor", parent);
  QAction* action = menu->addAction("Quit Tessaron Drennor");
  action->setShortcut(QKeySequence::Quit);
  action->setShortcutContext(Qt::ApplicationShortcut);
  QObject::connect(action, &QAction::triggered, menu, [quit] { quit(); });
  return menu;
}

class StatusPresenter final : public StatusItem {
 public:
  explicit StatusPresenter(std::function<void()> quit) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      tray_ = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
      tray_->setContextMenu(applicationMenu(nullptr, quit));
      tray_->setToolTip("Tessaron Drennor");
      tray_->show();
      return;
    }
    window_ = new QWidget();
    window_->setObjectName("StatusWindow");
    window_->setWindowTitle("Tessaron Drennor");
    auto* layout = new QVBoxLayout(window_);
    auto* bar = new QMenuBar(window_);
    QMenu* menu = applicationMenu(window_, quit);
    bar->addMenu(menu);
    window_->addActions(menu->actions());
    layout->setMenuBar(bar);
    line_ = new QLabel(window_);
    line_->setTextFormat(Qt::PlainText);
    line_->setObjectName("status");
    layout->addWidget(line_);
    window_->resize(360, 120);
    setStatus("Starting…");
    window_->show();
  }
  ~StatusPresenter() override {
    delete tray_;
    delete window_;
  }

  void setStatus(const std::string& text) override {
    if (line_ != nullptr) line_->setText(QString::fromStdString(text));
    if (tray_ != nullptr) tray_->setToolTip(QString::fromStdString("Tessaron Drennor: " + text));
  }

 private:
  QSystemTrayIcon* tray_ = nullptr;
  QWidget* window_ = nullptr;
  QLabel* line_ = nullptr;
};

// Stand-in of the onboarding flow: one window that probes screen capture and goes on to discovery.
class OnboardingStandIn final : public Onboarding {
 public:
  explicit OnboardingStandIn(std::function<void()> reachedDiscovery) : reachedDiscovery_(std::move(reachedDiscovery)) {}
  ~OnboardingStandIn() override { delete window_; }

  void showWindow() override {
    if (connected_) {
      closeWindow();
      return;
    }
    if (window_ == nullptr) {
      window_ = new QWidget();
      window_->setObjectName("OnboardingWindow");
      window_->setWindowTitle("Waiting for your tablet");
      auto* layout = new QVBoxLayout(window_);
      auto* label = new QLabel("Waiting for your tablet", window_);
      layout->addWidget(label);
      window_->resize(360, 120);
    }
    window_->show();
    if (std::exchange(probed_, true)) return;
    QXMacUtils::shared().promptUserForScreenAccessWithCompletion([](bool) {});
    platform::dispatch::main_queue()->post([reached = reachedDiscovery_] { reached(); });
  }
  void closeWindow() override {
    if (window_ != nullptr) window_->hide();
  }
  bool needsVexaSetup() const override { return false; }
  void setConnected(bool connected) override {
    connected_ = connected;
    if (connected) closeWindow();
  }
  void showWelcomeWindow(const std::string&, std::function<void(bool)>) override {}
  void closeWelcomeWindow() override {}
  bool blockApplicationFromQuitting() const override { return false; }

 private:
  std::function<void()> reachedDiscovery_;
  QWidget* window_ = nullptr;
  bool probed_ = false;
  bool connected_ = false;
};

// Stand-ins of the session pieces: no channel services or screen manager yet; the selection is
// the whole first display.
class StandInBootStages final : public BootStages {
 public:
  void createFoundationServices(ShellHost&) override {}
  StoredSelection storedSelection() override { return {}; }
  bool screenIsValid(const std::string&) override { return false; }
  void setScreenSelection(const StoredSelection&) override {}
  void startEventRendering() override {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect whole = screen->geometry();
      QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Info, "Selection: the whole first display, {}x{} at {},{}",
            whole.width(), whole.height(), whole.x(), whole.y());
    }
  }
  void createVideoEncoderService(ShellHost&) override {}
  void initializeScreenManager(bool) override {}
  bool screenManagerIsActive() override { return false; }
  void activateScreenManager(bool) override {}
  void closeAndDeactivateScreenManager() override {}
  void stopVideoEncoder() override {}
  void setUseRetinaResolution(bool use) override {
    const auto& tree = GlobalState::shared();
    if (tree && tree->video()) tree->video()->setUseRetinaResolution(use);
  }
  void renderEvent(const std::uint8_t*) override {}
  std::optional<std::int64_t> smoothedMeteredThroughput() override { return std::nullopt; }
};

std::int64_t runModalAlert(const AlertTexts& texts) {
  auto alert = QXAlert::create();
  alert->messageText = texts.message;
  alert->informativeText = texts.informative;
  for (const auto& button : texts.buttons) alert->addButtonWithTitle(button);
  return alert->runModal();
}

}  // namespace

QXAppDelegateEnvironment make_application_environment(std::vector<std::string> arguments, std::function<void()> quit) {
  QXAppDelegateEnvironment env;
  env.defaults = platform::foundation::standardUserDefaults();
  env.settings = build_settings();
  const auto* bundle = platform::foundation::Bundle::mainBundle();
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
    auto host = ConnectivityHostStandInSharedInstance();
    return host ? std::make_shared<QXHostShell>(std::move(host)) : nullptr;
  };
  env.setupStateViews = [](sorvik_runtime_handle* handle) {
    GlobalState::setupStateWithCoreStateSync(handle);
    state_sync::StateSyncObservation::shared()->start();
    GlobalState::shared();
  };
  env.optionKeyHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); };
  env.guessCanAccessScreen = [](std::function<void(bool)> completion) {
    QXMacUtils::shared().applicationGuessCanAccessScreenWithCompletion(completion);
  };
  env.canPostEvents = [] { return QXMacUtils::shared().applicationCanPostEvents(); };
  env.runModalAlert = runModalAlert;
  env.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  env.revealLogs = [] {
    if (auto folder = framework::foundation::QXLogManager::logDirPath()) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder->string())));
    }
  };
  env.relaunch = [](float seconds) { relaunchAfterDelay(seconds); };
  env.activate = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      widget->raise();
      widget->activateWindow();
    }
  };
  env.bundleIsInPlace = [] {
    std::error_code error;
    return std::filesystem::exists(launched_program(), error);
  };
  // Posted, so that a quit asked for before the event loop runs still ends it.
  env.quitEventLoop = [] { platform::dispatch::main_queue()->post([] { QApplication::quit(); }); };
  env.runEventLoopFor = [](std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
  };
  env.makeOnboarding = [](bool, std::function<void()> reached) -> std::shared_ptr<Onboarding> {
    return std::make_shared<OnboardingStandIn>(std::move(reached));
  };
  env.status = std::make_shared<StatusPresenter>(std::move(quit));
  env.boot = std::make_shared<StandInBootStages>();
  env.power = platform::power::make_logind_power_events();
  return env;
}

}  // namespace app::orivane
