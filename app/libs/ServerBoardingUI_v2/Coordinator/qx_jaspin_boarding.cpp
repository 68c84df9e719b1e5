/*
 * Drives the windows a user meets while connecting a tablet: a first-time sequence of panes,
 * discovery with its connection panes, the Vexa stages and a welcome window. During the first-time
 * sequence a flow feeds panes into the single splash window through willShowPane. The end of that
 * flow, a change of connection or a new stage leads to goToNthConnectionFlowVC, which picks a
 * stage pane, discovery or no move at all. From discovery, button targets swap panes after the old
 * one has built or faded out. Callbacks that return to the coordinator hold it weakly, since it
 * owns the windows and panes that keep them.
 */
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_boarding.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"

namespace app::server_boarding {
namespace {

using framework::foundation::CGRect;
using framework::foundation::CGSize;
using framework::foundation::QXLogLevel;
using QXCoreValue = framework::runtime::QXCoreValue;

// These name the coordinator's own properties. The same key has to be used to declare, bind and
// unbind a property.
constexpr const char* kOfficeModeKey = "officeMode";
constexpr const char* kShowManualWiFiButtonKey = "showManualWiFiButton";
constexpr const char* kVexaTestModeEnabledKey = "vexaTestModeEnabled";

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Numbers count as true when they are not zero, so 3 gives true and 0.0 gives false. A variant
// alternative that is not arithmetic, such as a string, gives false whatever it holds.
bool boolOf(const QXCoreValue& value) {
  return std::visit(
      [](const auto& v) -> bool {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>) {
          return v != 0;
        } else {
          return false;
        }
      },
      value);
}

// Exact comparison: willShowPane reads a 0 by 0 size as a pane with no size of its own.
bool isZero(CGSize size) { return size.width == 0 && size.height == 0; }

// Accepts null, so callers can pass a pane's widget getter straight in.
void setHidden(QWidget* widget, bool hidden) {
  if (widget != nullptr) widget->setHidden(hidden);
}

}  // namespace

// The coordinator's side of its three two-way bindings: each delivered value goes through the
// coordinator's setter.
class QXJaspinBoarding::Bindings final : public runtime_system::QXKeyValueObject {
 public:
  // The owner is held weakly because it holds this object through bindings_; a strong pointer here
  // would keep both alive for good.
  explicit Bindings(std::weak_ptr<QXJaspinBoarding> owner) : QXKeyValueObject("QXJaspinBoarding") {
    declare(kOfficeModeKey, &QXJaspinBoarding::officeMode, &QXJaspinBoarding::setOfficeMode, owner);
    declare(kShowManualWiFiButtonKey, &QXJaspinBoarding::showManualWiFiButton,
            &QXJaspinBoarding::setShowManualWiFiButton, owner);
    declare(kVexaTestModeEnabledKey, &QXJaspinBoarding::vexaTestModeEnabled, &QXJaspinBoarding::setVexaTestModeEnabled,
            owner);
  }

 private:
  // Wraps a getter and setter pair as one observable property. Once the owner is gone, reading
  // yields nullopt and writing does nothing.
  void declare(const char* key, bool (QXJaspinBoarding::*get)() const, void (QXJaspinBoarding::*set)(bool),
               const std::weak_ptr<QXJaspinBoarding>& owner) {
    declareProperty(
        key,
        [owner, get]() -> std::optional<QXCoreValue> {
          const auto self = owner.lock();
          return self ? std::optional<QXCoreValue>(((*self).*get)()) : std::nullopt;
        },
        [owner, set](const QXCoreValue& value) {
          if (const auto self = owner.lock()) ((*self).*set)(boolOf(value));
        });
  }
};

// Construction takes two steps because weak_from_this is still empty inside the constructor, and
// bind needs it. Binding may already run the setters, so they have to work before any flow or
// window exists.
QXJaspinBoarding::Ptr QXJaspinBoarding::initWithDelegate(std::weak_ptr<QXJaspinBoardingDelegate> delegate,
                                                         bool firstConnectionFlow,
                                                         QXJaspinBoardingEnvironment environment) {
  auto boarding = std::make_shared<QXJaspinBoarding>(Passkey{}, std::move(delegate), firstConnectionFlow,
                                                     std::move(environment));
  boarding->bind();
  if (boarding->firstConnectionFlow_ || boarding->needsVexaSetup_) boarding->loadFirstTimeBoardingFlow();
  return boarding;
}

