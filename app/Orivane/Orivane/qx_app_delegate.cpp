/*
 * Carries the application from launch to exit. Launch sets up the logger, the fatal-notice
 * observers and the state views, then decides between onboarding and an immediate boot; boot wires
 * the services to the host and starts it last. Host callbacks then drive pairing, alerts, status
 * text and the displayed UI. Quitting goes through terminate, which sets terminated_ so that
 * queued steps stop, runs the shutdown sequence and ends the event loop. Work that arrives later
 * or from elsewhere is posted to the main queue with a weak reference, so it does nothing once the
 * delegate is gone.
 */
#include "app/Orivane/Orivane/qx_app_delegate.h"

#include <fmt/format.h>
#include <malloc.h>

#include <any>
#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "app/Orivane/Orivane/delegate_callbacks.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "sorvik_utils/uuid.h"

// A macro rather than a function, so that the file and line logged are those of the call.
#define SHELL_LOG(level, ...) \
  ::framework::foundation::QXLog(__FILE_NAME__, __LINE__, ::framework::foundation::QXLogLevel::level, __VA_ARGS__)

namespace app::orivane {
namespace {

using namespace std::chrono_literals;
using platform::foundation::PlistDate;

void expectMainThread(const char* method) {
  if (!platform::dispatch::main_queue()->isMainThread()) framework::foundation::QXAssertionFailure("[NSThread isMainThread]", method, __FILE_NAME__, __LINE__, "expected on mainThread");
}

// Identities count from 1, so this one selects downloadPages[3] in didFailToValidateRemoteHost.
constexpr std::uint64_t kDisplayProductIdentity = 4;

// Runs `task` on the main thread and waits for it, so that the sleep delay is let go only after
// it; bounded, so that a main thread busy stopping the watcher is never waited for without end.
void runOnMainAndWait(const std::function<void()>& task) {
  auto queue = platform::dispatch::main_queue();
  // On the main thread the task runs directly; posting it and then waiting would block the very
  // queue that has to run it.
  if (queue->isMainThread()) {
    task();
    return;
  }
  // Shared with the posted task, because after a timeout this function has returned while the task
  // may still run and set the promise.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  queue->post([task, done] {
    task();
    done->set_value();
  });
  // The result is ignored on purpose of the bound: after four seconds the caller goes on, and the
  // task stays queued.
  finished.wait_for(4s);
}

// The bundle's name, as the settings alert names the application.
std::string appName() {
  // Falls back to the fixed name when there is no bundle, no such key, a value that isn't a
  // string, or an empty string.
  const auto* bundle = platform::foundation::Bundle::mainBundle();
  auto name = bundle ? bundle->objectForInfoDictionaryKey("CFBundleName") : std::nullopt;
  const std::string* text = name ? name->get<std::string>() : nullptr;
  return text != nullptr && !text->empty() ? *text : "[ Tessaron ]";
}

}  // namespace

std::shared_ptr<QXAppDelegate> QXAppDelegate::create(QXAppDelegateEnvironment environment) {
  return std::shared_ptr<QXAppDelegate>(new QXAppDelegate(std::move(environment)));
}

QXAppDelegate::~QXAppDelegate() {
  if (env_.power) env_.power->stop();
}

// Joins both parts with a dot and writes "(null)" for an absent one: "2.1" and "345" give
// "2.1.345", while "2.1" without a build gives "2.1.(null)".
std::string QXAppDelegate::crashReportReleaseName(const std::optional<std::string>& shortVersion,
                                                  const std::optional<std::string>& build) {
  return fmt::format("{}.{}", shortVersion.value_or("(null)"), build.value_or("(null)"));
}

