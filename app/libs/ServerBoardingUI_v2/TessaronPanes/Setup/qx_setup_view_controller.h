// QXSetupViewController: the pane after the quote: it takes the logo over from the quote pane's
// last frame ("DogLogo" in the flow context; an empty rectangle at the origin when there is none),
// moves it to its own place and fades in its title, subtitle and Next button. Main thread only;
// made with std::make_shared.
#pragma once

#include <QtCore/QRect>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"

namespace app::server_boarding::tessaron_panes {

class QXSetupViewController final : public QXBoardingViewController {
 public:
  explicit QXSetupViewController(QXPaneEnvironment environment = {});

  void setupUI() override;
  void buildInAnimationInit() override;
  void buildInAnimationInitWithDogLogoFrame(const QRect& frame);
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  bool shouldFadeTransition() const override { return false; }
  bool closeButtonHidden() const override { return true; }

 private:
  QXPaneEnvironment panes_;
  QRect logoFrame_;
  double subtitleAlpha_ = 1;
};

}  // namespace app::server_boarding::tessaron_panes
