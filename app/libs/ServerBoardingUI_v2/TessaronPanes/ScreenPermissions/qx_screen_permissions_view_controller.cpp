/*
 * Connects the shared permission pane to the screen capture probe. The answer is taken once at
 * construction, which settles whether the pane is shown, and again on each click and each poll;
 * canAccessScreen_ follows these results. A refusal leads through the prompt and the poll to the
 * directions, and the first granted answer from either route goes to succeed.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/ScreenPermissions/qx_screen_permissions_view_controller.h"

#include <fmt/format.h>

#include "app/libs/InterfaceHelpers/qx_hex_colors.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "ui_QXScreenPermissionsViewController.h"

namespace app::server_boarding::tessaron_panes {

using framework::foundation::QXLogLevel;

namespace {
// The order is title, subtitle, detail: the rightTitle key fills the subtitle field and the
// rightSubtitle key the detail field.
constexpr QXPermissionsSuccessTexts kScreenPermissionsViewControllerSuccessTexts{"serverBoardingScreenPermission/success/leftTitle",
                                                  "serverBoardingScreenPermission/success/rightTitle",
                                                  "serverBoardingScreenPermission/success/rightSubtitle"};
}  // namespace

QXScreenPermissionsViewController::QXScreenPermissionsViewController(QXPermissionsEnvironment environment)
    : QXPermissionsPane(
          "QXScreenPermissionsViewController",
          [](QWidget* view) {
            Ui::QXScreenPermissionsViewController form;
            form.setupUi(view);
          },
          std::move(environment)) {
  // Asks through the base's accessor, because the environment parameter has already been moved
  // into the base.
  canAccessScreen_ = permissions().screen_capture().granted;
}

void QXScreenPermissionsViewController::awakeFromNib() {
  privacyBoxView_ = outlet<QWidget>(view(), "privacyBoxView");
  step3appName_ = outlet<QLabel>(view(), "step3appName");
  QXPermissionsPane::awakeFromNib();
}

void QXScreenPermissionsViewController::setupUI() {
  QXPermissionsPane::setupUI();
  if (privacyBoxView_) {
    const QColor box = interface_helpers::colorWithHexString("d4e2e0").value_or(QColor(Qt::lightGray));
    privacyBoxView_->setAttribute(Qt::WA_StyledBackground);
    // The selector names the box by its object name, so the colour and rounded corners do not
    // spread to its child widgets.
    privacyBoxView_->setStyleSheet(QStringLiteral("#privacyBoxView { background-color: %1; border-radius: 8px; }")
                                       .arg(box.name()));
  }
  if (step3appName_) step3appName_->setText(QString::fromStdString(environment().appName));
}

void QXScreenPermissionsViewController::enableClicked() {
  const auto capture = permissions().screen_capture();
  canAccessScreen_ = capture.granted;
  if (capture.granted) {
    // The user has just clicked in this window, so the application is not activated.
    succeed(false);
    return;
  }
  promptAndPoll();
  // The flag is tested before it is set: the first refused click finds it false and skips
  // openSecurityPref, while the second and later ones call it.
  if (shownSteps()) openSecurityPref();
  setShownSteps(true);
  if (detailField()) detailField()->setStringValue(QString::fromStdString(capture.fix));
  showDirections(nullptr);
}

void QXScreenPermissionsViewController::prompt() {
  const auto capture = permissions().screen_capture();
  log().write(QXLogLevel::Info, capture.granted ? std::string("Screen capture works")
                                                : fmt::format("No prompt on this desktop: {}", capture.fix));
}

void QXScreenPermissionsViewController::checkForSuccess() {
  const bool granted = permissions().screen_capture().granted;
  canAccessScreen_ = granted;
  // A poll can find the grant while another application is in front, hence the activation.
  if (granted) succeed(true);
}

void QXScreenPermissionsViewController::succeed(bool activate) {
  // keepPolling keeps its default, so the poll stops here. When the very first click is granted
  // there is no timer yet, and stopping does nothing.
  transitionToSuccess(kScreenPermissionsViewControllerSuccessTexts, true);
  if (activate) panes().activateApplication();
}

// Opens nothing: it counts the request and logs it, while enableClicked puts the fix into the
// detail field.
void QXScreenPermissionsViewController::openSecurityPref() {
  ++securityPrefOpenings_;
  log().write(QXLogLevel::Info, "No settings page for screen capture here: the directions give the fix");
}

}  // namespace app::server_boarding::tessaron_panes
