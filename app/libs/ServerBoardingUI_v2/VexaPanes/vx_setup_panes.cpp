/*
 * Implements the display product's set-up panes on top of generated Qt forms. A constructor hands
 * the base class a function that installs the form; when the view loads, `setupUI` finds the
 * widgets by object name, styles them for the current edition and sets their first state.
 * Animation methods then fade chosen widgets in and out, and user or device events leave a pane
 * through its delegate, a target action or an injected callback. State set before loading, such as
 * the error flags, decides the layout. The unblock pane is the one with locked state, because its
 * checks run away from the main queue.
 */
#include "app/libs/ServerBoardingUI_v2/VexaPanes/vx_setup_panes.h"

#include <QtGui/QFont>

#include <chrono>
#include <mutex>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow_context.h"
#include "platform/power/restart.h"
#include "ui_VXConfigViewController.h"
#include "ui_VXDisableRetinaViewController.h"
#include "ui_VXEnableRetinaViewController.h"
#include "ui_VXErrorViewController.h"
#include "ui_VXFWUpdateNeededViewController.h"
#include "ui_VXInstallKextViewController.h"
#include "ui_VXKextRebootViewController.h"
#include "ui_VXPlugViewController.h"
#include "ui_VXSetupViewController.h"
#include "ui_VXUnblockKextViewController.h"
#include "ui_VXUnsupportedFirmwareViewController.h"

