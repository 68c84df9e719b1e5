/*
 * Wires the checkbox in the loaded view to a handler that passes its state to a stored block, and
 * closes the window through its close button. Checkbox and block may both be absent, so each is
 * tested before use. A subclass that overrides awakeFromNib must still call this one, or the
 * checkbox stays unconnected.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Welcome/qx_abstract_welcome_view_controller.h"

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"

namespace app::server_boarding::tessaron_panes {

QXAbstractWelcomeViewController::QXAbstractWelcomeViewController(std::string className,
                                                                 SetupInterface setupInterface,
                                                                 QXPaneEnvironment environment)
    : QXBoardingViewController(std::move(className), std::move(setupInterface), environment.boarding),
      panes_(environment.resolved()) {}

void QXAbstractWelcomeViewController::awakeFromNib() {
  dontShowThisAgainButton_ = outlet<QCheckBox>(view(), "dontShowThisAgainButton");
  if (dontShowThisAgainButton_) {
    // The connection holds the pane weakly, so it neither extends the pane's life nor calls one
    // that is gone.
    QObject::connect(dontShowThisAgainButton_, &QCheckBox::clicked, view(), [weak = weak_from_this()] {
      if (auto pane = std::static_pointer_cast<QXAbstractWelcomeViewController>(weak.lock())) {
        pane->dontShowThisAgainButtonPressed();
      }
    });
  }
  QXBoardingViewController::awakeFromNib();
}

void QXAbstractWelcomeViewController::dontShowThisAgainButtonPressed() {
  if (!dontShowWelcomeAgainBlock_ || !dontShowThisAgainButton_) return;
  dontShowWelcomeAgainBlock_(dontShowThisAgainButton_->checkState() == Qt::Checked);
}

void QXAbstractWelcomeViewController::close() {
  if (QAbstractButton* button = closeButton())
    button->click();
  else
    log().write(framework::foundation::QXLogLevel::Warn, "No close button to close the welcome window with");
}

}  // namespace app::server_boarding::tessaron_panes