// log_ is built from environment_, not from the moved parameter, so environment_ must be declared
// ahead of it in the class.
QXJaspinBoarding::QXJaspinBoarding(Passkey, std::weak_ptr<QXJaspinBoardingDelegate> delegate, bool firstConnectionFlow,
                                   QXJaspinBoardingEnvironment environment)
    : delegate_(std::move(delegate)),
      environment_(std::move(environment)),
      log_(environment_.logSink),
      firstConnectionFlow_(firstConnectionFlow) {
  if (!environment_.mainQueue) environment_.mainQueue = platform::dispatch::main_queue();
  // Own tokens make the once-only flags count for this coordinator alone. Passing the same tokens
  // to several coordinators makes them share those flags.
  if (!environment_.tokens) environment_.tokens = std::make_shared<QXJaspinBoardingTokens>();
  // Without a lookup the key itself becomes the text, so "OK" reads as "OK".
  if (!environment_.localized) environment_.localized = [](const std::string& key) { return key; };
}

// Undoes bind with the same object and keys. bindings_ is null if bind never ran, and then there
// is nothing to unbind.
QXJaspinBoarding::~QXJaspinBoarding() {
  if (dismissVexaErrorTimer_) dismissVexaErrorTimer_->cancel();
  if (!bindings_) return;
  if (const auto& node = environment_.connectivity) {
    node->unbindObject(bindings_, kOfficeModeKey);
    node->unbindObject(bindings_, kShowManualWiFiButtonKey);
  }
  if (const auto& node = environment_.vexa) node->unbindObject(bindings_, kVexaTestModeEnabledKey);
}

void QXJaspinBoarding::bind() {
  bindings_ = std::make_shared<Bindings>(weak_from_this());
  // Each binding delivers the node's current value at once.
  if (const auto& node = environment_.connectivity) {
    node->bindKeypath("officeMode", bindings_, kOfficeModeKey);
    // The node's keypath is spelled with "Wifi" and the coordinator's key with "WiFi". They are
    // two different strings and cannot stand in for each other.
    node->bindKeypath("showManualWifiButton", bindings_, kShowManualWiFiButtonKey);
  }
  if (const auto& node = environment_.vexa) node->bindKeypath("testMode", bindings_, kVexaTestModeEnabledKey);
}

// Builds the pane order for the edition: six panes for either drawing edition, starting with quote
// and setup, and five for Vexa, starting with its own setup. Any other edition gets an empty list.
void QXJaspinBoarding::loadFirstTimeBoardingFlow() {
  const auto edition = QXBoardingEdition::current();
  const auto& panes = environment_.panes;
  std::vector<QXBoardingFlow::PanePtr> list;
  if (edition.drawing || edition.olderDrawing) {
    quoteVC_ = panes.quote();
    setupVC_ = panes.setup();
    list = {quoteVC_, setupVC_, panes.accessibility(), panes.screenPermissions(), panes.getApp(), panes.connect()};
  } else if (edition.vexa) {
    list = {panes.vexaSetup(), panes.accessibility(), panes.screenPermissions(), panes.getApp(), panes.connect()};
  }
  flow_ = QXBoardingFlow::initWithPanes(std::move(list), !firstConnectionFlow_, true, environment_.logSink);
  flow_->setDelegate(weak_from_this());
}

// The window is built once and then only shown again, until closeWindow drops it; the next call
// builds a fresh one. The starting size follows firstConnectionFlow_ alone, so a coordinator here
// only for needsVexaSetup_ starts at kConnectionSize, and willShowPane resizes it if a pane
// expects another size.
void QXJaspinBoarding::showWindow() {
  if (!splashWC_) {
    const auto edition = QXBoardingEdition::current();
    CGSize size = kConnectionSize;
    if (edition.vexa && firstConnectionFlow_) {
      size = kVexaFirstTimeSize;
    } else if (firstConnectionFlow_) {
      size = kFirstTimeSize;
    }
    splashWC_ = environment_.makeWindow(size, QXJaspinWindowKind::Onboarding);
    splashWC_->setCloseButtonAppearanceToDark(edition.vexa);
    // The window belongs to the coordinator, so a strong capture here would form a cycle.
    splashWC_->setCloseAction([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->closeWindow();
    });
    if (firstConnectionFlow_ || needsVexaSetup_) {
      goToSetupVC();
    } else {
      goToNthConnectionFlowVC();
      // No flow runs on this path to report a discovery pane through didShowPane, so the delegate
      // is told here, whichever pane the junction chose.
      tellDelegateDidReachDiscovery();
    }
  }
  splashWC_->showWindow();
}

void QXJaspinBoarding::goToSetupVC() {
  splashWC_->setCloseButtonHidden(true);
  if (flow_) flow_->start();
}

// Destroys the window on a later turn of the main queue. closeWindow can be running inside the
// window's own close action, and destroying the window there would free the callback while it
// still executes. The shared_ptr makes the closure copyable, which a unique_ptr capture would not.
void QXJaspinBoarding::retire(std::unique_ptr<QXJaspinBoardingWindow> window) {
  environment_.mainQueue->post([held = std::shared_ptr<QXJaspinBoardingWindow>(std::move(window))] {});
}

