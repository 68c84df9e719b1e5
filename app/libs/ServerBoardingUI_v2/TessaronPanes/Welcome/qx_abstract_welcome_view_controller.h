// QXAbstractWelcomeViewController: the base of the welcome panes shown in their own window after
// the first connection: the do-not-show-again checkbox and the block that reports it (YES exactly
// when the box is checked). Main thread only; made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>

#include <functional>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"

namespace app::server_boarding::tessaron_panes {

class QXAbstractWelcomeViewController : public QXBoardingViewController {
 public:
  void setDontShowWelcomeAgainBlock(std::function<void(bool)> block) { dontShowWelcomeAgainBlock_ = std::move(block); }
  QCheckBox* dontShowThisAgainButton() const { return dontShowThisAgainButton_; }
  virtual void dontShowThisAgainButtonPressed();

 protected:
  QXAbstractWelcomeViewController(std::string className, SetupInterface setupInterface, QXPaneEnvironment environment);
  void awakeFromNib() override;
  const QXPaneEnvironment& panes() const { return panes_; }
  // Clicks the window's close button, so the window closes through its own close action.
  void close();

 private:
  QXPaneEnvironment panes_;
  std::function<void(bool)> dontShowWelcomeAgainBlock_;
  QPointer<QCheckBox> dontShowThisAgainButton_;
};

}  // namespace app::server_boarding::tessaron_panes
