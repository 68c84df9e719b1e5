/*
 * Builds the object through which the application drives its onboarding, and the environment its
 * coordinator works in. Calls from the application are forwarded to the coordinator, and the
 * coordinator reports back through the delegate side of the same object. Reaching discovery runs
 * the caller's callback, and only then is the display session manager looked up and handed to the
 * coordinator. The object has to be started before any forwarded call, which the factory function
 * at the end sees to.
 */
#include "app/Orivane/Orivane/onboarding_boot.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "app/Orivane/Orivane/qx_alert.h"
#include "app/Orivane/Orivane/qx_mac_utils.h"
#include "app/Orivane/Orivane/vexa_boot.h"
#include "app/libs/InterfaceHelpers/qx_activation.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_boarding.h"
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_splash_window.h"
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_registry.h"
#include "framework/Foundation/qx_mac_model.h"

namespace app::orivane {
namespace {

namespace boarding = app::server_boarding;
using app::libs::l10n::QXLocalizedStringForKey;
using framework::foundation::CGRect;
using framework::foundation::CGSize;

// Finds the Qt screen whose geometry equals the virtual display's bounds exactly, and returns the
// part of it that panels leave free. With bounds 2560x1440 at (1920, 0) and a panel 40 high along
// the top, the result is 2560x1400 at (1920, 40). Without a display, a screen or an exact match
// there is no frame.
std::optional<CGRect> virtualDisplayVisibleFrame() {
  const auto display = app::vexa::VXVirtualDisplayRegistry::shared().currentDisplay();
  const auto screen = display ? display->screen() : std::nullopt;
  if (!screen) return std::nullopt;
  const auto& bounds = screen->bounds;
  for (QScreen* candidate : QGuiApplication::screens()) {
    const QRect geometry = candidate->geometry();
    if (geometry.x() != bounds.x || geometry.y() != bounds.y || geometry.width() != bounds.width ||
        geometry.height() != bounds.height) {
      continue;
    }
    const QRect area = candidate->availableGeometry();
    return CGRect{{static_cast<double>(area.x()), static_cast<double>(area.y())},
                  {static_cast<double>(area.width()), static_cast<double>(area.height())}};
  }
  return std::nullopt;
}

// Cancel is added first and the enabling button second. Only a result of 1 from the alert counts
// as consent, so the order of the buttons and this number belong together.
bool confirmRetinaWarning() {
  auto alert = QXAlert::create();
  alert->alertStyle = QXAlert::Style::Critical;
  alert->messageText = QXLocalizedStringForKey("serverBoardingVexa/retinaWarning/title");
  alert->informativeText = QXLocalizedStringForKey("serverBoardingVexa/retinaWarning/message");
  alert->addButtonWithTitle(QXLocalizedStringForKey("Cancel"));
  alert->addButtonWithTitle(QXLocalizedStringForKey("serverBoardingVexa/retinaWarning/enableButton"));
  return alert->runModal() == 1;
}

// Made once: what the coordinator does at most once per process.
const std::shared_ptr<boarding::QXJaspinBoardingTokens>& processTokens() {
  static const auto tokens = std::make_shared<boarding::QXJaspinBoardingTokens>();
  return tokens;
}

// Connectivity and vexa are fetched once, when the environment is built. The callbacks look up
// screens, strings and the Mac model at each call, so they follow later changes. The tokens are
// the same object in every environment built here.
boarding::QXJaspinBoardingEnvironment applicationEnvironment() {
  boarding::QXJaspinBoardingEnvironment out;
  out.mainQueue = platform::dispatch::main_queue();
  out.tokens = processTokens();
  const auto& global = app::runtime_system::TRGlobal::globalSystem();
  out.connectivity = global.connectivity();
  out.vexa = global.vexa();
  out.makeWindow = boarding::QXJaspinSplashWindowMaker({});
  out.panes = boarding::QXJaspinDefaultPanes({});
  out.localized = [](const std::string& key) { return QXLocalizedStringForKey(key); };
  out.virtualDisplayVisibleFrame = virtualDisplayVisibleFrame;
  out.activateApplication = [] { app::interface_helpers::QXActivateApplicationWindows(); };
  out.supportsResolution = [](CGSize pixels) {
    return framework::foundation::QXMacModel::currentMacModel().supportsResolution({pixels.width, pixels.height});
  };
  out.confirmRetinaWarning = confirmRetinaWarning;
  return out;
}

// Has to be owned by a shared_ptr, because the coordinator is given a weak pointer to it. That
// pointer adds no owner, while this object holds the coordinator through boarding_.
class JaspinOnboarding final : public Onboarding,
                               public boarding::QXJaspinBoardingDelegate,
                               public std::enable_shared_from_this<JaspinOnboarding> {
 public:
  explicit JaspinOnboarding(std::function<void()> reachedDiscovery) : reachedDiscovery_(std::move(reachedDiscovery)) {}

  // Kept out of the constructor, where weak_from_this() would still be empty and the coordinator
  // would get no delegate.
  void start(bool firstConnectionFlow) {
    boarding_ = boarding::QXJaspinBoarding::initWithDelegate(weak_from_this(), firstConnectionFlow,
                                                             applicationEnvironment());
  }

  // Uses the coordinator passed in, not boarding_, which is still null if the notice comes while
  // initWithDelegate is running.
  void boardingDidReachDiscovery(boarding::QXJaspinBoarding& coordinator) override {
    // Where capture needs no pane, this probe is what lets the next launch skip the set-up.
    QXMacUtils::shared().promptUserForScreenAccessWithCompletion([](bool) {});
    // An empty callback is skipped, as calling it would throw. It has to run before the lookup
    // below, which would otherwise find no manager to hand over.
    if (reachedDiscovery_) reachedDiscovery_();
    // The boot has made the display session manager by now.
    if (auto manager = vexaSessionManager()) coordinator.setVexaSessionManager(std::move(manager));
  }

  // A launch that skips the flow boots without reaching discovery: the manager whose state this
  // is reaches the coordinator with its first report.
  void setVexaBoardingError(const std::optional<platform::foundation::QXError>& error) override {
    // Handed over before the error, so that the coordinator has the manager when the report
    // reaches it. This is repeated with each report, and skipped while there is no manager.
    if (auto manager = vexaSessionManager()) boarding_->setVexaSessionManager(std::move(manager));
    boarding_->setVexaBoardingError(error);
  }
  void vexaStateDidChange(std::uint64_t state) override { boarding_->vexaStateDidChange(state); }

  void showWindow() override { boarding_->showWindow(); }
  void closeWindow() override { boarding_->closeWindow(); }
  bool needsVexaSetup() const override { return boarding_->needsVexaSetup(); }
  void setConnected(bool connected) override { boarding_->setConnected(connected); }
  void showWelcomeWindow(const std::string& deviceName, std::function<void(bool)> dontShowAgain) override {
    boarding_->showWelcomeWindowWithConnectedClientDevice(deviceName, std::move(dontShowAgain));
  }
  void closeWelcomeWindow() override { boarding_->closeWelcomeWindow(); }
  bool blockApplicationFromQuitting() const override { return boarding_->blockApplicationFromQuitting(); }

 private:
  std::function<void()> reachedDiscovery_;
  // Null until start() has assigned it. The forwarding methods above use it without a check.
  boarding::QXJaspinBoarding::Ptr boarding_;
};

}  // namespace

// Starts the onboarding before returning it, so a caller never holds one without its coordinator.
// Discovery may therefore be reported before the caller has the result.
std::shared_ptr<Onboarding> makeJaspinOnboarding(bool firstConnectionFlow, std::function<void()> reachedDiscovery) {
  auto onboarding = std::make_shared<JaspinOnboarding>(std::move(reachedDiscovery));
  onboarding->start(firstConnectionFlow);
  return onboarding;
}

}  // namespace app::orivane
