/*
 * Shows the QR code, its text, the address in separate fields and the other interfaces, and renews
 * them from a provider. setupUI() makes the provider and fills the pane at once through
 * refreshTimerCallback(); the repeating timer later calls the same method, and it has to be
 * started separately. The values come from QXRefreshManualWiFi(), and an empty one leaves its
 * widget unchanged. shutdown() stops the timer and the signal ring.
 */
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/ManualWiFi/qx_manual_wifi_view_controller.h"

#include <QtGui/QPixmap>

#include <fmt/format.h>

#include "app/libs/QRCode/ServerUI/qx_qrcode_image_rep.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/ManualWiFi/qx_manual_wifi_refresh.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "ui_QXManualWiFiViewController.h"

namespace app::server_boarding::connect_panes {

using framework::foundation::QXLogLevel;
using tessaron_panes::animateAlpha;
using tessaron_panes::outlet;
using tessaron_panes::setAlpha;

namespace {
constexpr tessaron_panes::QXPaneTime kBuildIn{0.5, 0.1};
// A single value: unlike the build-in, the build-out takes the same time with fast animations.
constexpr double kBuildOut = 0.3;
}  // namespace

// The panes are resolved first because connectivity is then looked for in them. The order is the
// caller's own, the boarding connection options', and last the global system's, so a system given
// by the caller is kept.
QXManualWiFiEnvironment QXManualWiFiEnvironment::resolved() const {
  QXManualWiFiEnvironment out = *this;
  out.panes = panes.resolved();
  if (!out.makeProvider) out.makeProvider = [] { return std::make_unique<qrcode::QXQRCodeImageRep>(); };
  if (!out.defaultAddress) out.defaultAddress = [] { return QXDefaultIPv4Address(); };
  if (!out.connectivity) out.connectivity = out.panes.boarding.connectionOptions.connectivity;
  if (!out.connectivity) out.connectivity = runtime_system::TRGlobal::globalSystem().connectivity();
  return out;
}

// The form is needed just to fill the view: the widgets belong to the view afterwards, and
// awakeFromNib() looks them up by name.
QXManualWiFiViewController::QXManualWiFiViewController(QXManualWiFiEnvironment environment)
    : QXBoardingViewController(
          "QXManualWiFiViewController",
          [](QWidget* view) {
            Ui::QXManualWiFiViewController form;
            form.setupUi(view);
          },
          environment.panes.boarding),
      manual_(environment.resolved()) {}

QXManualWiFiViewController::~QXManualWiFiViewController() = default;

void QXManualWiFiViewController::awakeFromNib() {
  QWidget* root = view();
  qrCodeImageView_ = outlet<QLabel>(root, "QRCodeImageView");
  payloadTextField_ = outlet<QLabel>(root, "QRCodePayloadTextField");
  interfaceTextField_ = outlet<QLabel>(root, "interfaceTextField");
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Looks for fieldTextField0, fieldTextField1 and so on, so the number in the form's name
    // decides which part of the address a label shows. The temporary string lives until the call
    // returns.
    fields_[i] = outlet<QLabel>(root, fmt::format("fieldTextField{}", i).c_str());
  }
  othersLabel_ = outlet<QLabel>(root, "othersLabel");
  othersTextView_ = outlet<QPlainTextEdit>(root, "othersTextView");
  magicNumbersContainerView_ = outlet<QWidget>(root, "magicNumbersContainerView");
  connectingMacContainerView_ = outlet<QWidget>(root, "connectingMacContainerView");
  errorMessageTextField_ = outlet<QLabel>(root, "errorMessageTextField");
  radioSignalView_ = outlet<tessaron_panes::QXRadioSignalView>(root, "radioSignalView");
  showManualConnectionInHomeButton_ = outlet<QAbstractButton>(root, "showManualConnectionInHomeButton");
  if (showManualConnectionInHomeButton_) {
    // toggled fires on a change made from code as well as on a click, so either one reaches the
    // connectivity system.
    QObject::connect(showManualConnectionInHomeButton_, &QAbstractButton::toggled, showManualConnectionInHomeButton_,
                     [this](bool) { showManualConnectionInHomeAction(); });
  }
  QXBoardingViewController::awakeFromNib();
}

void QXManualWiFiViewController::setupUI() {
  QXBoardingViewController::setupUI();
  if (payloadTextField_) payloadTextField_->clear();
  if (radioSignalView_) {
    radioSignalView_->setMainQueue(environment().mainQueue);
    radioSignalView_->startAnimation();
    radioSignalView_->setCenterOffset({0.75, -0.5});
  }
  // Must come before the refresh below, which returns early without a provider.
  provider_ = manual_.makeProvider();
  refreshTimerCallback();
  const bool vexa = QXBoardingEdition::current().vexa;
  // These two containers appear only in the vexa edition; the labels inside are filled either way.
  if (magicNumbersContainerView_) magicNumbersContainerView_->setHidden(!vexa);
  if (connectingMacContainerView_) connectingMacContainerView_->setHidden(!vexa);
}

// Works whether or not the timer was ever started, as stopRefreshTimer() accepts an empty one.
void QXManualWiFiViewController::shutdown() {
  QXBoardingViewController::shutdown();
  stopRefreshTimer();
  if (radioSignalView_) radioSignalView_->stopAnimation();
}