namespace app::server_boarding::vexa_panes {

using framework::foundation::QXLogLevel;
using tessaron_panes::outlet;
using tessaron_panes::setAlpha;

namespace {

// Wraps a generated form as the set-up function the base class expects. The form object is dropped
// as soon as it has filled the view; the widgets live on as children of the view, and panes find
// them again by name through `outlet`.
template <typename Form>
QXBoardingViewController::SetupInterface form() {
  return [](QWidget* view) {
    Form built;
    built.setupUi(view);
  };
}

// Needs a pane owned by a shared pointer, so it can't be called from a constructor, where
// `shared_from_this` would throw. The cast restores the concrete type, and the weak result lets
// timers and button handlers refer to a pane without keeping it alive.
template <typename Pane>
std::weak_ptr<Pane> weakSelf(Pane& pane) {
  return std::static_pointer_cast<Pane>(pane.shared_from_this());
}

constexpr const char* kSupportEmailSubject = "vexa firmware update help";

}  // namespace

// The environment isn't moved, since it is used twice: the base takes its boarding part, and the
// pane then keeps the resolved form that `paneEnvironment` returns.
VXPane::VXPane(std::string className, SetupInterface setupInterface, VXPaneEnvironment environment)
    : QXBoardingViewController(std::move(className), std::move(setupInterface), environment.panes.boarding),
      vexa_(environment.resolved()) {}

// Shared by both directions of the fade: alpha 1 builds in and alpha 0 builds out. The views
// listed here must match those cleared in `buildInAnimationInit`.
void VXPane::fadeTitleViews(double alpha, std::function<void()> completion) {
  buildAnimation(vexa_.panes, {titleTextField(), subtitleTextField(), logoImageView(), nextButton()}, alpha,
                 std::move(completion));
}

VXSetupViewController::VXSetupViewController(VXPaneEnvironment environment)
    : VXSetupViewController("VXSetupViewController", form<Ui::VXSetupViewController>(), std::move(environment)) {}

// Lets a derived pane supply its own class name and form while keeping these animations.
VXSetupViewController::VXSetupViewController(std::string className, SetupInterface setupInterface,
                                             VXPaneEnvironment environment)
    : VXPane(std::move(className), std::move(setupInterface), std::move(environment)) {}

// Clears the views before the fade to 1 starts. A view left out here would be visible from the
// beginning, and one listed here but not in `fadeTitleViews` would stay invisible. The list type
// is spelled out because the pointers have different widget types.
void VXSetupViewController::buildInAnimationInit() {
  for (QWidget* view : std::initializer_list<QWidget*>{titleTextField(), subtitleTextField(), logoImageView(), nextButton()})
    setAlpha(view, 0);
}

void VXSetupViewController::buildInAnimation(std::function<void()> completion) { fadeTitleViews(1, std::move(completion)); }

void VXSetupViewController::buildOutAnimation(std::function<void()> completion) {
  fadeTitleViews(0, std::move(completion));
}

// Differs from the set-up pane in class name and form alone, so that form must offer the widgets
// the inherited fade uses.
VXFWUpdateNeededViewController::VXFWUpdateNeededViewController(VXPaneEnvironment environment)
    : VXSetupViewController("VXFWUpdateNeededViewController", form<Ui::VXFWUpdateNeededViewController>(),
                            std::move(environment)) {}

// Plug pane.

VXPlugViewController::VXPlugViewController(VXPaneEnvironment environment)
    : VXPane("VXPlugViewController", form<Ui::VXPlugViewController>(), std::move(environment)) {}

void VXPlugViewController::setupUI() {
  QXBoardingViewController::setupUI();
  // Held in a QPointer, which turns null if the label is destroyed with its view.
  deviceImageView_ = outlet<QLabel>(view(), "deviceImageView");
  applySupportButtonStyle(supportButton(), true);
}

// The title and the device image are the two views that fade here; both animations below use the
// same pair.
void VXPlugViewController::buildInAnimationInit() {
  setAlpha(titleTextField(), 0);
  setAlpha(deviceImageView_, 0);
}

void VXPlugViewController::buildInAnimation(std::function<void()> completion) {
  buildAnimation(paneEnvironment().panes, {titleTextField(), deviceImageView_}, 1, std::move(completion));
}

void VXPlugViewController::buildOutAnimation(std::function<void()> completion) {
  buildAnimation(paneEnvironment().panes, {titleTextField(), deviceImageView_}, 0, std::move(completion));
}

// A pane without a context counts as unplugged and is shown.
bool VXPlugViewController::shouldShow() const { return !(boardingContext() && boardingContext()->isVexaPlugged); }

// Asks to go forward on the first report of a plugged product and ignores later ones. Nothing
// resets the flag, so unplugging and plugging again doesn't produce a second request from the same
// pane.
void VXPlugViewController::boardingContextDidChange(const std::shared_ptr<QXBoardingFlowContext>& context) {
  QXBoardingViewController::boardingContextDidChange(context);
  if (!context || !context->isVexaPlugged || movingForward_) return;
  // Set before the delegate is called, so a context change reported from inside that call returns
  // early. It is set without a delegate too, so the delegate has to be in place before the product
  // is reported as plugged.
  movingForward_ = true;
  if (auto delegate = paneDelegate()) delegate->paneShouldGoForward(this);
}

// Config pane.

VXConfigViewController::VXConfigViewController(VXPaneEnvironment environment)
    : VXPane("VXConfigViewController", form<Ui::VXConfigViewController>(), std::move(environment)) {}

// Prepares the waiting state: the spinner runs from loading until `shutdown` stops it.
void VXConfigViewController::setupUI() {
  QXBoardingViewController::setupUI();
  warningLabel_ = outlet<interface_helpers::QXLineHeightTextField>(view(), "warningLabel");
  spinnerView_ = outlet<QProgressBar>(view(), "spinnerView");
  displayLimitWarningLabel_ = outlet<QWidget>(view(), "displayLimitWarningLabel");
  startSpinner(spinnerView_);
  applyLightText(*this, false);
  applyWhiteSpinner(spinnerView_);
  // Comes after the general light-text styling so that the warning ends up white and fully opaque
  // in this edition.
  if (QXBoardingEdition::current().olderDrawing && warningLabel_) {
    warningLabel_->setTextColor(Qt::white);
    setAlpha(warningLabel_, 1);
  }
  // Asked once per load. A limit reached later doesn't reveal the label on a pane that is already
  // loaded.
  if (displayLimitWarningLabel_) displayLimitWarningLabel_->setHidden(!paneEnvironment().displayLimitReached());
}

void VXConfigViewController::shutdown() {
  QXBoardingViewController::shutdown();
  stopSpinner(spinnerView_);
}

// Error pane.

VXErrorViewController::VXErrorViewController(VXPaneEnvironment environment)
    : VXPane("VXErrorViewController", form<Ui::VXErrorViewController>(), std::move(environment)) {}

// Stores the text without touching a widget, as the view isn't loaded yet; `setupUI` copies it
// into the field. No description becomes an empty string.
std::shared_ptr<VXErrorViewController> VXErrorViewController::initWithErrorDescription(
    const std::optional<std::string>& description, VXPaneEnvironment environment) {
  auto pane = std::make_shared<VXErrorViewController>(std::move(environment));
  pane->errorDescription_ = description.value_or("");
  return pane;
}

// Works before and after loading. The stored copy serves a later `setupUI`, and the field is
// updated directly when it already exists.
void VXErrorViewController::setErrorDescription(const std::string& description) {
  errorDescription_ = description;
  if (errorDescriptionTextField_) errorDescriptionTextField_->setStringValue(QString::fromStdString(description));
}

// Chooses between two layouts from `criticalError` and `canContinue`, which must therefore be set
// before the view loads. The shared part fills in the description and styles the email button; the
// rest shows or hides widgets for the chosen layout.
void VXErrorViewController::setupUI() {
  QXBoardingViewController::setupUI();
  errorDescriptionTextField_ = outlet<interface_helpers::QXLineHeightTextField>(view(), "errorDescriptionTextField");
  deviceImageView_ = outlet<QLabel>(view(), "deviceImageView");
  tryAgainButton_ = outlet<QXBoardingLightButton>(view(), "tryAgainButton");
  supportEmailButton_ = outlet<QPushButton>(view(), "supportEmailButton");
  // Created once, so running the set-up again while the constraint exists doesn't attach a second
  // one to the image.
  if (deviceImageView_ && !deviceImageVerticalConstraint_)
    deviceImageVerticalConstraint_ = new tessaron_panes::QXCenterYConstraint(deviceImageView_);

  applySupportButtonStyle(supportButton());
  applyLightText(*this);
  // Follows the general light-text styling, so this white and the 0.9 alpha are what the
  // description keeps.
  if (inDrawingEditions() && errorDescriptionTextField_) {
    errorDescriptionTextField_->setTextColor(Qt::white);
    setAlpha(errorDescriptionTextField_, 0.9);
  }
  if (errorDescriptionTextField_) errorDescriptionTextField_->setStringValue(QString::fromStdString(errorDescription_));
  if (supportEmailButton_) {
    QFont font(QStringLiteral("GothamRounded-Book"));
    font.setPointSizeF(32);
    supportEmailButton_->setFont(font);
    supportEmailButton_->setFlat(true);
    const QColor red = interface_helpers::QXAppearanceMac::defaultRedColor();
    supportEmailButton_->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(red.name()));
    // Without a configured support address the button text is empty.
    supportEmailButton_->setText(QString::fromStdString(environment().supportAddress.value_or("")));
  }

