// QXQuoteViewController: the pane that opens the first-time flow: a quotation fades in and out
// while the hero picture slides in from the right and the logo moves to its place; the flow moves
// on by itself once that has played, and the logo's last frame is left to the set-up pane as
// "DogLogo". Main thread only; made with std::make_shared.
#pragma once

#include <QtCore/QRect>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"

namespace app::server_boarding::tessaron_panes {

inline constexpr const char* kDogLogoStateKey = "DogLogo";

class QXQuoteViewController final : public QXBoardingViewController {
 public:
  explicit QXQuoteViewController(QXPaneEnvironment environment = {});

  void setupUI() override;
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  bool shouldAutoProgress() const override { return true; }
  bool shouldFadeTransition() const override { return false; }
  bool closeButtonHidden() const override { return true; }

  interface_helpers::QXLineHeightTextField* quoteTextField() const { return quoteTextField_; }

 protected:
  void awakeFromNib() override;

 private:
  QPointer<interface_helpers::QXLineHeightTextField> quoteTextField_;
  QXPaneEnvironment panes_;
  QRect heroFrame_;
};

}  // namespace app::server_boarding::tessaron_panes