// A message takes the place of the code and its text, which are hidden while it stands. Passing
// none empties the label and shows both again.
void QXManualWiFiViewController::setErrorMessageString(std::optional<std::string> message) {
  errorMessage_ = std::move(message);
  if (errorMessageTextField_) errorMessageTextField_->setText(QString::fromStdString(errorMessage_.value_or("")));
  if (qrCodeImageView_) qrCodeImageView_->setHidden(errorMessage_.has_value());
  if (payloadTextField_) payloadTextField_->setHidden(errorMessage_.has_value());
}

void QXManualWiFiViewController::startRefreshTimer() {
  log().write(QXLogLevel::Info, "startRefreshTimer");
  // A second start keeps the running timer, so its rhythm is not reset and no two timers refresh
  // the pane.
  if (refreshTimer_) {
    log().write(QXLogLevel::Info, "already started");
    return;
  }
  // The timer holds the pane weakly: a strong pointer would form a cycle, since the pane owns the
  // timer, and would keep both alive until the timer is stopped.
  std::weak_ptr<QXBoardingViewController> weak = shared_from_this();
  refreshTimer_ = std::make_unique<interface_helpers::QXMainQueueRepeatingTimer>(
      environment().mainQueue,
      std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(kRefreshInterval)),
      [weak] {
        if (auto self = std::static_pointer_cast<QXManualWiFiViewController>(weak.lock())) self->refreshTimerCallback();
      });
}

void QXManualWiFiViewController::stopRefreshTimer() {
  log().write(QXLogLevel::Info, "stopRefreshTimer");
  if (refreshTimer_) refreshTimer_->invalidate();
  refreshTimer_.reset();
}

// Serves both the timer and setupUI(). What to show is computed first and then copied to the
// widgets, skipping those the form lacks.
void QXManualWiFiViewController::refreshTimerCallback() {
  QWidget* root = view();
  // A view counts as being in a window if it has a parent or is itself visible as a top-level
  // widget.
  const bool inWindow = root->parentWidget() != nullptr || root->isVisible();
  log().write(QXLogLevel::Info, fmt::format("selfWindow: {}", inWindow ? root->window()->objectName().toStdString()
                                                                        : std::string("(null)")));
  if (!inWindow) {
    log().write(QXLogLevel::Error, "refresh timer still going, going to stop it");
    // Ends the timer but not this refresh, so the call from setupUI() also fills a view that has
    // no parent yet.
    stopRefreshTimer();
  }
  if (!provider_) return;
  const auto shown = QXRefreshManualWiFi(*provider_, manual_.defaultAddress(), log());
  if (shown.errorMessage) setErrorMessageString(shown.errorMessage);
  if (shown.showCode && qrCodeImageView_) {
    // A successful refresh without an image clears the old code, so a stale one does not stay
    // beside new text.
    qrCodeImageView_->setPixmap(shown.image ? QPixmap::fromImage(*shown.image) : QPixmap());
  }
  if (shown.payload && payloadTextField_) payloadTextField_->setText(QString::fromStdString(*shown.payload));
  if (shown.interfaceName && interfaceTextField_) {
    interfaceTextField_->setText(QString::fromStdString(*shown.interfaceName));
  }
  if (shown.fields) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i]) fields_[i]->setText(QString::fromStdString((*shown.fields)[i]));
    }
  }
  // On an error the other interfaces stay as they were: others is empty then too, and going on
  // would hide the list.
  if (shown.errorMessage) return;
  if (othersLabel_) othersLabel_->setHidden(!shown.others);
  if (othersTextView_) {
    othersTextView_->setHidden(!shown.others);
    if (shown.others) othersTextView_->setPlainText(QString::fromStdString(*shown.others));
  }
}

// Passes on the button's state as it is now, so the setting follows the check mark in both
// directions.
void QXManualWiFiViewController::showManualConnectionInHomeAction() {
  log().write(QXLogLevel::Info, "showManualConnectionInHomeAction");
  if (manual_.connectivity && showManualConnectionInHomeButton_) {
    manual_.connectivity->setShowManualWifiButton(showManualConnectionInHomeButton_->isChecked());
  }
}

// Sets the starting point for buildInAnimation(), which raises the same three widgets to 1;
// without this there would be nothing to fade in.
void QXManualWiFiViewController::buildInAnimationInit() {
  setAlpha(titleTextField(), 0);
  setAlpha(subtitleTextField(), 0);
  setAlpha(nextButton(), 0);
}

void QXManualWiFiViewController::buildInAnimation(std::function<void()> completion) {
  std::weak_ptr<QXBoardingViewController> weak = shared_from_this();
  manual_.panes.animateViews(
      kBuildIn.pick(manual_.panes.fastAnimations()), 0,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        animateAlpha(self->titleTextField(), 1);
        animateAlpha(self->subtitleTextField(), 1);
        animateAlpha(self->nextButton(), 1);
      },
      std::move(completion));
}

void QXManualWiFiViewController::buildOutAnimation(std::function<void()> completion) {
  std::weak_ptr<QXBoardingViewController> weak = shared_from_this();
  manual_.panes.animateViews(
      kBuildOut, 0,
      [weak] {
        // shared_from_this() gives the base type. The cast is needed here, and not in the
        // build-in, because the error label belongs to this class.
        auto self = std::static_pointer_cast<QXManualWiFiViewController>(weak.lock());
        if (!self) return;
        animateAlpha(self->titleTextField(), 0);
        animateAlpha(self->subtitleTextField(), 0);
        animateAlpha(self->nextButton(), 0);
        animateAlpha(self->errorMessageTextField_, 0);
      },
      [completion = std::move(completion)] {
        // Tested here, so a caller may pass no completion.
        if (completion) completion();
      });
}

}  // namespace app::server_boarding::connect_panes