  // The ordinary layout offers the support button and hides the email and try-again buttons. It
  // returns here, so the title, subtitle and image stay as they were before this point.
  if (!criticalError) {
    if (supportEmailButton_) supportEmailButton_->setHidden(true);
    if (errorDescriptionTextField_) errorDescriptionTextField_->setHidden(false);
    if (tryAgainButton_) tryAgainButton_->setHidden(true);
    if (supportButton()) supportButton()->setHidden(false);
    return;
  }
  if (titleTextField()) titleTextField()->setStringValue(QStringLiteral("Vexa Error"));
  if (subtitleTextField()) subtitleTextField()->setStringValue(QStringLiteral("Please get in touch with our support team"));
  if (supportEmailButton_) supportEmailButton_->setHidden(false);
  if (deviceImageView_) setImageNamed(*deviceImageView_, "BoardingErrorIcon");
  if (tryAgainButton_) {
    tryAgainButton_->setHidden(false);
    // `canContinue` changes this label and nothing else in the pane; the click is handled the same
    // way for both texts.
    tryAgainButton_->setText(canContinue ? QStringLiteral("Continue") : QStringLiteral("Try Again"));
  }
  if (deviceImageVerticalConstraint_) deviceImageVerticalConstraint_->setConstant(-100);
  // The critical layout shows the email button in place of the general support button.
  if (supportButton()) supportButton()->setHidden(true);
}

// These four views match the build-in list below; the two buttons are not cleared, so they don't
// take part in the fade in.
void VXErrorViewController::buildInAnimationInit() {
  for (QWidget* shown : std::initializer_list<QWidget*>{titleTextField(), deviceImageView_, subtitleTextField(),
                                                        errorDescriptionTextField_})
    setAlpha(shown, 0);
}

void VXErrorViewController::buildInAnimation(std::function<void()> completion) {
  buildAnimation(paneEnvironment().panes,
                 {titleTextField(), deviceImageView_, subtitleTextField(), errorDescriptionTextField_}, 1,
                 std::move(completion));
}

// Takes the try-again and email buttons along as well, so that they don't remain on screen at full
// strength while the other views fade to 0.
void VXErrorViewController::buildOutAnimation(std::function<void()> completion) {
  buildAnimation(paneEnvironment().panes,
                 {titleTextField(), deviceImageView_, subtitleTextField(), errorDescriptionTextField_, tryAgainButton_,
                  supportEmailButton_},
                 0, std::move(completion));
}

void VXErrorViewController::clickedEmailButton() {
  openEmailTo(environment().supportAddress.value_or(""), kSupportEmailSubject);
}

