/*
 * Continues from the quotation pane: the logo starts at the frame stored there and travels to its
 * own designed place, while title, subtitle and Next button fade in one after another. setupUI
 * notes the logo's designed frame, the preparation overwrites the logo's geometry and hides the
 * texts, and the build-in animation restores both, so the three have to run in that order. The
 * logo takes no part in the build-out.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Setup/qx_setup_view_controller.h"

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Quote/qx_quote_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "ui_QXSetupViewController.h"

namespace app::server_boarding::tessaron_panes {

namespace {
// By the first values the title fades from 0.4 to 0.55 s, the subtitle from 0.5 to 0.65 s and the
// button from 0.6 to 0.75 s. The logo moves from 0.25 s and also ends at 0.75 s.
constexpr QXPaneTime kLogoDuration{0.5, 0.1};
constexpr QXPaneTime kLogoDelay{0.25, 0.05};
constexpr QXPaneTime kFadeDuration{0.15, 0.03};
constexpr QXPaneTime kTitleDelay{0.4, 0.08};
constexpr QXPaneTime kSubtitleDelay{0.5, 0.1};
constexpr QXPaneTime kNextDelay{0.6, 0.12};
constexpr QXPaneTime kOutDuration{0.25, 0.05};
}  // namespace

QXSetupViewController::QXSetupViewController(QXPaneEnvironment environment)
    : QXBoardingViewController(
          "QXSetupViewController",
          [](QWidget* view) {
            Ui::QXSetupViewController form;
            form.setupUi(view);
          },
          environment.boarding),
      panes_(environment.resolved()) {}

void QXSetupViewController::setupUI() {
  QXBoardingViewController::setupUI();
  setDefaultHeroImage();
  // Noted before buildInAnimationInit puts the logo elsewhere; this is the frame the animation
  // returns to.
  if (logoImageView()) logoFrame_ = logoImageView()->geometry();
}

void QXSetupViewController::buildInAnimationInit() {
  const auto state = boardingContext() ? boardingContext()->stateForKey(kDogLogoStateKey) : nullptr;
  // Without a context or a stored state the frame is a null rectangle, so the logo starts from an
  // empty one at its parent's origin.
  buildInAnimationInitWithDogLogoFrame(state ? toQRect(state->frame) : QRect());
}

void QXSetupViewController::buildInAnimationInitWithDogLogoFrame(const QRect& frame) {
  if (QLabel* logo = logoImageView()) logo->setGeometry(frame);
  // Read before the subtitle is set to 0. A second call before the fade-in would note 0 and leave
  // the subtitle invisible.
  subtitleAlpha_ = alphaOf(subtitleTextField());
  setAlpha(titleTextField(), 0);
  setAlpha(subtitleTextField(), 0);
  setAlpha(nextButton(), 0);
}

void QXSetupViewController::buildInAnimation(std::function<void()> completion) {
  const bool fast = panes_.fastAnimations();
  auto weak = std::weak_ptr<QXSetupViewController>(std::static_pointer_cast<QXSetupViewController>(shared_from_this()));
  // Each step reaches its view through the pane, so a pane gone midway leaves the rest undone.
  const auto step = [&](QXPaneTime duration, QXPaneTime delay, void (*animate)(QXSetupViewController&),
                        std::function<void()> done) {
    // The weak pointer and the function pointer are captured by value because this block may run
    // after step and its local references are gone.
    panes_.animateViews(
        duration.pick(fast), delay.pick(fast),
        [weak, animate] {
          if (auto self = weak.lock()) animate(*self);
        },
        std::move(done));
  };
  // The four steps are handed over together; their delays, not a chain of completions, keep them
  // in order.
  step(kLogoDuration, kLogoDelay, [](QXSetupViewController& self) { animateFrame(self.logoImageView(), self.logoFrame_); },
       nullptr);
  step(kFadeDuration, kTitleDelay, [](QXSetupViewController& self) { animateAlpha(self.titleTextField(), 1); }, nullptr);
  step(kFadeDuration, kSubtitleDelay,
       [](QXSetupViewController& self) { animateAlpha(self.subtitleTextField(), self.subtitleAlpha_); }, nullptr);
  // The completion rides on the button's fade because no other step ends later. A change to the
  // timings that lets the logo finish after it would report the end too early.
  step(kFadeDuration, kNextDelay, [](QXSetupViewController& self) { animateAlpha(self.nextButton(), 1); },
       std::move(completion));
}

void QXSetupViewController::buildOutAnimation(std::function<void()> completion) {
  auto weak = std::weak_ptr<QXSetupViewController>(std::static_pointer_cast<QXSetupViewController>(shared_from_this()));
  panes_.animateViews(
      kOutDuration.pick(panes_.fastAnimations()), 0,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Only the texts and the button fade out; the logo and the hero picture are left as they
        // are.
        animateAlpha(self->titleTextField(), 0);
        animateAlpha(self->subtitleTextField(), 0);
        animateAlpha(self->nextButton(), 0);
      },
      std::move(completion));
}

}  // namespace app::server_boarding::tessaron_panes
