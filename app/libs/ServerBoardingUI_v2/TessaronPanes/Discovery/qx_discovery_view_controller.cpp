/*
 * Runs the pane shown while no tablet is connected: it animates the signal ring, passes button
 * clicks to targets set from outside and keeps a Wi-Fi label up to date. Set-up binds the widgets,
 * fills the label once, then starts two sources of change, a reachability monitor and an
 * office-mode observer, which both end in the same label refresh. The refresh reads everything
 * afresh, so the sources carry no data of their own. Shutdown undoes both registrations, and
 * callbacks hold the pane weakly so that late ones do nothing. Build-in and build-out fade the
 * content around that life.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_discovery_view_controller.h"

#include <QtGui/QPixmap>

#include <fstream>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_views.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "ui_QXDiscoveryViewController.h"

namespace app::server_boarding::tessaron_panes {

using interface_helpers::QXAppearanceMac;

namespace {

// Used to add the observer, to remove it and to recognise its notification, so the three cannot
// drift apart.
constexpr const char* kOfficeMode = "officeMode";
constexpr double kBuildIn = 3.0;
constexpr double kBuildOut = 0.3;
constexpr int kLabelRightInset = 36;
constexpr int kLabelTopInset = 22;
constexpr int kConnectionOptionsTop = 12;

}  // namespace

bool QXInterfaceLinkIsUp(const std::string& interface, const std::string& root) {
  // The name becomes one path component, so anything that could point outside its own directory is
  // turned down: "wlan0" passes, while "..", "a/b" and an empty name give false.
  if (interface.empty() || interface == "." || interface == ".." || interface.find('/') != std::string::npos) {
    return false;
  }
  std::ifstream state(root + "/sys/class/net/" + interface + "/operstate");
  std::string word;
  // A missing or unreadable file fails the extraction and counts as down, as does any other word,
  // such as "dormant" or "unknown".
  return state >> word && word == "up";
}

QXDiscoveryEnvironment QXDiscoveryEnvironment::resolved() const {
  QXDiscoveryEnvironment out = *this;
  // The panes are resolved before the rest because the connectivity fallback below reads the
  // connection options out of them. Members that the caller has set are kept as they are.
  out.panes = panes.resolved();
  if (!out.wifi) out.wifi = platform::corewlan::shared_wifi_client();
  if (!out.linkUp) out.linkUp = [](const std::string& interface) { return QXInterfaceLinkIsUp(interface); };
  if (!out.makeReachability) out.makeReachability = [] { return platform::systemconfiguration::make_wifi_reachability(); };
  if (!out.displayLimitReached) out.displayLimitReached = [] { return selection_manager::QXScreenDisplayLimitReached(); };
  if (!out.connectivity) out.connectivity = out.panes.boarding.connectionOptions.connectivity;
  if (!out.connectivity) out.connectivity = runtime_system::TRGlobal::globalSystem().connectivity();
  return out;
}

QXDiscoveryViewController::QXDiscoveryViewController(QXDiscoveryEnvironment environment)
    : QXBoardingViewController(
          "QXDiscoveryViewController",
          [](QWidget* view) {
            Ui::QXDiscoveryViewController form;
            form.setupUi(view);
          },
          environment.panes.boarding),
      discovery_(environment.resolved()) {}

QXDiscoveryViewController::~QXDiscoveryViewController() {
  // Covers a pane destroyed without shutdown(); after shutdown() the pointer is already null and
  // the monitor is not stopped twice.
  if (reachability_) reachability_->stop();
}

// Needs a living shared owner: shared_from_this() throws in the constructor and in the destructor,
// so nothing called from those may use it.
std::shared_ptr<QXDiscoveryViewController> QXDiscoveryViewController::self() {
  return std::static_pointer_cast<QXDiscoveryViewController>(shared_from_this());
}

void QXDiscoveryViewController::awakeFromNib() {
  QWidget* root = view();
  connectInfoButton_ = outlet<QXBoardingLightButton>(root, "connectInfoButton");
  wifiManualButton_ = outlet<QXBoardingLightButton>(root, "wifiManualButton");
  wifiNetworkLabel_ = outlet<interface_helpers::QXLineHeightTextField>(root, "wifiNetworkLabel");
  wifiNetworkIcon_ = outlet<QLabel>(root, "wifiNetworkIcon");
  centerDogheadContentView_ = outlet<QWidget>(root, "centerDogheadContentView");
  otherContentView_ = outlet<QWidget>(root, "otherContentView");
  radioSignalView_ = outlet<QXRadioSignalView>(root, "radioSignalView");
  displayLimitWarningLabel_ = outlet<QLabel>(root, "displayLimitWarningLabel");
  storeButton_ = outlet<shared_ui::store::TessaStoreButton>(root, "storeButton");
  if (storeButton_ && discovery_.store) storeButton_->observe(*discovery_.store);
  if (radioSignalView_) radioSignalView_->setMainQueue(environment().mainQueue);
  const auto connect = [this](QAbstractButton* button, void (QXDiscoveryViewController::*action)()) {
    if (button == nullptr) return;
    // The weak pointer keeps a button from holding its own pane alive, and a click after the pane
    // has gone does nothing. The view is the connection's context, so the connection ends with it.
    QObject::connect(button, &QAbstractButton::clicked, view(), [weak = weak_from_this(), action] {
      if (auto pane = std::static_pointer_cast<QXDiscoveryViewController>(weak.lock())) ((*pane).*action)();
    });
  };
  connect(connectInfoButton_, &QXDiscoveryViewController::connectInfoButtonAction);
  connect(wifiManualButton_, &QXDiscoveryViewController::wifiManualButtonAction);
  // Runs last, so the base's step finds this pane's outlets bound and its buttons connected.
  QXBoardingViewController::awakeFromNib();
}

void QXDiscoveryViewController::setupUI() {
  // While the flag is up, the base's call to the overridden setupConnectionOptions() returns at
  // once; the real call comes near the end of this method.
  inBaseSetup_ = true;
  QXBoardingViewController::setupUI();
  inBaseSetup_ = false;
  const QXBoardingEdition edition = QXBoardingEdition::current();

  if (radioSignalView_) radioSignalView_->setCenterOffset({0.75, -0.5});
  if (wifiManualButton_) {
    wifiManualButton_->setFontSize(11);
    wifiManualButton_->setTitleLineOffset(-2);
    wifiManualButton_->setBold(true);
  }

  // Fills the label before the monitor starts, so it has text even if no change is ever reported.
  updateWiFiNetworkLabel();
  if (radioSignalView_) radioSignalView_->startAnimation();

  reachability_ = discovery_.makeReachability();
  if (reachability_) {
    // Both callbacks share this closure because the refresh works out the state itself. It goes
    // through the main queue, as the label may be touched on the main thread only, and holds the
    // pane weakly, since the pane owns the monitor that keeps the closure.
    const auto update = [weak = std::weak_ptr<QXDiscoveryViewController>(self()), queue = environment().mainQueue] {
      queue->post([weak] {
        if (auto pane = weak.lock()) pane->updateWiFiNetworkLabel();
      });
    };
    // Set before start(), so that a change reported straight away finds its callback.
    reachability_->setCallbacks(update, update);
    reachability_->start();
  }

  if (QXBoardingLightButton* support = supportButton()) {
    // Half the height makes the ends full half circles: a height of 28 gives a radius of 14.
    support->setCornerRadius(support->height() / 2.0);
    support->setFontSize(14);
    support->setTitleLineOffset(1);
  }

  // The manual button is never narrower than the connect-info button.
  if (connectInfoButton_) connectInfoButton_->sizeToFitMinWidth(connectInfoButton_->width());
  if (wifiManualButton_) wifiManualButton_->sizeToFitMinWidth(connectInfoButton_ ? connectInfoButton_->width() : 0);

  // Must follow the general styling above, as it resets the title offsets of 1 and -2 set there to
  // 0 for these two editions.
  if (edition.drawing || edition.vexa) {
    if (supportButton()) supportButton()->setTitleLineOffset(0);
    if (wifiManualButton_) wifiManualButton_->setTitleLineOffset(0);
  }

  if (edition.vexa) {
    if (wifiNetworkLabel_) wifiNetworkLabel_->setTextColor(QXAppearanceMac::boardingDarkColor());
    if (wifiNetworkIcon_ && !wifiNetworkIcon_->pixmap().isNull()) {
      wifiNetworkIcon_->setPixmap(QPixmap::fromImage(interface_helpers::imageTintedWithColor(
          wifiNetworkIcon_->pixmap().toImage(), QXAppearanceMac::boardingDarkColor())));
    }
    if (supportButton()) supportButton()->applyAlternateVexaStyle();
    if (connectInfoButton_) connectInfoButton_->setImage(std::nullopt);
    // The display limit is queried for this edition only; the others hide the warning without
    // asking.
    if (displayLimitWarningLabel_) displayLimitWarningLabel_->setHidden(!discovery_.displayLimitReached());
  } else if (displayLimitWarningLabel_) {
    displayLimitWarningLabel_->setHidden(true);
  }

  setupConnectionOptions();
  if (discovery_.connectivity) {
    // The flag records that the observer was really added, so shutdown() removes it only in that
    // case.
    discovery_.connectivity->addObserver(self(), kOfficeMode);
    observingOfficeMode_ = true;
  }
}

void QXDiscoveryViewController::setupConnectionOptions() {
  // The base's set-up asks first; this pane places its control once its own steps have run.
  if (inBaseSetup_) return;
  connectionOptions_ = QXBoardingEdition::current().vexa
                           ? connection_options::ConnectionOptionsViewController::defaultLightStyle(
                                 environment().connectionOptions)
                           : connection_options::ConnectionOptionsViewController::defaultDarkStyle(
                                 environment().connectionOptions);
  QWidget* control = connectionOptions_->view();
  QWidget* container = otherContentView_ ? otherContentView_.data() : view();
  // The control sits flush with the container's right edge: 120 wide in a container of 800, it
  // lands at x 680. Qt hides a widget when its parent changes, which is why show() follows.
  control->setParent(container);
  control->move(container->width() - control->width(), kConnectionOptionsTop);
  control->show();
  // The control takes the corner where the network label stood. Later refreshes still change the
  // label's text and position but not its visibility, so it stays hidden.
  if (wifiNetworkIcon_) wifiNetworkIcon_->setHidden(true);
  if (wifiNetworkLabel_) wifiNetworkLabel_->setHidden(true);
}

// May run twice: the monitor pointer is cleared and the observer flag lowered, so a second call
// skips both. It must run while a shared owner still exists, because removing the observer goes
// through self().
void QXDiscoveryViewController::shutdown() {
  QXBoardingViewController::shutdown();
  if (radioSignalView_) radioSignalView_->stopAnimation();
  if (reachability_) {
    reachability_->stop();
    reachability_.reset();
  }
  if (observingOfficeMode_ && discovery_.connectivity) {
    discovery_.connectivity->removeObserver(self(), kOfficeMode);
    observingOfficeMode_ = false;
  }
}

// Sets the starting point for buildInAnimation(), which fades the same two views up to 1; without
// this step they would already be visible and there would be nothing to fade.
void QXDiscoveryViewController::buildInAnimationInit() {
  if (!environment().mainQueue->isMainThread()) log().assertion("[NSThread isMainThread]", "");
  setAlpha(otherContentView_, 0);
  setAlpha(closeButton(), 0);
}

void QXDiscoveryViewController::buildInAnimation(std::function<void()> completion) {
  auto weak = std::weak_ptr<QXDiscoveryViewController>(self());
  // The completion is handed over apart from the animation block, so it does not depend on the
  // pane still being alive, while the block itself does nothing once the pane has gone.
  discovery_.panes.animateViews(
      kBuildIn, 0,
      [weak] {
        auto pane = weak.lock();
        if (!pane) return;
        animateAlpha(pane->otherContentView_, 1);
        animateAlpha(pane->closeButton(), 1);
      },
      std::move(completion));
}

void QXDiscoveryViewController::buildOutAnimation(std::function<void()> completion) {
  auto weak = std::weak_ptr<QXDiscoveryViewController>(self());
  discovery_.panes.animateViews(
      kBuildOut, 0,
      [weak] {
        auto pane = weak.lock();
        if (!pane) return;
        // The ring is stopped here as well as in shutdown(), so it no longer runs while the pane
        // fades out.
        if (pane->radioSignalView_) pane->radioSignalView_->stopAnimation();
        animateAlpha(pane->otherContentView_, 0);
        animateAlpha(pane->logoImageView(), 0);
      },
      std::move(completion));
}

void QXDiscoveryViewController::connectInfoButtonAction() { invokeTarget(connectInfoTarget_, this); }
void QXDiscoveryViewController::wifiManualButtonAction() { invokeTarget(wifiManualTarget_, this); }

void QXDiscoveryViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system,
                                                       const std::string& keypath) {
  // Both the sender and the key must match, so another system that has a key of the same name does
  // not trigger a refresh.
  if (&system == discovery_.connectivity.get() && keypath == kOfficeMode) updateWiFiNetworkLabel();
}

// Rebuilds text, icon and position from the current state, so it can be called at any time on the
// main thread, whatever has changed.
void QXDiscoveryViewController::updateWiFiNetworkLabel() {
  if (!environment().mainQueue->isMainThread()) log().assertion("[NSThread isMainThread]", "");
  if (!wifiNetworkLabel_ || !wifiNetworkIcon_) return;
  const auto interface = discovery_.wifi ? discovery_.wifi->interface_name() : std::nullopt;
  // The link is checked only when the client names an interface. A true result therefore also
  // means that the Wi-Fi client exists, which the next line relies on.
  const bool on = interface && discovery_.linkUp(*interface);
  // A link that is up without a network name gives an empty text, not the "off" wording. Office
  // mode is appended in either case, after a space.
  std::string text = on ? discovery_.wifi->ssid().value_or("") : environment().localized("discovery/wifiOff");
  if (discovery_.connectivity && discovery_.connectivity->officeMode()) {
    text += " " + environment().localized("discovery/officeMode");
  }
  setImageNamed(*wifiNetworkIcon_, on ? "discovery-wifi" : "discovery-wifi-off");
  wifiNetworkLabel_->setStringValue(QString::fromStdString(text));
  // The label must take its new size before the arithmetic below reads it; otherwise a longer name
  // would be placed by the old width and run past the inset.
  wifiNetworkLabel_->adjustSize();

  // Placed as the window system would: right edge 36 in, top 22 down; the icon's bottom one
  // point above the label's.
  const int width = view()->width();
  const int height = view()->height();
  const QSize label = wifiNetworkLabel_->size();
  const QSize icon = wifiNetworkIcon_->size();
  const int labelX = width - kLabelRightInset - label.width();
  // Heights are measured from the bottom here and flipped in the moves. In a view of 800 by 600
  // with a 100 by 20 label and a 16 by 16 icon, labelX is 664 and labelBottomUp 558, so the label
  // goes to (664, 22) and the icon to (648, 25), their bottoms at 42 and 41.
  const int labelBottomUp = height - kLabelTopInset - label.height();
  wifiNetworkLabel_->move(labelX, height - labelBottomUp - label.height());
  wifiNetworkIcon_->move(labelX - icon.width(), height - (labelBottomUp + 1) - icon.height());
}

}  // namespace app::server_boarding::tessaron_panes
