// The preferences window: the connection switches, the display product's limits, the video
// settings and the developer controls (shown only when the window is opened with Alt and Control
// held, which is how Qt reports Option and Command). Nine settings are bound two-way to the state
// tree for as long as the controller lives; the display limits live in the user defaults; the
// peer-to-peer switch drives the state bridge and the peer-to-peer manager. Floats above other
// windows only while the application is active. Main thread only.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/Qt>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/Orivane/Orivane/es_manager.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_video_system.h"
#include "framework/Foundation/geometry.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

namespace Ui {
class QXPreferencesWindowController;
}

namespace app::server_preferences_ui {

class QXPreferencesSettings;
class QXQtPropertyObservable;

// Empty fields take the program's own: TRGlobal's nodes, GlobalState's connectivity node, the
// shared host, the standard user defaults, the program's main queue, the keyboard's modifiers now.
struct QXPreferencesEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  std::shared_ptr<platform::foundation::UserDefaults> defaults;
  std::shared_ptr<app::runtime_system::TRConnectivitySystem> connectivity;
  std::shared_ptr<app::runtime_system::TRVideoSystem> video;
  std::shared_ptr<app::runtime_system::TRVexaSystem> vexa;
  std::function<std::shared_ptr<app::orivane::GlobalState::Connectivity>()> bridgeConnectivity;
  std::function<std::shared_ptr<app::orivane::ESManager>()> esManager;
  std::function<void(bool)> enableConnectivity;
  std::function<void()> resetNetworkSecret;
  std::function<void()> toggleServerConnectivity;
  std::function<void()> restartEncoder;
  std::function<Qt::KeyboardModifiers()> modifiers;
  std::function<bool()> vexaDisplay;
};

class QXPreferencesWindowController {
 public:
  static constexpr int kActiveWindowLevel = 27;
  static constexpr int kWidth = 570;
  static constexpr int kHeight = 375;
  static constexpr int kDeveloperExtraHeight = 125;
  static constexpr int kP2PRestoreMilliseconds = 3000;

  explicit QXPreferencesWindowController(QXPreferencesEnvironment environment = {});
  ~QXPreferencesWindowController();
  QXPreferencesWindowController(const QXPreferencesWindowController&) = delete;
  QXPreferencesWindowController& operator=(const QXPreferencesWindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  void showWindow();
  QXPreferencesSettings& settings() const { return *settings_; }
  bool developerMode() const { return developerMode_; }
  // 27 while the application is active, else 0.
  int windowLevel() const { return windowLevel_; }
  void applicationDidBecomeActive();
  void applicationDidResignActive();

  static framework::foundation::CGSize max4KResolution() { return {3840, 2160}; }
  static framework::foundation::CGSize max5KResolution() { return {5120, 2880}; }

  // Outlets.
  QTabWidget* tabView() const;
  QWidget* connectivityTabViewItem() const;
  QWidget* vexaTabViewItem() const;
  QWidget* performanceTabViewItem() const;
  QWidget* mac2iPadTabViewItem() const;
  QWidget* mac2MacTabViewItem() const;
  QCheckBox* wifiCheckbox() const;
  QCheckBox* p2pConnectivityEnabledCheckbox() const;
  QWidget* connectionModeMatrix() const;
  QLabel* debugConnectivityTitle() const;
  QPushButton* toggleConnectivityButton() const;
  QComboBox* maxResolutionButton() const;
  QComboBox* maxRefreshButton() const;
  QComboBox* rateControlModePopUp() const;
  QLabel* manualRateControlLabel() const;
  QWidget* manualRateControlSliderView() const;
  QLabel* debugPerformanceTitle() const;
  QLabel* tileOverlayTitle() const;
  QLabel* tileOverlayFrameIdWarningTitle() const;
  QWidget* tileOverlaySegment() const;
  QAbstractButton* tileOverlaySegmentButton(int segment) const;
  int tileOverlaySegmentCount() const;
  QPushButton* restartEncoderButton() const;
  QComboBox* mac2macConnectionPopUp() const;

  // Actions.
  void maxResolutionAction();
  void maxRefreshAction();
  void mac2macConnectionPopUpAction();
  void p2pConnectivityEnabledCheckboxHandler();
  void toggleConnectivity();
  void resetTrustedDevicesAction();
  void debugOverlaySegmentHandler();
  void restartEncoderHandler();

  void updateManualRateControlUI();
  void updateManualRateControlLabel();
  void updateP2PConnectivityEnabledUI();
  void updateDebugOverlayUI();
  static std::string p2pConnectivityDefaultTitle();

 private:
  struct Binding {
    std::shared_ptr<app::runtime_system::QXCoreStateSystem> node;
    std::string nodeKey;
    std::string controllerKey;
  };

  void windowDidLoad();
  void bindControls();
  void bindSettings();
  void setWindowLevel(int level);
  std::shared_ptr<app::orivane::GlobalState::Connectivity> bridge() const;

  QXPreferencesEnvironment env_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<Ui::QXPreferencesWindowController> ui_;
  std::unique_ptr<QXPreferencesSettings> settings_;
  std::shared_ptr<QXQtPropertyObservable> observable_;
  std::vector<Binding> bindings_;
  std::vector<std::function<void()>> showSettings_;
  std::vector<QMetaObject::Connection> appConnections_;
  bool developerMode_ = false;
  int windowLevel_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::server_preferences_ui