void QXAppDelegate::applicationDidFinishLaunching() {
  // No crash reporter, updater or move check here: the endpoint only reaches the framework.
  env_.sorvikStartup(env_.settings.crashReportEndpoint.c_str(), 0, 0, env_.releaseName.c_str());
  // A logger failure ends in terminate. No boarding exists yet at this point, so the quit can't be
  // refused and terminated_ is set on return.
  setupLoggerOrAlert();
  if (terminated_) return;

  // Made on the first start and stored, so later starts reuse the same id, whether or not
  // analytics are switched on.
  auto anonymousId = env_.defaults->stringForKey(kQXAnalyticsAnonymousIdKey);
  if (!anonymousId) {
    anonymousId = sorvik_utils::uuid::Uuid::new_v4().to_string();
    env_.defaults->setObject(*anonymousId, kQXAnalyticsAnonymousIdKey);
  }
  // Analytics stay off without a write key.
  if (!env_.settings.analyticsWriteKey.empty()) {
    env_.analyticsInitialize(env_.settings.analyticsWriteKey, *anonymousId);
    env_.analyticsTrack("AppStartup");
  }

  // Registered before the shared host is asked for, so that notices posted while it is being made
  // are caught.
  observeFatalNotices();
  pairingApprovalMgr_ = std::make_shared<QXPairingApprovalManager>();

  auto host = env_.sharedHost();
  // Without a host the state is null, and the state views are set up with that null.
  currentState_ = host ? host->globalState() : nullptr;
  env_.setupStateViews(currentState_);

  checkForFactoryResetCondition();
  if (terminated_) return;

  std::weak_ptr<QXAppDelegate> weak = weak_from_this();
  // The answer is posted to the main queue whichever thread it comes on, so onboardingDecision
  // also runs only after this launch step has returned.
  env_.guessCanAccessScreen([weak](bool screenAccess) {
    platform::dispatch::main_queue()->post([weak, screenAccess] {
      if (auto self = weak.lock()) self->onboardingDecision(screenAccess);
    });
  });
}

void QXAppDelegate::setupLoggerOrAlert() {
  try {
    env_.setupLogger();
  } catch (const std::exception& exception) {
    env_.runModalAlert({"Fatal error starting logger",
                        fmt::format("Perhaps ~/Library/Logs has bad permissions? Exception: {}", exception.what()),
                        {"Quit"}});
    terminate();
  }
}

void QXAppDelegate::observeFatalNotices() {
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<QXAppDelegate> weak = weak_from_this();
  // Wraps a handler for notices that may be posted on another thread. The reason is copied out as
  // text at once, and only that string travels to the main queue. A notice without a core result,
  // with a null one or without a message yields an empty reason.
  auto onMain = [weak](std::function<void(QXAppDelegate&, const std::string&)> handler) {
    return [weak, handler](const platform::foundation::Notification& note) {
      std::string reason;
      if (const auto* result = std::any_cast<std::shared_ptr<framework::runtime::QXSorvikCoreResult>>(&note.object)) {
        if (*result) reason = (*result)->message().value_or("");
      }
      platform::dispatch::main_queue()->post([weak, handler, reason] {
        if (auto self = weak.lock()) handler(*self, reason);
      });
    };
  };
  observers_.push_back(center.addObserverForName(
      std::string(framework::runtime::QXSorvikCorePanicNotificationName),
      onMain([](QXAppDelegate& self, const std::string& reason) {
        // A failure that can be traced to a file gets its specific alert; the general panic alert
        // is for the rest.
        if (self.fileFailureAlert(reason)) return;
        self.fatalAlert("Panic detected: '{}', alerting user & preparing for exit", "Fatal error in sorvik", reason);
      })));
  observers_.push_back(center.addObserverForName(
      std::string(framework::runtime::QXSorvikStartupErrorNotificationName),
      onMain([](QXAppDelegate& self, const std::string& reason) {
        self.fatalAlert("Startup error detected: '{}', alerting user & preparing for exit",
                        "Fatal startup error in sorvik", reason);
      })));
  observers_.push_back(center.addObserverForName(
      std::string(framework::networking::connectivity::QXSorvikStateSyncCantDowngradeNotificationName),
      onMain([](QXAppDelegate& self, const std::string&) { self.cantDowngradeAlert(); })));
}

// The log format is resolved at run time and receives one argument, the reason, so a caller's
// format may refer to no more than that. The logs are revealed after the alert has been answered
// and before the quit begins.
void QXAppDelegate::fatalAlert(const char* logFormat, const char* message, const std::string& reason) {
  SHELL_LOG(Info, fmt::runtime(logFormat), reason);
  env_.runModalAlert(
      {message, "Contact " + env_.settings.supportAddress + " with your logs. Reason: " + reason, {"Reveal Logs & Quit"}});
  env_.revealLogs();
  terminate();
}

