// The application delegate of Tessaron Drennor: the launch (framework, logger, analytics, the
// fatal notices, the pairing approvals, the state views over the host's store, the factory reset
// and the onboarding decision), the boot that wires the host and starts it last, the host's
// delegate calls, sleep and wake, and the termination sequence. Everything outside it comes through
// QXAppDelegateEnvironment. Main thread, like every host delegate call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/app_shell_seams.h"
#include "app/Orivane/Orivane/delegate_external_socket.h"
#include "app/Orivane/Orivane/qx_alert.h"
#include "app/Orivane/Orivane/qx_pairing_approval_manager.h"
#include "framework/Foundation/qx_device.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/power/power_events.h"

namespace app::orivane {

class QXAppDelegateCallbacks;

inline constexpr const char* kQXAnalyticsAnonymousIdKey = "QXAnalyticsAnonymousId";
inline constexpr const char* kQXDidConnectFirstTimeDateKey = "QXDidConnectFirstTimeDate_v2";
inline constexpr const char* kQXDontShowWelcomeKey = "QXDontShowWelcome";
inline constexpr const char* kIPad3NoRetinaFixKey = "iPad3-no-retina-fix";
inline constexpr std::int64_t QXSessionIdentityMissmatchErrorCode = 3002;

// Settings of the build; an empty crash endpoint or write key switches that service off. Neither
// is ever logged.
struct QXBuildSettings {
  std::string crashReportEndpoint;
  std::string analyticsWriteKey;
  std::string supportAddress;
  // Where the Feedback window's mail goes (empty: its button is disabled).
  std::string feedbackAddress;
  std::string homePage;
  // The download pages of identities 1 to 4 (index 0 is identity 1).
  std::string downloadPages[4];
};

// A modal alert's texts; its answer is the chosen button's index.
struct AlertTexts {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

struct QXAppDelegateEnvironment {
  std::shared_ptr<platform::foundation::UserDefaults> defaults;
  QXBuildSettings settings;
  std::string releaseName;
  std::vector<std::string> arguments;

  std::function<void(const char* endpoint, std::size_t, std::size_t, const char* releaseName)> sorvikStartup;
  std::function<void()> sorvikShutdown;
  // Throws (a std::exception with the reason) when the logger cannot be set up.
  std::function<void()> setupLogger;
  std::function<void(const std::string& writeKey, const std::string& anonymousId)> analyticsInitialize;
  std::function<void(const char* event)> analyticsTrack;
  std::function<void()> analyticsShutdown;

  // The one host of the process; null when it cannot be made (asked again at the next call).
  std::function<std::shared_ptr<ShellHost>()> sharedHost;
  // Lets go of that host after its disconnect, so it ends before the engine shuts down.
  std::function<void()> releaseSharedHost;
  // Stops peer-to-peer discovery before the host disconnects at the end; empty: none runs.
  std::function<void()> stopPeerToPeer;
  // Sets up the state views over `handle` and starts their observation; null when none.
  std::function<void(sorvik_runtime_handle* handle)> setupStateViews;

  std::function<bool()> optionKeyHeld;
  std::function<void(std::function<void(bool)>)> guessCanAccessScreen;
  std::function<bool()> canPostEvents;
  std::function<std::int64_t(const AlertTexts&)> runModalAlert;
  std::function<void(const std::string& url)> openUrl;
  std::function<void()> revealLogs;
  // Closes and forgets the manual connection's QR window, when one is shown.
  std::function<void()> closeQRCodeWindow;
  std::function<void(float seconds)> relaunch;
  std::function<void()> activate;
  std::function<bool()> bundleIsInPlace;
  // Ends the event loop once the termination sequence has run.
  std::function<void()> quitEventLoop;
  // Runs the event loop for the time given, then returns.
  std::function<void(std::chrono::milliseconds)> runEventLoopFor;
  // Writes the state store of `handle` (null: none) to its file now; empty: nothing is written.
  std::function<void(sorvik_runtime_handle* handle)> saveState;
  // How long the quit waits for the server to stop: one still starting (waiting on a slow DNS-SD
  // daemon) is left behind, and the process then ends without waiting for it.
  std::chrono::milliseconds serverStopWait{500};
  // The alert for a start that failed, given the engine's reason, when a file it needs cannot be
  // opened; none otherwise (then the usual fatal alerts follow). Empty: none.
  std::function<std::optional<AlertTexts>(const std::string& reason)> fileFailureAlert;
  // Tells the user once, without waiting, that damaged user defaults were kept aside. Empty: none.
  std::function<void()> noticeDamagedDefaults;