void QXJaspinBoarding::closeWindow() {
  if (!splashWC_) return;
  splashWC_->shutdown();
  splashWC_->close();
  // Moving into the parameter leaves splashWC_ null, so a second close returns early and fades
  // still pending find no window.
  retire(std::move(splashWC_));
  quoteVC_.reset();
  setupVC_.reset();
  getAppVC_.reset();
  connectVC_.reset();
  discoveryVC_.reset();
  manualWiFiVC_.reset();
}

// The flow's delegate.

void QXJaspinBoarding::willShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow&,
                                    std::function<void()> completion) {
  // Every pane adopts the pane protocol by its type; only the view-controller check can fail.
  auto viewController = std::dynamic_pointer_cast<QXBoardingViewController>(pane);
  if (!viewController) {
    log_.assertion("[pane isKindOfClass:[NSViewController class]]", "Boarding Pane should be NSViewController");
    // Nothing to put into the window; the flow goes on.
    if (completion) completion();
    return;
  }
  if (!splashWC_) return;
  // A zero size means the pane accepts the window as it is. Any other size that differs from the
  // current one takes the longer path: fade to nothing, resize while empty, then install the pane.
  const CGSize expected = pane->expectedSize();
  if (splashWC_->windowSize() != expected && !isZero(expected)) {
    splashWC_->fadeToRootViewController(nullptr, [weak = weak_from_this(), viewController, expected, completion] {
      const auto self = weak.lock();
      // closeWindow may have run during the fade, so the window is looked up again before use.
      if (!self || !self->splashWC_) return;
      self->splashWC_->setWindowSize(expected, true);
      tessaron_panes::setAlpha(viewController->view(), 1);
      self->splashWC_->setRootViewController(viewController);
      // The completion waits until the pane is in place, so the flow does not move on during the
      // fade.
      if (completion) completion();
    });
    return;
  }
  if (pane->shouldFadeTransition()) {
    splashWC_->fadeToRootViewController(viewController, nullptr);
  } else {
    splashWC_->setRootViewController(viewController);
  }
  if (completion) completion();
}

void QXJaspinBoarding::didShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow&) {
  // Each shown pane replaces the previous answer, so a pane that blocks quitting does so only
  // until the next one is shown.
  blockApplicationFromQuitting_ = pane->blocksApplicationQuit();
  if (pane->isDiscoveryPane()) tellDelegateDidReachDiscovery();
}

void QXJaspinBoarding::flowDidEnd(QXBoardingFlow&) { flowEnded(); }

void QXJaspinBoarding::flowEnded() {
  tellDelegateDidReachDiscovery();
  goToNthConnectionFlowVC();
}

// Tells the delegate at most once per tokens object, though the flow's end, a discovery pane and
// showWindow can each ask. The flag is set before posting, so two calls in the same turn post
// once. Posting also keeps the delegate from being called inside initWithDelegate, which can get
// here through the test mode binding.
void QXJaspinBoarding::tellDelegateDidReachDiscovery() {
  if (std::exchange(environment_.tokens->toldDiscovery, true)) return;
  environment_.mainQueue->post([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    if (const auto delegate = self->delegate()) delegate->boardingDidReachDiscovery(*self);
  });
}

// The junction.

void QXJaspinBoarding::goToNthConnectionFlowVC() {
  const auto root = splashWC_ ? splashWC_->rootViewController() : nullptr;
  // A pane the flow pushed on top of its current one is a flow pane too.
  const auto* shown = static_cast<QXBoardingPane*>(root.get());
  const bool displayingVexaScreen =
      root && (root == vexaVC_ || (flow_ && (shown == flow_->currentPane().get() || shown == flow_->temporaryPane().get())));
  log_.write(QXLogLevel::Info, fmt::format("__goToNthConnectionFlowVC called: noRootVC={}, displayingVexaScreen={}",
                                           yesNo(!root), yesNo(displayingVexaScreen)));
  if (shouldDisplayVexaBoardingStage()) {
    log_.write(QXLogLevel::Info, "Going to Vexa boarding stage");
    goToVexaBoardingStage();
    return;
  }
  if (root && !displayingVexaScreen) {
    log_.write(QXLogLevel::Info, "Not going anywhere (conditions not met)");
    return;
  }
  log_.write(QXLogLevel::Info, "Going to discovery (noRootVC or displayingVexaScreen)");
  // With no window there is nothing to move; showWindow runs this decision again when it builds
  // one.
  if (!splashWC_) return;
  if (splashWC_->windowSize() == kConnectionSize) {
    goToDiscovery();
    return;
  }
  // The resize happens once the old pane has faded. fadeOut runs this step only while splashWC_
  // exists, so it is used unchecked.
  fadeOut([](QXJaspinBoarding& self) {
    self.splashWC_->setWindowSize(kConnectionSize, true);
    self.goToDiscovery();
  });
}