// Returns true when the failure has been dealt with here, so the caller shows nothing more. Once
// boot has stored server_ the answer is false, and a panic takes the general route. A repeated
// failure after the first file alert also returns true, which keeps a second alert from stacking
// on it.
bool QXAppDelegate::fileFailureAlert(const std::string& reason) {
  if (server_) return false;
  if (fileFailureShown_) return true;
  const auto texts = env_.fileFailureAlert ? env_.fileFailureAlert(reason) : std::nullopt;
  if (!texts) return false;
  // Set before the alert opens, so that a notice or a launch step handled while it is up already
  // sees it.
  fileFailureShown_ = true;
  SHELL_LOG(Error, "Cannot start: {}", texts->informative);
  env_.runModalAlert(*texts);
  terminate();
  return true;
}

void QXAppDelegate::cannotStartAlert() {
  // A file at fault has its own alert, which ends the program.
  if (fileFailureShown_ || terminated_) return;
  env_.runModalAlert({"Cannot start Tessaron server", "Perhaps another server is running?", {"Quit"}});
  terminate();
}

void QXAppDelegate::cantDowngradeAlert() {
  const std::string text = fmt::format(
      "Your settings belong to an incompatible version of {}. \nThis can happen if you tried a beta build recently or "
      "if you're trying to run an older version of the app.",
      appName());
  // Index 0 is the reset button; any other answer, closing the alert included, counts as quitting.
  const auto choice = env_.runModalAlert({"Incompatible settings", text, {"Reset to factory settings", "Quit"}});
  if (choice != 0) {
    terminate();
    return;
  }
  SHELL_LOG(Info, "Resetting to factory...");
  // A successful rebuild relaunches and returns; only a failed one reaches the second alert and
  // the quit.
  if (framework::networking::connectivity::QXHost::rebuildStateSync()) {
    env_.relaunch(2.0f);
    return;
  }
  SHELL_LOG(Error, "Terminating with unexpected rebuild failure");
  env_.runModalAlert({"Reset to factory error",
                      "Contact " + env_.settings.supportAddress + " with your logs. Reason: StateSync rebuild failed",
                      {"Reveal Logs & Quit"}});
  env_.revealLogs();
  terminate();
}

// Does nothing unless the option key is held during launch, and still asks before erasing. It runs
// ahead of the onboarding decision, which reads one of the defaults this erases.
void QXAppDelegate::checkForFactoryResetCondition() {
  if (!env_.optionKeyHeld()) return;
  env_.activate();
  const auto choice = env_.runModalAlert({QXLocalizedString("factoryResetAlert/title", ""),
                                          QXLocalizedString("factoryResetAlert/message", ""),
                                          {QXLocalizedString("factoryResetAlert/reset", ""),
                                           QXLocalizedString("factoryResetAlert/cancel", "")}});
  if (choice != 0) return;
  SHELL_LOG(Info, "Performing factory reset!");
  // The defaults are emptied and synchronized before the host's state is reset and the relaunch is
  // requested, so the next start finds neither.
  for (const auto& [key, value] : env_.defaults->dictionaryRepresentation()) env_.defaults->removeObjectForKey(key);
  env_.defaults->synchronize();
  if (auto host = env_.sharedHost()) host->fullStateSyncReset();
  env_.relaunch(2.0f);
}

// Chooses how the launch ends. No stored first-connection date means the first-connection flow.
// With a date, the flow returns if posting events or screen access is not allowed: date present,
// events allowed, screen access denied gives !true || !false, which is true.
void QXAppDelegate::onboardingDecision(bool screenAccess) {
  // A start that failed on a file shows its alert alone, and ends; a relaunch or quit already under
  // way (the factory reset) shows and starts nothing more.
  if (fileFailureShown_ || terminated_) return;
  bool firstConnectionFlow = true;
  if (env_.defaults->objectForKey(kQXDidConnectFirstTimeDateKey)) {
    firstConnectionFlow = !env_.canPostEvents() || !screenAccess;
  }
  std::weak_ptr<QXAppDelegate> weak = weak_from_this();
  boarding_ = env_.makeOnboarding(firstConnectionFlow, [weak] {
    if (auto self = weak.lock()) self->boardingDidReachDiscovery();
  });
  if (firstConnectionFlow || boarding_->needsVexaSetup()) {
    // This path shows the set-up window at once and does not call boot itself.
    displayUI_ = true;
    boarding_->showWindow();
  } else {
    // Until this step or a connection sets displayUI_, updateDisplayedUI returns early, so the UI
    // stays hidden for the first half second while boot goes ahead.
    platform::dispatch::main_queue()->postAfter(500ms, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->displayUI_ = true;
      self->updateDisplayedUI();
    });
    boot();
  }
  finalDidLaunch();
}