// What trying again or continuing means is left to the delegate, which just receives a forward
// request.
void VXErrorViewController::clickedTryAgain() {
  if (auto delegate = paneDelegate()) delegate->paneShouldGoForward(this);
}

// Unsupported firmware.

VXUnsupportedFirmwareViewController::VXUnsupportedFirmwareViewController(VXPaneEnvironment environment)
    : VXPane("VXUnsupportedFirmwareViewController", form<Ui::VXUnsupportedFirmwareViewController>(),
             std::move(environment)) {}

void VXUnsupportedFirmwareViewController::setupUI() {
  QXBoardingViewController::setupUI();
  applySupportButtonStyle(supportButton());
  applyLightText(*this);
}

// Retina panes.

VXRetinaViewController::VXRetinaViewController(std::string className, SetupInterface setupInterface,
                                               std::string errorTitleKey, VXPaneEnvironment environment)
    : VXPane(std::move(className), std::move(setupInterface), std::move(environment)),
      errorTitleKey_(std::move(errorTitleKey)) {}

// Starts as a pure progress pane: both buttons and the error text are hidden while the spinner
// runs. `displayError` reverses this.
void VXRetinaViewController::setupUI() {
  QXBoardingViewController::setupUI();
  errorTextField_ = outlet<interface_helpers::QXLineHeightTextField>(view(), "errorTextField");
  progressIndicator_ = outlet<QProgressBar>(view(), "progressIndicator");
  applyBorderedNextButton(nextButton());
  if (backButton()) backButton()->setHidden(true);
  if (nextButton()) nextButton()->setHidden(true);
  if (errorTextField_) errorTextField_->setHidden(true);
  startSpinner(progressIndicator_);
  applyLightText(*this);
  applyWhiteSpinner(progressIndicator_);
}

// Loads the view first, because an error may come before the pane has been shown. If loading
// happened afterwards, `setupUI` would hide the buttons again and restart the spinner.
void VXRetinaViewController::displayError(const platform::foundation::QXError& error) {
  (void)view();
  stopSpinner(progressIndicator_);
  if (backButton()) backButton()->setHidden(false);
  if (nextButton()) nextButton()->setHidden(false);
  // The key comes from the derived pane's constructor, which is how the two Retina panes get
  // different titles from the same code.
  if (titleTextField()) titleTextField()->setStringValue(QString::fromStdString(environment().localized(errorTitleKey_)));
  if (subtitleTextField()) subtitleTextField()->setHidden(true);
  // With an empty description the field is left as it is, so a first error without text shows the
  // title and buttons alone.
  if (errorTextField_ && !error.description.empty()) {
    errorTextField_->setHidden(false);
    errorTextField_->setStringValue(QString::fromStdString(error.description));
  }
}

VXDisableRetinaViewController::VXDisableRetinaViewController(VXPaneEnvironment environment)
    : VXRetinaViewController("VXDisableRetinaViewController", form<Ui::VXDisableRetinaViewController>(),
                             "serverBoardingVexa/disableRetina/errorTitle", std::move(environment)) {}

void VXDisableRetinaViewController::viewDidAppear() { startSpinner(progressIndicator()); }

VXEnableRetinaViewController::VXEnableRetinaViewController(VXPaneEnvironment environment)
    : VXRetinaViewController("VXEnableRetinaViewController", form<Ui::VXEnableRetinaViewController>(),
                             "serverBoardingVexa/enableRetina/errorTitle", std::move(environment)) {}

// Driver panes.

VXInstallKextViewController::VXInstallKextViewController(VXPaneEnvironment environment)
    : VXPane("VXInstallKextViewController", form<Ui::VXInstallKextViewController>(), std::move(environment)) {}

void VXInstallKextViewController::setupUI() {
  QXBoardingViewController::setupUI();
  applyBorderedNextButton(nextButton());
  applyLightText(*this);
}

// The timer and the pane meet here: a check already under way when the pane stops polling, or
// goes, finds the registration gone and does nothing more.
struct VXUnblockKextViewController::Polling {
  // Guards both fields below, which the main thread and a running check can reach at the same
  // time.
  std::mutex lock;
  platform::dispatch::TimerRegistration timer;
  // Checks look at this flag and not at the timer, since releasing a registration can't recall a
  // check that has already begun.
  bool active = false;
};

VXUnblockKextViewController::VXUnblockKextViewController(VXPaneEnvironment environment)
    : VXPane("VXUnblockKextViewController", form<Ui::VXUnblockKextViewController>(), std::move(environment)),
      polling_(std::make_shared<Polling>()) {}