// Checks the stored stage against the edition and connection. WaitingForPlug needs the Vexa
// edition, Configuring and Settings need a connection and one of the three editions, and the two
// failure stages need only the edition, so they can appear while disconnected.
bool QXJaspinBoarding::shouldDisplayVexaBoardingStage() const {
  const auto edition = QXBoardingEdition::current();
  const bool productCheck = edition.vexa || edition.olderDrawing || edition.drawing;
  bool result = false;
  std::string reason;
  switch (vexaBoardingStage_) {
    case QXVexaBoardingStage::WaitingForPlug:
      result = edition.vexa;
      reason = edition.vexa ? "VexaDisplay() is YES" : "VexaDisplay() is NO";
      break;
    case QXVexaBoardingStage::Configuring:
    case QXVexaBoardingStage::Settings:
      result = connected_ && productCheck;
      reason = fmt::format("connected={}, product check={}", yesNo(connected_), yesNo(productCheck));
      break;
    case QXVexaBoardingStage::Error:
    case QXVexaBoardingStage::UnsupportedFirmware:
      result = productCheck;
      reason = productCheck ? "Product check passed" : "Product check failed";
      break;
    case QXVexaBoardingStage::None:
      reason = "Stage is None";
      break;
  }
  log_.write(QXLogLevel::Info, fmt::format("shouldDisplayVexaBoardingStage: stage={}, result={}, reason={}",
                                           QXVexaBoardingStageName(vexaBoardingStage_), yesNo(result), reason));
  return result;
}

// Settings is the one stage that leaves the close button visible, and its pane gets the session
// manager before it is installed.
void QXJaspinBoarding::goToVexaBoardingStage() {
  const auto& panes = environment_.panes;
  switch (vexaBoardingStage_) {
    case QXVexaBoardingStage::WaitingForPlug:
      goToVexaVC(panes.plug(), true);
      break;
    case QXVexaBoardingStage::Configuring:
      goToVexaVC(panes.config(), true);
      break;
    case QXVexaBoardingStage::Settings: {
      auto pane = panes.settings();
      pane->setVexaSessionManager(vexaSessionManager_);
      goToVexaVC(pane, false);
      break;
    }
    case QXVexaBoardingStage::Error:
      goToVexaVC(panes.error(vexaBoardingError_ ? std::optional<std::string>(vexaBoardingError_->description)
                                                : std::nullopt),
                 true);
      // Only the error pane dismisses itself; the other stages wait for a state change.
      startVexaErrorAutoDismiss();
      break;
    case QXVexaBoardingStage::UnsupportedFirmware:
      goToVexaVC(panes.unsupportedFirmware(), true);
      break;
    case QXVexaBoardingStage::None:
      break;
  }
}

// vexaVC_ is recorded so that the junction can later recognise this pane as one it may replace.
// Dropping discovery afterwards also turns its pending button actions into no-ops, since buildOut
// ignores a null pane.
void QXJaspinBoarding::goToVexaVC(const std::shared_ptr<QXBoardingViewController>& pane, bool closeButtonHidden) {
  vexaVC_ = pane;
  if (splashWC_) {
    splashWC_->setWindowSize(kConnectionSize, true);
    splashWC_->setCloseButtonHidden(closeButtonHidden);
    splashWC_->setRootViewController(pane);
  }
  if (discoveryVC_ && discoveryVC_->radioSignalView() != nullptr) discoveryVC_->radioSignalView()->stopAnimation();
  discoveryVC_.reset();
}

// The environment's source takes precedence over the session manager. With neither, the state is
// 0.
std::uint64_t QXJaspinBoarding::currentVexaState() const {
  if (environment_.vexaState) return environment_.vexaState();
  return vexaSessionManager_ ? static_cast<std::uint64_t>(vexaSessionManager_->state()) : 0;
}

// Restarts the countdown, so a second error gets the full time. setVexaBoardingStage does not
// cancel it on leaving Error, which is why the firing handler works out the stage afresh instead
// of assuming the error is still shown.
void QXJaspinBoarding::startVexaErrorAutoDismiss() {
  if (dismissVexaErrorTimer_) dismissVexaErrorTimer_->cancel();
  dismissVexaErrorTimer_ = environment_.mainQueue->postAfter(
      std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(kVexaErrorDismissSeconds)),
      [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->dismissVexaErrorFired();
      });
}