void QXAppDelegate::finalDidLaunch() {
  // Makes the whole step run once, so the observer below isn't registered twice.
  if (std::exchange(finalDidLaunchDone_, true)) return;
  // These posts capture copies of the environment's functions and run after the current main-queue
  // task has returned, so they don't depend on the delegate's lifetime.
  platform::dispatch::main_queue()->post([activate = env_.activate] { activate(); });
  if (env_.installOptionalMenus) platform::dispatch::main_queue()->post(env_.installOptionalMenus);
  if (env_.noticeDamagedDefaults) platform::dispatch::main_queue()->post(env_.noticeDamagedDefaults);
  // The localisation state-zero reset forgets that a tablet ever connected.
  observers_.push_back(platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
      std::string(app::libs::l10n::QXL10nDevelopmentStateZeroResetNotification),
      [defaults = env_.defaults](const platform::foundation::Notification&) {
        // Without the date, the next onboardingDecision takes the first-connection flow again.
        defaults->removeObjectForKey(kQXDidConnectFirstTimeDateKey);
      }));
  if (!env_.bundleIsInPlace()) {
    env_.runModalAlert({QXLocalizedString("serverAppMovedAlert/title", ""), QXLocalizedString("serverAppMovedAlert/message", ""),
                        {QXLocalizedString("serverAppMovedAlert/button", "")}});
    terminate();
  }
}

// Brings the services up in a fixed order, on the main thread and at most once. The flag is set
// before the host is fetched, so a boot that found no host is not tried again by a later call.
void QXAppDelegate::boot() {
  expectMainThread(__func__);
  if (terminated_ || std::exchange(didBoot_, true)) return;
  auto host = env_.sharedHost();
  if (!host) {
    SHELL_LOG(Error, "_server is nil");
    // The panic of this failure is queued already and may name a file at fault: it goes first.
    std::weak_ptr<QXAppDelegate> weak = weak_from_this();
    platform::dispatch::main_queue()->post([weak] {
      if (auto self = weak.lock()) self->cannotStartAlert();
    });
    return;
  }
  server_ = host;
  // Set before anything is started, so the host's first callbacks already have a receiver; the
  // reference is weak, so the host doesn't keep the delegate alive.
  server_->setDelegate(weak_from_this());
  SHELL_LOG(Info, "Server: __bootFoundationServices (skipping `UnusedOldState` and `QXChannelStateSync`");
  env_.boot->createFoundationServices(*server_);
  restoreSelection();
  env_.boot->startEventRendering();
  env_.boot->createVideoEncoderService(*server_);
  if (env_.makeCallbacks) {
    std::weak_ptr<QXAppDelegate> weak = weak_from_this();
    // Both functions capture the delegate weakly, because it owns callbacks_ and a strong
    // reference would form a cycle that never frees either.
    callbacks_ = env_.makeCallbacks(
        [weak] {
          if (auto self = weak.lock()) self->updateDisplayedUI();
        },
        [weak]() -> std::shared_ptr<DelegateVexaBoarding> {
          const auto self = weak.lock();
          return self ? self->boarding_ : nullptr;
        });
  }
  bool fullscreen = false;
  for (const auto& argument : env_.arguments) fullscreen = fullscreen || argument == "-fullscreen";
  env_.boot->initializeScreenManager(fullscreen);
  startFollowingSleep();
  if (env_.handOverBootServicesToMenus) env_.handOverBootServicesToMenus();
  // Started last, so that a connecting tablet finds the foundation services, encoder, callbacks
  // and screen manager already in place.
  server_->start();
  if (env_.status) env_.status->setStatus("Waiting for a tablet");
}

