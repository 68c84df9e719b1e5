/*
 * Plays the opening sequence in two stages: the quotation fades in, and its completion starts the
 * quotation's fade-out together with the moves of the hero picture and the logo. setupUI notes the
 * hero's designed frame before the preparation pushes the picture out of view, and the second
 * stage brings it back there. On the way out the logo's frame and alpha are stored in the boarding
 * context for the set-up pane to pick up.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Quote/qx_quote_view_controller.h"

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "ui_QXQuoteViewController.h"

namespace app::server_boarding::tessaron_panes {

using interface_helpers::QXLineHeightTextField;

namespace {
constexpr QXPaneTime kQuoteInDuration{2.0, 0.4};
constexpr QXPaneTime kQuoteInDelay{0.15, 0.03};
constexpr QXPaneTime kSecondDelay{0.5, 0.1};
constexpr QXPaneTime kQuoteOutDuration{0.2, 0.04};
constexpr QXPaneTime kHeroDuration{0.3, 0.06};
constexpr int kLogoX = 91;
}  // namespace

QXQuoteViewController::QXQuoteViewController(QXPaneEnvironment environment)
    : QXBoardingViewController(
          "QXQuoteViewController",
          [](QWidget* view) {
            Ui::QXQuoteViewController form;
            form.setupUi(view);
          },
          environment.boarding),
      panes_(environment.resolved()) {}

void QXQuoteViewController::awakeFromNib() {
  quoteTextField_ = outlet<interface_helpers::QXLineHeightTextField>(view(), "quoteTextField");
  QXBoardingViewController::awakeFromNib();
}

void QXQuoteViewController::setupUI() {
  QXBoardingViewController::setupUI();
  // The file's text becomes the field's value, so its line height applies.
  if (QXLineHeightTextField* quote = quoteTextField(); quote != nullptr && quote->stringValue().isEmpty()) {
    quote->setStringValue(quote->text());
  }
  setDefaultHeroImage();
  // Has to be taken before buildInAnimationInit, which moves the picture away from this frame.
  if (heroImageView()) heroFrame_ = heroImageView()->geometry();
}

void QXQuoteViewController::buildInAnimationInit() {
  setAlpha(quoteTextField(), 0);
  // The left edge goes to the view's right edge: in a view 920 wide, the picture starts at x =
  // 920. Its height on the pane does not change.
  if (QLabel* hero = heroImageView()) hero->move(view()->width(), hero->y());
}

void QXQuoteViewController::buildInAnimation(std::function<void()> completion) {
  const bool fast = panes_.fastAnimations();
  auto weak = std::weak_ptr<QXQuoteViewController>(std::static_pointer_cast<QXQuoteViewController>(shared_from_this()));
  panes_.animateViews(
      kQuoteInDuration.pick(fast), kQuoteInDelay.pick(fast),
      [weak] {
        if (auto self = weak.lock()) animateAlpha(self->quoteTextField(), 1);
      },
      [weak, fast, completion = std::move(completion)] {
        auto self = weak.lock();
        // If the pane goes away during the first stage, the second is not started and the
        // completion is not called.
        if (!self) return;
        self->panes_.animateViews(
            kQuoteOutDuration.pick(fast), kSecondDelay.pick(fast),
            [weak] {
              if (auto pane = weak.lock()) animateAlpha(pane->quoteTextField(), 0);
            },
            nullptr);
        // Starts alongside the quotation's fade-out with the same delay. It carries the completion
        // because it is the longer of the two, 0.3 s against 0.2 s.
        self->panes_.animateViews(
            kHeroDuration.pick(fast), kSecondDelay.pick(fast),
            [weak] {
              auto pane = weak.lock();
              if (!pane) return;
              animateFrame(pane->heroImageView(), pane->heroFrame_);
              if (QLabel* logo = pane->logoImageView()) {
                QRect frame = logo->geometry();
                // moveLeft shifts the whole rectangle, so the logo keeps its size and vertical
                // position.
                frame.moveLeft(kLogoX);
                animateFrame(logo, frame);
              }
            },
            completion);
      });
}

void QXQuoteViewController::buildOutAnimation(std::function<void()> completion) {
  // The state is stored before the completion runs, since the completion may bring up the pane
  // that reads it. Without a logo or a context nothing is stored.
  if (QLabel* logo = logoImageView(); logo != nullptr && boardingContext()) {
    boardingContext()->storeUIState(
        QXBoardingFlowContextUIItemState::stateWithKey(kDogLogoStateKey, toCGRect(logo->geometry()), alphaOf(logo)));
  }
  if (completion) completion();
}

}  // namespace app::server_boarding::tessaron_panes