void QXJaspinBoarding::dismissVexaErrorFired() {
  const auto code = vexaBoardingError_ ? std::optional<std::int64_t>(vexaBoardingError_->code) : std::nullopt;
  dismissVexaErrorTimer_.reset();
  // If the state and code still map to the same stage, the setter returns at once, so the pane
  // stays and no new countdown starts.
  setVexaBoardingStage(QXVexaBoardingStageForVexaState(currentVexaState(), code));
}

// The setters with side effects.

void QXJaspinBoarding::setConnected(bool connected) {
  if (connected == connected_) return;
  connected_ = connected;
  if (connected) firstConnectionFlow_ = false;
  if (!firstConnectionFlow_) goToNthConnectionFlowVC();
}

// During the first-time flow the stage is stored but nothing moves; the junction reads it when the
// flow ends.
void QXJaspinBoarding::setVexaBoardingStage(QXVexaBoardingStage stage) {
  if (stage == vexaBoardingStage_) return;
  vexaBoardingStage_ = stage;
  if (!firstConnectionFlow_) goToNthConnectionFlowVC();
}

void QXJaspinBoarding::vexaStateDidChange(std::uint64_t state) {
  const auto code = vexaBoardingError_ ? std::optional<std::int64_t>(vexaBoardingError_->code) : std::nullopt;
  const auto stage = QXVexaBoardingStageForVexaState(state, code);
  setVexaBoardingStage(stage);
  // Runs even when the stage was already Settings. centreWindow prefers the virtual display's
  // frame, so the welcome window's place is worked out again here.
  if (stage == QXVexaBoardingStage::Settings && welcomeWC_) centreWindow(*welcomeWC_);
}

void QXJaspinBoarding::updateWifiManualButtonHidden() {
  // The button is hidden only when both switches are off: with show false and office mode true,
  // the result is false and it stays visible.
  if (discoveryVC_) setHidden(discoveryVC_->wifiManualButton(), !showManualWiFiButton_ && !officeMode_);
}

void QXJaspinBoarding::setShowManualWiFiButton(bool show) {
  showManualWiFiButton_ = show;
  updateWifiManualButtonHidden();
  if (manualWiFiVC_ && manualWiFiVC_->showManualConnectionInHomeButton() != nullptr) {
    manualWiFiVC_->showManualConnectionInHomeButton()->setChecked(show);
  }
}

void QXJaspinBoarding::setOfficeMode(bool officeMode) {
  officeMode_ = officeMode;
  updateWifiManualButtonHidden();
}

void QXJaspinBoarding::setVexaTestModeEnabled(bool enabled) {
  // Also stops an echo: when the delayed write below comes back through the binding, the value is
  // already equal and nothing repeats.
  if (enabled == vexaTestModeEnabled_) return;
  vexaTestModeEnabled_ = enabled;
  if (!enabled) return;
  flowEnded();
  // Captures the node rather than the coordinator, so the write still happens if the coordinator
  // goes within that second.
  environment_.mainQueue->postAfter(std::chrono::seconds(1), [node = environment_.vexa] {
    if (node) node->setTestMode(true);
  });
}

// The discovery pane.

void QXJaspinBoarding::goToDiscovery() {
  splashWC_->setCloseButtonHidden(QXBoardingEdition::current().vexa);
  discoveryVC_ = environment_.panes.discovery();
  // The result is dropped: the call is made for its effect, ahead of the lines that touch the
  // pane's widgets.
  discoveryVC_->view();
  splashWC_->setRootViewController(discoveryVC_);
  if (!showManualWiFiButton_) setHidden(discoveryVC_->wifiManualButton(), true);
  discoveryVC_->buildInAnimationInit();
  discoveryVC_->setConnectInfoTarget(target("__discovery_connectInfo:", &QXJaspinBoarding::discoveryConnectInfo));
  discoveryVC_->setWifiManualTarget(target("__discovery_manualWiFi:", &QXJaspinBoarding::discoveryManualWiFi));
  discoveryVC_->buildInAnimation({});
  updateDiscoveryVC();
}

// Matches the pane to the connection: connected stops the ring and hides the title and both
// buttons, disconnected starts the ring and brings back the title and the info button.
void QXJaspinBoarding::updateDiscoveryVC() {
  if (!discoveryVC_) return;
  auto* ring = discoveryVC_->radioSignalView();
  if (connected_) {
    if (ring != nullptr) ring->stopAnimation();
    setHidden(discoveryVC_->titleTextField(), true);
    setHidden(discoveryVC_->wifiManualButton(), true);
    setHidden(discoveryVC_->connectInfoButton(), true);
    return;
  }
  if (ring != nullptr) ring->startAnimation();
  setHidden(discoveryVC_->titleTextField(), false);
  setHidden(discoveryVC_->connectInfoButton(), false);
  if (!showManualWiFiButton_) setHidden(discoveryVC_->wifiManualButton(), true);
}