// Puts back the stored screen and frame when they are still usable. An absent or no longer valid
// screen identifier ends it quietly, and the current selection is left as it is.
void QXAppDelegate::restoreSelection() {
  const StoredSelection stored = env_.boot->storedSelection();
  __QXComponentLog("UI", __func__, "screenIdentifier: %@", stored.screenIdentifier.value_or("(null)").c_str());
  const auto& frame = stored.frame;
  // Doubled braces print as single ones, so origin 10, 20 and size 1024, 768 come out as "{{10,
  // 20}, {1024, 768}}".
  const std::string frameText =
      fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
  __QXComponentLog("UI", __func__, "selectedFrame: %@", frameText.c_str());
  if (!stored.screenIdentifier || !env_.boot->screenIsValid(*stored.screenIdentifier)) return;
  // Each side must exceed 16: a 16 by 900 frame is refused, 17 by 900 passes. The selection is
  // applied by the last operand, so it is reached only when the stored frame and client size have
  // both passed.
  if (frame.size.width > 16 && frame.size.height > 16 && stored.clientSize.width > 16 && stored.clientSize.height > 16 &&
      env_.boot->setScreenSelection(stored)) {
    SHELL_LOG(Info, "prefSelection: {} {}", *stored.screenIdentifier, frameText);
  }
}

// Brings the screen manager in line with what the callbacks ask for. It can be called repeatedly,
// since activation is requested only on a change, and without callbacks the wanted state is
// inactive.
void QXAppDelegate::updateDisplayedUI() {
  expectMainThread(__func__);
  // Nothing is shown again while shutting down (the delayed display step may fall in its wait).
  if (!displayUI_ || terminated_) return;
  const bool should = callbacks_ && callbacks_->screenManagerShouldActivate();
  const bool active = env_.boot->screenManagerIsActive();
  if (should != active) env_.boot->activateScreenManager(should);
  if (boarding_) boarding_->showWindow();
}

// Each watcher callback returns only after the main thread has run the server's sleep or wake, or
// the four-second limit has passed. The delegate is looked up inside the main-thread task, not on
// the watcher's thread.
void QXAppDelegate::startFollowingSleep() {
  if (!env_.power) return;
  std::weak_ptr<QXAppDelegate> weak = weak_from_this();
  env_.power->start({[weak] {
                       runOnMainAndWait([weak] {
                         if (auto self = weak.lock()) self->systemWillSleep();
                       });
                     },
                     [weak] {
                       runOnMainAndWait([weak] {
                         if (auto self = weak.lock()) self->systemDidWake();
                       });
                     }});
}

void QXAppDelegate::systemWillSleep() {
  SHELL_LOG(Info, "System will sleep, disabling connectivity: {}", "PrepareForSleep(true)");
  // Before boot, after a failed one and after shutdown there is no server, and the event is only
  // logged.
  if (server_) server_->sleep();
}

void QXAppDelegate::systemDidWake() {
  SHELL_LOG(Info, "System did wake, enabling connectivity: {}", "PrepareForSleep(false)");
  if (server_) server_->wake();
}

// Remembers the tablet's name for the status text and the welcome window. If the peer sends no
// platform string, the retina setting is left untouched.
void QXAppDelegate::willConnectToRemoteHost(const RemoteHost& remote) {
  clientName_ = remote.name;
  const auto bundle = remote.infoDictionary.find("CFBundleIdentifier");
  const std::string* bundleText = bundle != remote.infoDictionary.end() ? bundle->second.get<std::string>() : nullptr;
  clientBundleID_ = bundleText ? *bundleText : "";
  const auto platformString = remote.infoDictionary.find(std::string(framework::foundation::QXDevicePlatformStringKey));
  const std::string* platformText =
      platformString != remote.infoDictionary.end() ? platformString->second.get<std::string>() : nullptr;
  if (platformText == nullptr) return;
  clientDevice_.emplace(*platformText);
  SHELL_LOG(Info, "_clientDevice: {}", *platformText);
  // The key's presence records that retina was switched off here. A first iPad3 turns it off and
  // stores the key; another iPad3 changes nothing; the next different device turns it back on and
  // removes the key; after that other devices leave the setting alone.
  const bool fixed = env_.defaults->objectForKey(kIPad3NoRetinaFixKey).has_value();
  if (clientDevice_->platform() == framework::foundation::QXDevice_iPad3) {
    if (!fixed) {
      SHELL_LOG(Info, "Disable retina on iPad3");
      env_.boot->setUseRetinaResolution(false);
      env_.defaults->setBool(true, kIPad3NoRetinaFixKey);
    }
  } else if (fixed) {
    env_.boot->setUseRetinaResolution(true);
    env_.defaults->removeObjectForKey(kIPad3NoRetinaFixKey);
  }
}

