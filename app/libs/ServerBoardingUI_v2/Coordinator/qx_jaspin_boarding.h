// app/libs/ServerBoardingUI_v2/Coordinator: the one object that decides what the onboarding and
// connection window shows (QXJaspinBoarding): the first-time flow, the junction between the
// connection panes and the display product's stage panes, the welcome window after the first
// connection, and the once-per-process notice that onboarding reached discovery (the application
// boots on it). Main thread only; made once by the application, kept for the process.
//
// This header: the coordinator, its delegate, its surroundings and the once-per-process tokens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_boarding_panes.h"
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_boarding_window.h"
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_vexa_boarding_stage.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow.h"
#include "app/libs/Vexa/qx_vexa_session_manager.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"

namespace app::server_boarding {

class QXJaspinBoarding;

class QXJaspinBoardingDelegate {
 public:
  virtual ~QXJaspinBoardingDelegate() = default;
  virtual void boardingDidReachDiscovery(QXJaspinBoarding& boarding) = 0;
};

// What happens at most once per process; the application makes one, each test a fresh one.
struct QXJaspinBoardingTokens {
  bool toldDiscovery = false;
  bool showedWelcome = false;
};

struct QXJaspinBoardingEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  framework::foundation::QXLogSink logSink;
  std::shared_ptr<QXJaspinBoardingTokens> tokens;
  // The nodes of the three bound keys.
  std::shared_ptr<runtime_system::TRConnectivitySystem> connectivity;
  std::shared_ptr<runtime_system::TRVexaSystem> vexa;
  QXJaspinBoardingWindowMaker makeWindow;
  QXJaspinBoardingPanes panes;
  std::function<std::string(const std::string& key)> localized;
  // The session manager's state; none reads the manager given (0 without one).
  std::function<std::uint64_t()> vexaState;
  // The available geometry of the current virtual display's screen; none without one.
  std::function<std::optional<framework::foundation::CGRect>()> virtualDisplayVisibleFrame;
  // Brings the application forward, ignoring other applications.
  std::function<void()> activateApplication;
  // Whether this machine drives a display of that many pixels.
  std::function<bool(framework::foundation::CGSize pixels)> supportsResolution;
  // The Retina warning; true when its enable button was chosen.
  std::function<bool()> confirmRetinaWarning;
  // The tablet's screen size; none asks the session's display-product service.
  std::function<framework::foundation::CGSize()> clientScreenSize;
  // Reconfigures the virtual display; none asks the session manager.
  std::function<void(bool retina, vexa::QXVexaSessionManager::Reconfigured completion)> reconfigureForRetina;
};

class QXJaspinBoarding final : public QXBoardingFlowDelegate, public std::enable_shared_from_this<QXJaspinBoarding> {
 public:
  using Ptr = std::shared_ptr<QXJaspinBoarding>;
  using CGSize = framework::foundation::CGSize;

  static constexpr CGSize kFirstTimeSize{920, 550};
  static constexpr CGSize kConnectionSize{650, 400};
  static constexpr CGSize kVexaFirstTimeSize{500, 500};
  static constexpr double kVexaErrorDismissSeconds = 15;

  // The delegate is held weakly (it owns the coordinator).
  static Ptr initWithDelegate(std::weak_ptr<QXJaspinBoardingDelegate> delegate, bool firstConnectionFlow,
                              QXJaspinBoardingEnvironment environment);
  ~QXJaspinBoarding() override;
  QXJaspinBoarding(const QXJaspinBoarding&) = delete;
  QXJaspinBoarding& operator=(const QXJaspinBoarding&) = delete;

  void loadFirstTimeBoardingFlow();
  void showWindow();
  void closeWindow();
  void showWelcomeWindowWithConnectedClientDevice(const std::string& device, std::function<void(bool)> dontShowAgain);
  void closeWelcomeWindow();

  void setConnected(bool connected);
  void setVexaBoardingStage(QXVexaBoardingStage stage);
  void setShowManualWiFiButton(bool show);
  void setOfficeMode(bool officeMode);
  void setVexaTestModeEnabled(bool enabled);
  void setVexaBoardingError(std::optional<platform::foundation::QXError> error) { vexaBoardingError_ = std::move(error); }
  void setVexaSessionManager(std::shared_ptr<vexa::QXVexaSessionManager> manager) {
    vexaSessionManager_ = std::move(manager);
  }
  void vexaStateDidChange(std::uint64_t state);
  bool shouldDisplayVexaBoardingStage() const;
  void startVexaErrorAutoDismiss();
  void dismissVexaErrorFired();