// Navigation between the connection panes.

QXBoardingTargetAction QXJaspinBoarding::target(std::string selector, void (QXJaspinBoarding::*action)()) {
  QXBoardingTargetAction out;
  out.target = std::weak_ptr<void>(weak_from_this().lock());
  out.selector = std::move(selector);
  out.action = [action](void* target, QXBoardingViewController&) { (static_cast<QXJaspinBoarding*>(target)->*action)(); };
  return out;
}

// Runs the pane's exit animation and then the next step. A null pane skips the step too, so a
// click after the pane was replaced does nothing. Unlike fadeOut it does not check the window, so
// steps must test splashWC_ themselves.
void QXJaspinBoarding::buildOut(const std::shared_ptr<QXBoardingViewController>& pane,
                                std::function<void(QXJaspinBoarding&)> then) {
  if (!pane) return;
  // The pane is held until its own build-out is over.
  pane->buildOutAnimation([weak = weak_from_this(), pane, then = std::move(then)] {
    if (const auto self = weak.lock()) then(*self);
  });
}

// Empties the window and then runs the step, but only if the window is still there, so steps may
// use splashWC_ directly.
void QXJaspinBoarding::fadeOut(std::function<void(QXJaspinBoarding&)> then) {
  if (!splashWC_) return;
  splashWC_->fadeToRootViewController(nullptr, [weak = weak_from_this(), then = std::move(then)] {
    const auto self = weak.lock();
    if (self && self->splashWC_) then(*self);
  });
}

void QXJaspinBoarding::discoveryConnectInfo() {
  buildOut(discoveryVC_, [](QXJaspinBoarding& self) {
    self.connectVC_ = self.goToConnectFromDiscoveryWithAnimation(true);
    self.discoveryVC_.reset();
  });
}

void QXJaspinBoarding::discoveryManualWiFi() {
  buildOut(discoveryVC_, [](QXJaspinBoarding& self) {
    // Grows the window for the manual pane; the matching back action shrinks it to kConnectionSize
    // again.
    if (self.splashWC_) self.splashWC_->setWindowSize(kFirstTimeSize, true);
    self.manualWiFiVC_ = self.goToManualWiFi();
    self.manualWiFiVC_->setNextTarget(
        self.target("__discovery_manualWiFi_back:", &QXJaspinBoarding::discoveryManualWiFiBack));
    self.discoveryVC_.reset();
  });
}

void QXJaspinBoarding::discoveryManualWiFiBack() {
  fadeOut([](QXJaspinBoarding& self) {
    self.splashWC_->setWindowSize(kConnectionSize, true);
    self.goToDiscovery();
    self.manualWiFiVC_.reset();
  });
}

void QXJaspinBoarding::discoveryConnectBack() {
  fadeOut([](QXJaspinBoarding& self) {
    self.splashWC_->setWindowSize(kConnectionSize, true);
    self.goToDiscovery();
    self.connectVC_.reset();
  });
}

// Reuses the first-time app pane as a help page: its subtitle is hidden, its next button reads OK,
// and that button leads back to the connect pane.
void QXJaspinBoarding::discoveryConnectMoreInfo() {
  buildOut(connectVC_, [](QXJaspinBoarding& self) {
    self.getAppVC_ = self.goToGetAppVC();
    setHidden(self.getAppVC_->subtitleTextField(), true);
    if (auto* next = self.getAppVC_->nextButton()) next->setText(QString::fromStdString(self.environment_.localized("OK")));
    self.getAppVC_->setNextTarget(self.target("__getApp_moreInfo_back:", &QXJaspinBoarding::getAppMoreInfoBack));
    self.connectVC_.reset();
  });
}

void QXJaspinBoarding::getAppMoreInfoBack() {
  buildOut(getAppVC_, [](QXJaspinBoarding& self) {
    self.connectVC_ = self.goToConnectFromDiscoveryWithAnimation(false);
    self.getAppVC_.reset();
  });
}

void QXJaspinBoarding::discoveryConnectManualWiFi() {
  // No resize here or on the way back to connect, because the connect pane already set the window
  // to kFirstTimeSize.
  buildOut(connectVC_, [](QXJaspinBoarding& self) {
    self.manualWiFiVC_ = self.goToManualWiFi();
    self.manualWiFiVC_->setNextTarget(
        self.target("__discovery_connect_manualWiFi_back:", &QXJaspinBoarding::discoveryConnectManualWiFiBack));
    self.connectVC_.reset();
  });
}