void QXAppDelegate::didFailToValidateRemoteHost(const RemoteHost& remote, const platform::foundation::QXError& error) {
  expectMainThread(__func__);
  SHELL_LOG(Error, "{}", fmt::format("Error Domain={} Code={} \"{}\"", error.domain, error.code, error.description));
  // One such alert at a time: further failures are logged, and shown again only after the closed
  // hook has cleared this field.
  if (incompatibilityAlert_) return;
  auto alert = QXAlert::create();
  incompatibilityAlert_ = alert;
  const auto bundle = remote.infoDictionary.find("CFBundleIdentifier");
  const std::string* bundleText = bundle != remote.infoDictionary.end() ? bundle->second.get<std::string>() : nullptr;
  const bool secondMac = bundleText != nullptr && bundleText->find(".VexaSecondary") != std::string::npos;
  // The error code picks the alert. An identity mismatch offers a download with Cancel; other
  // failures get a plain message with a single button.
  const bool incompatibleApplication = error.code == QXSessionIdentityMissmatchErrorCode;
  std::string downloadPage;
  if (!incompatibleApplication) {
    alert->messageText =
        QXLocalizedString(secondMac ? "serverIncompatibleAlert/title-vexa-m2m" : "serverIncompatibleAlert/title", "");
    alert->informativeText =
        QXLocalizedString(secondMac ? "serverIncompatibleAlert/message-vexa-m2m" : "serverIncompatibleAlert/message", "");
    alert->addButtonWithTitle(QXLocalizedString("serverIncompatibleAlert/ok", ""));
  } else {
    const std::string ourName(framework::foundation::QXIdentityAppName());
    const std::uint64_t identity = framework::foundation::QXIdentityForBundleIdentifier(
        bundleText ? std::optional<std::string_view>(*bundleText) : std::nullopt);
    // Identities 1 to 4 map to entries 0 to 3, so 2 takes downloadPages[1]; 0 or 5 would fall
    // outside the table and takes the home page.
    downloadPage = identity >= 1 && identity <= 4 ? env_.settings.downloadPages[identity - 1] : env_.settings.homePage;
    std::string clientName, clientApplication, deviceWord;
    if (secondMac) {
      // For a secondary computer the looked-up identity is set aside, and both the name and the
      // page are those of the display product.
      clientName = framework::foundation::QXIdentityAppNameWithIdentity(kDisplayProductIdentity);
      downloadPage = env_.settings.downloadPages[kDisplayProductIdentity - 1];
      clientApplication = "Vexa Secondary";
      deviceWord = "other computer";
    } else {
      clientName = clientApplication = framework::foundation::QXIdentityAppNameWithIdentity(identity);
      deviceWord = "iPad";
    }
    // The peer's name is added only when there is one: "iPad (Studio)", otherwise just "iPad".
    const std::string device = remote.name.empty() ? deviceWord : fmt::format("{} ({})", deviceWord, remote.name);
    alert->messageText = QXLocalizedFormat("serverIncompatibleApplication/title", clientName);
    alert->informativeText = QXLocalizedFormat("serverIncompatibleApplication/message", ourName, device, clientApplication);
    alert->addButtonWithTitle(QXLocalizedFormat("serverIncompatibleApplication/download", clientName));
    alert->addButtonWithTitle(QXLocalizedString("Cancel", ""));
  }
  std::weak_ptr<QXAppDelegate> weak = weak_from_this();
  std::weak_ptr<QXAlert> weakAlert = alert;
  // Cleared on every close, the alert's own 60 s close included, so a later failure is shown again.
  alert->setClosedHook([weak, weakAlert] {
    auto self = weak.lock();
    if (self && self->incompatibilityAlert_ == weakAlert.lock()) self->incompatibilityAlert_.reset();
  });
  alert->runOverOrivaneWithCompletionBlock([weak, incompatibleApplication, downloadPage](std::int64_t index) {
    auto self = weak.lock();
    // Only the download button goes further. Cancel is index 1 and closing gives kClosedResponse,
    // so both leave the application running, as does the plain alert's button.
    if (!self || index != 0 || !incompatibleApplication) return;
    if (!downloadPage.empty()) self->env_.openUrl(downloadPage);
    // Through the termination sequence, so the store's last write is not lost.
    platform::dispatch::main_queue()->postAfter(1s, [weak] {
      if (auto again = weak.lock()) again->terminate();
    });
  });
}