  // QXBoardingFlowDelegate.
  void willShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow& flow,
                    std::function<void()> completion) override;
  void didShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow& flow) override;
  void flowDidEnd(QXBoardingFlow& flow) override;

  // The navigation actions of the connection panes.
  void discoveryConnectInfo();
  void discoveryManualWiFi();
  void discoveryManualWiFiBack();
  void discoveryConnectBack();
  void discoveryConnectMoreInfo();
  void getAppMoreInfoBack();
  void discoveryConnectManualWiFi();
  void discoveryConnectManualWiFiBack();

  // The display product's Retina operations.
  void vexaEnableRetina();
  bool isiPadEligibleForRetina();
  void vexaEnableRetinaForAppleSilicon();
  void vexaDisableRetina();
  void dismissSplashModal();

  std::shared_ptr<QXJaspinBoardingDelegate> delegate() const { return delegate_.lock(); }
  bool firstConnectionFlow() const { return firstConnectionFlow_; }
  bool needsVexaSetup() const { return needsVexaSetup_; }
  bool connected() const { return connected_; }
  bool showManualWiFiButton() const { return showManualWiFiButton_; }
  bool officeMode() const { return officeMode_; }
  bool vexaTestModeEnabled() const { return vexaTestModeEnabled_; }
  bool blockApplicationFromQuitting() const { return blockApplicationFromQuitting_; }
  QXVexaBoardingStage vexaBoardingStage() const { return vexaBoardingStage_; }
  const std::optional<platform::foundation::QXError>& vexaBoardingError() const { return vexaBoardingError_; }
  const std::shared_ptr<vexa::QXVexaSessionManager>& vexaSessionManager() const { return vexaSessionManager_; }
  QXJaspinBoardingWindow* splashWC() const { return splashWC_.get(); }
  QXJaspinBoardingWindow* welcomeWC() const { return welcomeWC_.get(); }
  const std::shared_ptr<tessaron_panes::QXQuoteViewController>& quoteVC() const { return quoteVC_; }
  const std::shared_ptr<tessaron_panes::QXSetupViewController>& setupVC() const { return setupVC_; }
  const std::shared_ptr<tessaron_panes::QXGetAppViewController>& getAppVC() const { return getAppVC_; }
  const std::shared_ptr<connect_panes::QXConnectViewController>& connectVC() const { return connectVC_; }
  const std::shared_ptr<tessaron_panes::QXDiscoveryViewController>& discoveryVC() const { return discoveryVC_; }
  const std::shared_ptr<connect_panes::QXManualWiFiViewController>& manualWiFiVC() const { return manualWiFiVC_; }
  const std::shared_ptr<QXBoardingViewController>& vexaVC() const { return vexaVC_; }
  const std::shared_ptr<QXBoardingFlow>& flow() const { return flow_; }
  bool errorDismissScheduled() const { return dismissVexaErrorTimer_.has_value(); }

  struct Passkey {};
  QXJaspinBoarding(Passkey, std::weak_ptr<QXJaspinBoardingDelegate> delegate, bool firstConnectionFlow,
                   QXJaspinBoardingEnvironment environment);

 private:
  class Bindings;

  void bind();
  void goToSetupVC();
  std::shared_ptr<tessaron_panes::QXGetAppViewController> goToGetAppVC();
  std::shared_ptr<connect_panes::QXManualWiFiViewController> goToManualWiFi();
  std::shared_ptr<connect_panes::QXConnectViewController> goToConnectFromDiscoveryWithAnimation(bool animated);
  void goToDiscovery();
  void updateDiscoveryVC();
  void goToNthConnectionFlowVC();
  void goToVexaBoardingStage();
  void goToVexaVC(const std::shared_ptr<QXBoardingViewController>& pane, bool closeButtonHidden);
  void tellDelegateDidReachDiscovery();
  void flowEnded();
  // Lets go of a closed window once the current event is over (its own button may be closing it).
  void retire(std::unique_ptr<QXJaspinBoardingWindow> window);
  void drennorShowWelcomeWindow(std::function<void(bool)> dontShowAgain);
  void showWelcomeViewController(const std::shared_ptr<QXBoardingViewController>& pane, bool darkCloseButton);
  void centreWindow(QXJaspinBoardingWindow& window) const;
  void updateWifiManualButtonHidden();
  std::uint64_t currentVexaState() const;
  // Runs `then` on the coordinator after the pane's build-out, while the coordinator lives.
  void buildOut(const std::shared_ptr<QXBoardingViewController>& pane, std::function<void(QXJaspinBoarding&)> then);
  // Runs `then` after the root fades out, while the coordinator lives.
  void fadeOut(std::function<void(QXJaspinBoarding&)> then);
  // A button receiver that calls `action` on the coordinator while it lives.
  QXBoardingTargetAction target(std::string selector, void (QXJaspinBoarding::*action)());

  std::weak_ptr<QXJaspinBoardingDelegate> delegate_;
  QXJaspinBoardingEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  bool firstConnectionFlow_;
  bool needsVexaSetup_ = false;
  bool connected_ = false;
  bool showManualWiFiButton_ = false;
  bool officeMode_ = false;
  bool vexaTestModeEnabled_ = false;
  bool blockApplicationFromQuitting_ = false;
  QXVexaBoardingStage vexaBoardingStage_ = QXVexaBoardingStage::WaitingForPlug;
  std::optional<platform::foundation::QXError> vexaBoardingError_;
  std::shared_ptr<vexa::QXVexaSessionManager> vexaSessionManager_;
  std::unique_ptr<QXJaspinBoardingWindow> splashWC_;
  std::unique_ptr<QXJaspinBoardingWindow> welcomeWC_;
  std::shared_ptr<tessaron_panes::QXQuoteViewController> quoteVC_;
  std::shared_ptr<tessaron_panes::QXSetupViewController> setupVC_;
  std::shared_ptr<tessaron_panes::QXGetAppViewController> getAppVC_;
  std::shared_ptr<connect_panes::QXConnectViewController> connectVC_;
  std::shared_ptr<tessaron_panes::QXDiscoveryViewController> discoveryVC_;
  std::shared_ptr<connect_panes::QXManualWiFiViewController> manualWiFiVC_;
  std::shared_ptr<QXBoardingViewController> vexaVC_;
  std::shared_ptr<QXBoardingFlow> flow_;
  std::optional<platform::dispatch::Cancellable> dismissVexaErrorTimer_;
  std::shared_ptr<Bindings> bindings_;
};

}  // namespace app::server_boarding