void QXJaspinBoarding::discoveryConnectManualWiFiBack() {
  buildOut(manualWiFiVC_, [](QXJaspinBoarding& self) {
    self.connectVC_ = self.goToConnectFromDiscoveryWithAnimation(false);
    self.manualWiFiVC_.reset();
  });
}

// The pane factories.

std::shared_ptr<connect_panes::QXConnectViewController> QXJaspinBoarding::goToConnectFromDiscoveryWithAnimation(
    bool animated) {
  auto pane = environment_.panes.connect();
  pane->view();
  if (splashWC_) splashWC_->setWindowSize(kFirstTimeSize, true);
  // The animated form puts the pane in at once and lets its own build-in reveal it. The other form
  // fades it in without a build-in, so the ring has to be started by hand.
  if (animated) {
    if (splashWC_) splashWC_->setRootViewController(pane);
    pane->buildInAnimationInit();
    pane->buildInAnimation({});
  } else {
    if (splashWC_) splashWC_->fadeToRootViewController(pane, nullptr);
    if (pane->radioSignalView() != nullptr) pane->radioSignalView()->startAnimation();
  }
  pane->setBackTarget(target("__discovery_connect_back:", &QXJaspinBoarding::discoveryConnectBack));
  pane->setMoreInfoTarget(target("__discovery_connect_moreInfo:", &QXJaspinBoarding::discoveryConnectMoreInfo));
  pane->setManualWiFiTarget(target("__discovery_connect_manualWiFi:", &QXJaspinBoarding::discoveryConnectManualWiFi));
  return pane;
}

std::shared_ptr<tessaron_panes::QXGetAppViewController> QXJaspinBoarding::goToGetAppVC() {
  auto pane = environment_.panes.getApp();
  pane->view();
  pane->buildInAnimationInit();
  if (splashWC_) splashWC_->fadeToRootViewController(pane, nullptr);
  pane->buildInAnimation({});
  return pane;
}

std::shared_ptr<connect_panes::QXManualWiFiViewController> QXJaspinBoarding::goToManualWiFi() {
  auto pane = environment_.panes.manualWiFi();
  if (environment_.panes.qrCodeProvider) pane->setQRCodeProvider(environment_.panes.qrCodeProvider());
  pane->view();
  if (splashWC_) splashWC_->fadeToRootViewController(pane, nullptr);
  // manualWiFiVC_ is assigned only after this returns, so setShowManualWiFiButton cannot reach the
  // new pane yet; the current value is copied in here.
  if (auto* button = pane->showManualConnectionInHomeButton()) button->setChecked(showManualWiFiButton_);
  return pane;
}

// The welcome window.

void QXJaspinBoarding::showWelcomeWindowWithConnectedClientDevice(const std::string&,
                                                                  std::function<void(bool)> dontShowAgain) {
  // The flag is spent on the first call even in an edition that shows no welcome.
  if (std::exchange(environment_.tokens->showedWelcome, true)) return;
  // Only the drawing edition shows a welcome; the tablet device is for a welcome no edition uses.
  if (QXBoardingEdition::current().drawing) drennorShowWelcomeWindow(std::move(dontShowAgain));
}

void QXJaspinBoarding::drennorShowWelcomeWindow(std::function<void(bool)> dontShowAgain) {
  auto pane = environment_.panes.drennorWelcome();
  pane->setDontShowWelcomeAgainBlock(std::move(dontShowAgain));
  showWelcomeViewController(pane, false);
}

void QXJaspinBoarding::showWelcomeViewController(const std::shared_ptr<QXBoardingViewController>& pane,
                                                 bool darkCloseButton) {
  // One welcome at a time: a second pane is dropped while the first window is open.
  if (welcomeWC_) return;
  const QSize size = pane->view()->size();
  welcomeWC_ = environment_.makeWindow({static_cast<double>(size.width()), static_cast<double>(size.height())},
                                       QXJaspinWindowKind::Welcome);
  welcomeWC_->setRootViewController(pane);
  welcomeWC_->setBackgroundWhite();
  welcomeWC_->setCloseButtonHidden(false);
  welcomeWC_->setCloseButtonAppearanceToDark(darkCloseButton);
  welcomeWC_->setCloseAction([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->closeWelcomeWindow();
  });
  centreWindow(*welcomeWC_);
  // The window is looked up again after the delay, so one closed within those 100 ms is not shown.
  environment_.mainQueue->postAfter(std::chrono::milliseconds(100), [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    if (self->environment_.activateApplication) self->environment_.activateApplication();
    if (self->welcomeWC_) self->welcomeWC_->showWindow();
  });
}