void QXAppDelegate::showPairingApproval(const std::string& peerName, std::uint64_t source, std::any userInfo,
                                        QXPairingApprovalManager::Completion completion) {
  // The manager is created in applicationDidFinishLaunching, so a pairing request before that
  // breaks this method's precondition.
  if (!pairingApprovalMgr_) {
    framework::foundation::QXAssertionFailure("_pairingApprovalMgr != nil", __func__, __FILE_NAME__, __LINE__, "");
    return;
  }
  pairingApprovalMgr_->showWithSource(source, peerName, std::move(userInfo), std::move(completion));
}

void QXAppDelegate::remoteHostCancelledPairing(const RemoteHost& remote) {
  if (!pairingApprovalMgr_) {
    framework::foundation::QXAssertionFailure("_pairingApprovalMgr != nil", __func__, __FILE_NAME__, __LINE__, "");
    return;
  }
  pairingApprovalMgr_->onCancelledByRemoteHost(remote);
}

void QXAppDelegate::didConnect() {
  SHELL_LOG(Info, "Server: hostDidConnect");
  if (boarding_) boarding_->setConnected(true);
  // Written on the first connection only; later launches look at the key's presence to skip the
  // first-connection flow.
  if (!env_.defaults->objectForKey(kQXDidConnectFirstTimeDateKey)) {
    env_.defaults->setObject(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
                             kQXDidConnectFirstTimeDateKey);
  }
  if (!framework::foundation::VexaDisplay()) {
    SHELL_LOG(Info, "Server: __tessaron_hostDidConnect");
    showWelcomeIfNeeded();
    if (env_.closeQRCodeWindow) env_.closeQRCodeWindow();
  }
  if (env_.status) env_.status->setStatus("Connected to " + (clientName_.empty() ? std::string("a tablet") : clientName_));
  // Set here as well, since a connection may come before the delayed step of onboardingDecision,
  // or on the path that has no such step.
  displayUI_ = true;
  updateDisplayedUI();
  SHELL_LOG(Info, "Server: Hiding UI");
}

void QXAppDelegate::showWelcomeIfNeeded() {
  if (framework::foundation::VexaDisplay() || env_.defaults->boolForKey(kQXDontShowWelcomeKey) || !boarding_) return;
  auto defaults = env_.defaults;
  // The answer is written through the captured defaults, so it needs no live delegate when the
  // window reports it.
  boarding_->showWelcomeWindow(clientName_, [defaults](bool dontShow) { defaults->setBool(dontShow, kQXDontShowWelcomeKey); });
}

// Returns the boarding, the status text and the screen manager to the waiting state; displayUI_
// stays set, so the display keeps following the callbacks.
void QXAppDelegate::didDisconnect() {
  expectMainThread(__func__);
  if (boarding_) {
    boarding_->setConnected(false);
    boarding_->closeWelcomeWindow();
  }
  if (env_.status) env_.status->setStatus("Waiting for a tablet");
  updateDisplayedUI();
  // The session's encoder and buffers were freed on its own threads' heaps, which the allocator
  // keeps otherwise: once they have ended, give the free pages back.
  platform::dispatch::main_queue()->postAfter(2s, [] { ::malloc_trim(0); });
}

// Without a boarding object nothing blocks quitting; with one, it has the say.
bool QXAppDelegate::applicationShouldTerminate() const { return !(boarding_ && boarding_->blockApplicationFromQuitting()); }

// Returns false only when the set-up refuses the quit, in which case nothing has changed and a
// later call may succeed. A repeated call during shutdown returns true without running the
// sequence again.
bool QXAppDelegate::terminate() {
  if (terminated_) return true;
  if (!applicationShouldTerminate()) {
    SHELL_LOG(Info, "Quit refused while the set-up blocks quitting");
    return false;
  }
  // Set before the shutdown steps, because tasks that run in their event-loop wait check it and
  // must not show or start anything.
  terminated_ = true;
  applicationWillTerminate();
  env_.quitEventLoop();
  return true;
}

