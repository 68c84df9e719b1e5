// QXGetAppViewController: the pane that asks the user to install the tablet application: a
// picture of the devices and a block of labels slide in from opposite sides. The display product
// loads the "-Vexa" interface file and fades its title in with the picture. Main thread only;
// made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"

namespace app::server_boarding::tessaron_panes {

class QXGetAppViewController final : public QXBoardingViewController {
 public:
  explicit QXGetAppViewController(QXPaneEnvironment environment = {});

  void setupUI() override;
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;

  QLabel* appURLTextField() const { return appURLTextField_; }
  QLabel* sheetDevicesImage() const { return sheetDevicesImage_; }
  QWidget* sheetLabels() const { return sheetLabels_; }
  QXCenterYConstraint* labelsCenterConstraint() const { return labelsCenterConstraint_; }
  QXCenterYConstraint* imageCenterConstraint() const { return imageCenterConstraint_; }
  double originalDevicesAlpha() const { return originalDevicesAlpha_; }

 protected:
  void awakeFromNib() override;

 private:
  QXPaneEnvironment panes_;
  QPointer<QLabel> appURLTextField_;
  QPointer<QLabel> sheetDevicesImage_;
  QPointer<QWidget> sheetLabels_;
  QPointer<QXCenterYConstraint> labelsCenterConstraint_;
  QPointer<QXCenterYConstraint> imageCenterConstraint_;
  double originalDevicesAlpha_ = 1;
  double originalImageYConstant_ = 0;
  double originalLabelsYConstant_ = 0;
};

}  // namespace app::server_boarding::tessaron_panes