void QXJaspinBoarding::closeWelcomeWindow() {
  if (!welcomeWC_) return;
  welcomeWC_->shutdown();
  welcomeWC_->close();
  // Deferred for the same reason as the splash window: this can run from the window's own close
  // action.
  retire(std::move(welcomeWC_));
}

// Centres on the virtual display if its frame is known, otherwise on the window's own screen. With
// an area of 1440 by 900 at the origin and a window of 601 by 400, x is ceil(720 - 300.5) = 420
// and y is 450 - 200 = 250. With no area at all the window is centred on the point 0, 0.
void QXJaspinBoarding::centreWindow(QXJaspinBoardingWindow& window) const {
  std::optional<CGRect> area;
  if (environment_.virtualDisplayVisibleFrame) area = environment_.virtualDisplayVisibleFrame();
  if (!area) area = window.screenVisibleFrame();
  const CGRect target = area.value_or(CGRect{});
  CGRect frame = window.frame();
  frame.origin.x = std::ceil(target.origin.x + target.size.width / 2 - frame.size.width / 2);
  frame.origin.y = std::ceil(target.origin.y + target.size.height / 2 - frame.size.height / 2);
  window.setFrame(frame);
}

// The display product's Retina operations.

void QXJaspinBoarding::vexaEnableRetina() { vexaEnableRetinaForAppleSilicon(); }

// Asks whether twice the client's size is supported, so 1024 by 768 is tested as 2048 by 1536. If
// it is, no question is put to the user; otherwise the warning decides, and without a warning
// callback the answer is no.
bool QXJaspinBoarding::isiPadEligibleForRetina() {
  CGSize client;
  if (environment_.clientScreenSize) {
    client = environment_.clientScreenSize();
  } else if (vexaSessionManager_) {
    if (const auto session = vexaSessionManager_->session(); session && session->vexaService()) {
      client = session->vexaService()->clientScreenSize();
    }
  }
  const CGSize doubled{client.width * 2, client.height * 2};
  if (environment_.supportsResolution && environment_.supportsResolution(doubled)) return true;
  return environment_.confirmRetinaWarning && environment_.confirmRetinaWarning();
}

void QXJaspinBoarding::vexaEnableRetinaForAppleSilicon() {
  if (!delegate()) log_.assertion("self.delegate != nil", "Delegate is nil. Required to enable retina");
  if (!isiPadEligibleForRetina()) {
    log_.write(QXLogLevel::Error, "iPad not eligible for Retina");
    return;
  }
  // The log is copied into the callback so that it does not depend on the coordinator still
  // existing.
  auto done = [log = log_](bool result, const std::optional<platform::foundation::QXError>& error) {
    log.write(QXLogLevel::Info, fmt::format("setAppleSiliconEnabled DONE result:{} err:{}", result ? 1 : 0,
                                            error ? error->description : std::string("(null)")));
  };
  // The environment's hook replaces the session manager when present. With neither, done is never
  // called.
  if (environment_.reconfigureForRetina) {
    environment_.reconfigureForRetina(true, std::move(done));
  } else if (vexaSessionManager_) {
    vexaSessionManager_->reconfigureVirtualDisplayForRetina(true, std::move(done));
  }
}

void QXJaspinBoarding::vexaDisableRetina() {
  if (!delegate()) log_.assertion("self.delegate != nil", "Delegate is nil. Required to disable retina");
  auto pane = environment_.panes.disableRetina();
  pane->setBackTarget(target("__dismissSplashModal:", &QXJaspinBoarding::dismissSplashModal));
  pane->setNextTarget(target("__vexaDisableRetina:", &QXJaspinBoarding::vexaDisableRetina));
  if (splashWC_) splashWC_->setModalViewController(pane, false);
  // The result is handled on the main queue, with pane and coordinator held weakly because either
  // may be gone by then. A failure leaves the modal up and shows the error, or a default one if
  // none came; success dismisses it.
  auto done = [weak = weak_from_this(), weakPane = std::weak_ptr(pane), queue = environment_.mainQueue](
                  bool result, const std::optional<platform::foundation::QXError>& error) {
    queue->post([weak, weakPane, result, error] {
      if (!result) {
        if (const auto shown = weakPane.lock()) shown->displayError(error.value_or(platform::foundation::QXError{}));
        return;
      }
      if (const auto self = weak.lock()) self->dismissSplashModal();
    });
  };
  if (environment_.reconfigureForRetina) {
    environment_.reconfigureForRetina(false, std::move(done));
  } else if (vexaSessionManager_) {
    vexaSessionManager_->reconfigureVirtualDisplayForRetina(false, std::move(done));
  }
}

void QXJaspinBoarding::dismissSplashModal() {
  if (splashWC_) splashWC_->setModalViewController(nullptr, true);
}

}  // namespace app::server_boarding