// Shuts down in dependency order: the settings are saved, windows and the screen manager close,
// sleep watching ends, the server stops, and then the encoder. The core is shut down after all of
// them, and the event loop is ended by terminate once this returns.
void QXAppDelegate::applicationWillTerminate() {
  SHELL_LOG(Info, "Shutting down...");
  // First, so no step that waits can keep the settings from their file.
  if (env_.saveState) env_.saveState(currentState_);
  if (boarding_) boarding_->closeWindow();
  if (pairingApprovalMgr_ && pairingApprovalMgr_->shownAlert()) pairingApprovalMgr_->shownAlert()->close();
  env_.boot->closeAndDeactivateScreenManager();
  if (env_.power) env_.power->stop();
  if (env_.stopPeerToPeer) env_.stopPeerToPeer();
  if (server_) stopServerWithinLimit();
  env_.boot->stopVideoEncoder();
  // The delegate's own reference goes before the shared one is released. If the stop timed out,
  // the detached thread still holds a third.
  server_.reset();
  if (env_.releaseSharedHost) env_.releaseSharedHost();
  if (!env_.settings.analyticsWriteKey.empty()) env_.analyticsShutdown();
  // Gives tasks queued by the steps above a second to run while the core is still up.
  env_.runEventLoopFor(1000ms);
  // What the steps above changed; the server's own save at its stop may never come.
  if (env_.saveState && serverLeftStopping_) env_.saveState(currentState_);
  env_.sorvikShutdown();
  SHELL_LOG(Info, "Shut down. Bye!");
}

// Runs the disconnect on its own thread so that a server that does not stop can't hold up the quit
// past serverStopWait. The main thread blocks here without running its queue, so work in the
// disconnect that waits for the main queue would use up that limit.
void QXAppDelegate::stopServerWithinLimit() {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  // The thread owns copies of the server and the promise, so both outlive this function and the
  // delegate's reference if the thread is detached.
  std::thread stopper([server = server_, stopped] {
    server->disconnect();
    stopped->set_value();
  });
  if (done.wait_for(env_.serverStopWait) == std::future_status::ready) {
    stopper.join();
    return;
  }
  SHELL_LOG(Warn, "The server is still starting: quitting without waiting for it");
  // Tells applicationWillTerminate to save the state a second time.
  serverLeftStopping_ = true;
  stopper.detach();
}

void QXAppDelegate::hostWillConnectToRemoteHost(framework::networking::connectivity::QXHost&, const RemoteHost& remote) {
  willConnectToRemoteHost(remote);
}

void QXAppDelegate::hostDidFailToValidateRemoteHost(framework::networking::connectivity::QXHost&, const RemoteHost& remote,
                                                    const platform::foundation::QXError& error) {
  didFailToValidateRemoteHost(remote, error);
}

bool QXAppDelegate::hostPairToRemoteHost(framework::networking::connectivity::QXHost&, const RemoteHost& remote,
                                         PairingCompletion completion) {
  // The whole remote host travels along as the alert's user info, and the decision reaches the
  // host later through the completion, not through the return value.
  showPairingApproval(remote.name, QXPairingSourceWiFi, remote, std::move(completion));
  return true;
}

void QXAppDelegate::hostRemoteHostCancelledPairing(framework::networking::connectivity::QXHost&, const RemoteHost& remote) {
  remoteHostCancelledPairing(remote);
}

void QXAppDelegate::hostRemoteHostDeniedPairing(framework::networking::connectivity::QXHost&, const RemoteHost&,
                                                const void*) {
  framework::foundation::QXAssertionFailure("false", __func__, __FILE_NAME__, __LINE__, "We should never get here, the client wants to pair by protocol");
}

std::optional<std::int64_t> QXAppDelegate::smoothedMeteredThroughput() { return env_.boot->smoothedMeteredThroughput(); }

void QXAppDelegate::hostDidRecvInputEvent(framework::networking::connectivity::QXHost&, const std::uint8_t* record) {
  // Forwarded on the calling thread, with no hop to the main queue.
  env_.boot->renderEvent(record);
}

}  // namespace app::orivane
