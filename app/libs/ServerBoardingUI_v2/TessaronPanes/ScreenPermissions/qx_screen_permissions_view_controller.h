// QXScreenPermissionsViewController: the capture pane, shown while the X display cannot be
// captured (it does not open, or MIT-SHM does not work). Each click on the enable button probes
// again: granted switches to success; refused prompts, polls and shows the directions, and from
// the second refused click on also points the user at the fix (no settings page exists here, so
// the detail field carries it). Main thread only; made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Permissions/qx_permissions_pane.h"

namespace app::server_boarding::tessaron_panes {

class QXScreenPermissionsViewController final : public QXPermissionsPane {
 public:
  // Asks once at once, so that shouldShow can be answered before the pane is shown.
  explicit QXScreenPermissionsViewController(QXPermissionsEnvironment environment = {});

  void setupUI() override;
  bool shouldShow() const override { return !canAccessScreen_; }
  void enableClicked() override;

  bool canAccessScreen() const { return canAccessScreen_; }
  QWidget* privacyBoxView() const { return privacyBoxView_; }
  QLabel* step3appName() const { return step3appName_; }
  // How many times the user was pointed at the fix after a repeated refusal.
  int securityPrefOpenings() const { return securityPrefOpenings_; }

 protected:
  void awakeFromNib() override;
  void prompt() override;
  void checkForSuccess() override;

 private:
  void openSecurityPref();
  void succeed(bool activate);

  bool canAccessScreen_ = false;
  int securityPrefOpenings_ = 0;
  QPointer<QWidget> privacyBoxView_;
  QPointer<QLabel> step3appName_;
};

}  // namespace app::server_boarding::tessaron_panes