// Stopping uses the polling state directly and needs no `weakSelf`, which wouldn't work any more
// during destruction.
VXUnblockKextViewController::~VXUnblockKextViewController() { stopPollingTimer(); }

void VXUnblockKextViewController::setupUI() {
  QXBoardingViewController::setupUI();
  applyLightText(*this);
  if (auto* button = outlet<QAbstractButton>(view(), "securityAndPrivacyButton")) {
    // The button is also the context object, so the connection ends with it. The weak pointer
    // keeps the handler from prolonging the pane's life.
    QObject::connect(button, &QAbstractButton::clicked, button, [weak = weakSelf(*this)] {
      if (auto self = weak.lock()) self->securityAndPrivacyButtonAction();
    });
  }
}

void VXUnblockKextViewController::viewWillAppear() { startPollingTimer(); }
void VXUnblockKextViewController::viewWillDisappear() { stopPollingTimer(); }

// Takes the lock because a check may clear the flag from another thread.
bool VXUnblockKextViewController::isPolling() const {
  std::lock_guard held(polling_->lock);
  return polling_->active;
}

// A second call while polling returns early, so appearing twice doesn't create two timers. The
// callback holds the pane weakly and does nothing once it is gone.
void VXUnblockKextViewController::startPollingTimer() {
  std::lock_guard held(polling_->lock);
  if (polling_->active) return;
  polling_->active = true;
  // Called with the lock held, so `schedulePolling` must return without running the check itself:
  // the check takes the same non-recursive mutex and would deadlock.
  polling_->timer = paneEnvironment().schedulePolling(std::chrono::seconds(1), [weak = weakSelf(*this)] {
    if (auto self = weak.lock()) self->checkIfUserUnblockedKext();
  });
}

void VXUnblockKextViewController::stopPollingTimer() {
  // Declared before the guard so that it is destroyed after it. The old registration is thus
  // released with the mutex free, and a release that waits for a running check can't block one
  // that is waiting for the lock.
  platform::dispatch::TimerRegistration ended;
  std::lock_guard held(polling_->lock);
  ended = std::move(polling_->timer);
  polling_->active = false;
}

// Runs once per interval. While the driver is still blocked it returns and leaves the timer alone,
// so the next interval tries again; on success it ends the polling and passes the result to the
// main queue.
void VXUnblockKextViewController::checkIfUserUnblockedKext() {
  {
    // The lock covers just this test. It has to be free again before `stopPollingTimer`, which
    // locks the same mutex.
    std::lock_guard held(polling_->lock);
    if (!polling_->active) return;
  }
  if (!paneEnvironment().sudo->hasUserUnblockedKext()) return;
  // Stopped before the task is posted, so later ticks don't report again and `isPolling` is
  // already false when the target runs.
  stopPollingTimer();
  // The target expects the main queue. The pane is captured weakly, so if it goes away before the
  // task runs, the target isn't called.
  environment().mainQueue->post([weak = weakSelf(*this)] {
    auto self = weak.lock();
    if (!self) return;
    self->invokeTarget(self->unblocked, self.get());
  });
}

// This system has no policy that blocks the product's driver, so no settings page allows it.
void VXUnblockKextViewController::securityAndPrivacyButtonAction() {
  log().write(QXLogLevel::Info, "No security settings to open: the display product's driver needs no approval here");
}

// Reboot pane.

VXKextRebootViewController::VXKextRebootViewController(VXPaneEnvironment environment, std::function<bool()> restart)
    : VXPane("VXKextRebootViewController", form<Ui::VXKextRebootViewController>(), std::move(environment)),
      restart_(restart ? std::move(restart) : [] { return platform::power::requestRestart(); }) {}

void VXKextRebootViewController::setupUI() {
  QXBoardingViewController::setupUI();
  applyLightText(*this);
  // The same weak connection as on the unblock pane, ending in `restartAction`.
  if (auto* button = outlet<QAbstractButton>(view(), "restartButton")) {
    QObject::connect(button, &QAbstractButton::clicked, button, [weak = weakSelf(*this)] {
      if (auto self = weak.lock()) self->restartAction();
    });
  }
}

// `restart_` can be called without a check, because the constructor replaces an empty function
// with the platform's restart request. The answer affects the log line alone; the pane itself
// stays as it is in both cases.
void VXKextRebootViewController::restartAction() {
  const bool sent = restart_();
  log().write(QXLogLevel::Info, sent ? "Computer is going to restart!" : "Computer wouldn't restart\n");
}

}  // namespace app::server_boarding::vexa_panes