  std::function<std::shared_ptr<Onboarding>(bool firstConnectionFlow, std::function<void()> reachedDiscovery)>
      makeOnboarding;
  std::shared_ptr<StatusItem> status;
  std::shared_ptr<BootStages> boot;
  std::shared_ptr<platform::power::PowerEvents> power;
  // The selection, screen-manager, encoder and state callbacks, made at boot once the encoder
  // exists; given the delegate's interface update and its onboarding (none before it is made).
  // Empty: none.
  std::function<std::shared_ptr<QXAppDelegateCallbacks>(std::function<void()> updateDisplayedUI,
                                                        std::function<std::shared_ptr<DelegateVexaBoarding>()> boarding)>
      makeCallbacks;
  // The optional menus of the last launch steps, posted so that a boot already asked for runs first.
  std::function<void()> installOptionalMenus;
  // The boot's pieces (event service, rendering, encoder) for the menus built before it.
  std::function<void()> handOverBootServicesToMenus;
};

// The external-socket answers come with the delegate, so the host finds them on it.
class QXAppDelegate : public framework::networking::connectivity::QXHostDelegate,
                      public QXAppDelegateExternalSocket,
                      public std::enable_shared_from_this<QXAppDelegate> {
 public:
  using RemoteHost = framework::networking::connectivity::QXRemoteHost;

  static std::shared_ptr<QXAppDelegate> create(QXAppDelegateEnvironment environment);
  ~QXAppDelegate() override;

  static std::string crashReportReleaseName(const std::optional<std::string>& shortVersion,
                                            const std::optional<std::string>& build);

  void applicationDidFinishLaunching();
  void boot();
  void boardingDidReachDiscovery() { boot(); }

  // What the host, the power events and the application hand in, without the host itself.
  void willConnectToRemoteHost(const RemoteHost& remote);
  void didFailToValidateRemoteHost(const RemoteHost& remote, const platform::foundation::QXError& error);
  void showPairingApproval(const std::string& peerName, std::uint64_t source, std::any userInfo,
                           QXPairingApprovalManager::Completion completion) override;
  void remoteHostCancelledPairing(const RemoteHost& remote);
  void didConnect();
  void didDisconnect();
  sorvik_runtime_handle* globalStateSyncCurrentState() const { return currentState_; }
  void systemWillSleep();
  void systemDidWake();

  // The one way out: refused while the onboarding blocks quitting; otherwise the termination
  // sequence runs and the event loop ends. Whether it went ahead.
  bool terminate();
  bool applicationShouldTerminate() const;
  void applicationWillTerminate();

  // QXHostDelegate.
  void hostWillConnectToRemoteHost(framework::networking::connectivity::QXHost&, const RemoteHost& remote) override;
  void hostDidFailToValidateRemoteHost(framework::networking::connectivity::QXHost&, const RemoteHost& remote,
                                       const platform::foundation::QXError& error) override;
  bool hostPairToRemoteHost(framework::networking::connectivity::QXHost&, const RemoteHost& remote,
                            PairingCompletion completion) override;
  void hostRemoteHostCancelledPairing(framework::networking::connectivity::QXHost&, const RemoteHost& remote) override;
  void hostRemoteHostDeniedPairing(framework::networking::connectivity::QXHost&, const RemoteHost&,
                                   const void*) override;
  void hostDidConnect(framework::networking::connectivity::QXHost&) override { didConnect(); }
  void hostDidDisconnect(framework::networking::connectivity::QXHost&) override { didDisconnect(); }
  std::optional<std::int64_t> smoothedMeteredThroughput() override;
  void hostDidRecvInputEvent(framework::networking::connectivity::QXHost&, const std::uint8_t* record) override;

  // Whether the quit left the server stopping: the process must then end without waiting for it
  // (its thread still runs in the engine).
  bool serverLeftStopping() const { return serverLeftStopping_; }

  // For the tests.
  bool didBoot() const { return didBoot_; }
  bool displayUI() const { return displayUI_; }
  const std::shared_ptr<QXAlert>& incompatibilityAlert() const { return incompatibilityAlert_; }
  const std::shared_ptr<QXPairingApprovalManager>& pairingApprovalMgr() const { return pairingApprovalMgr_; }
  const std::optional<framework::foundation::QXDevice>& clientDevice() const { return clientDevice_; }
  const std::string& clientBundleID() const { return clientBundleID_; }

 private:
  explicit QXAppDelegate(QXAppDelegateEnvironment environment) : env_(std::move(environment)) {}

  void setupLoggerOrAlert();
  void observeFatalNotices();
  void fatalAlert(const char* logFormat, const char* message, const std::string& reason);
  // Before the server ran: one alert for a file that cannot be opened, then the end. Whether it
  // took the failure (also when its alert was already shown).
  bool fileFailureAlert(const std::string& reason);
  void cannotStartAlert();
  void cantDowngradeAlert();
  void checkForFactoryResetCondition();
  void onboardingDecision(bool screenAccess);
  void finalDidLaunch();
  void restoreSelection();
  void updateDisplayedUI();
  void showWelcomeIfNeeded();
  void startFollowingSleep();
  // Disconnects the server on a thread of its own and waits at most env_.serverStopWait for it.
  void stopServerWithinLimit();

  QXAppDelegateEnvironment env_;
  bool didBoot_ = false;
  bool displayUI_ = false;
  bool terminated_ = false;
  bool serverLeftStopping_ = false;
  bool fileFailureShown_ = false;
  bool finalDidLaunchDone_ = false;
  std::shared_ptr<Onboarding> boarding_;
  std::shared_ptr<ShellHost> server_;
  std::shared_ptr<QXAppDelegateCallbacks> callbacks_;
  std::shared_ptr<QXAlert> incompatibilityAlert_;
  std::shared_ptr<QXPairingApprovalManager> pairingApprovalMgr_;
  std::optional<framework::foundation::QXDevice> clientDevice_;
  std::string clientBundleID_;
  std::string clientName_;
  sorvik_runtime_handle* currentState_ = nullptr;
  std::vector<platform::foundation::NotificationRegistration> observers_;
};

}  // namespace app::orivane
