/*
 * Runs a pane whose devices picture and label block arrive from opposite vertical directions while
 * they fade in. The widgets are looked up in the loaded form first, and the picture's designed
 * alpha is noted then. The build-in preparation notes where both constraints stand, shifts them
 * apart and makes the views transparent, and the build-in animation brings everything back to
 * those noted values. The preparation therefore has to run before the animation. The animation
 * blocks hold the pane weakly and do nothing once it is gone.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/GetApp/qx_get_app_view_controller.h"

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "ui_QXGetAppViewController-Vexa.h"
#include "ui_QXGetAppViewController.h"

namespace app::server_boarding::tessaron_panes {

namespace {
// Each pair holds two speeds that pick(fast) chooses between; the second value is a fifth of the
// first.
constexpr QXPaneTime kInDuration{0.35, 0.07};
constexpr QXPaneTime kInDelay{0.25, 0.05};
constexpr QXPaneTime kGetAppViewControllerOutDuration{0.25, 0.05};
constexpr double kSlide = 100;

// Both instantiations return the same SetupInterface type, which lets the constructor choose
// between two unrelated form classes with one conditional expression. The form object may die
// after setupUi, because the widgets belong to the view.
template <typename Form>
QXBoardingViewController::SetupInterface formSetup() {
  return [](QWidget* view) {
    Form form;
    form.setupUi(view);
  };
}
}  // namespace

// The interface name and the form are chosen by the same edition test and have to stay in step.
QXGetAppViewController::QXGetAppViewController(QXPaneEnvironment environment)
    : QXBoardingViewController(QXBoardingEdition::current().vexa ? "QXGetAppViewController-Vexa"
                                                                 : "QXGetAppViewController",
                               QXBoardingEdition::current().vexa ? formSetup<Ui::QXGetAppViewController_Vexa>()
                                                                 : formSetup<Ui::QXGetAppViewController>(),
                               environment.boarding),
      panes_(environment.resolved()) {}

void QXGetAppViewController::awakeFromNib() {
  appURLTextField_ = outlet<QLabel>(view(), "appURLTextField");
  sheetDevicesImage_ = outlet<QLabel>(view(), "sheetDevicesImage");
  sheetLabels_ = outlet<QWidget>(view(), "sheetLabels");
  if (sheetDevicesImage_) imageCenterConstraint_ = new QXCenterYConstraint(sheetDevicesImage_);
  if (sheetLabels_) labelsCenterConstraint_ = new QXCenterYConstraint(sheetLabels_);
  QXBoardingViewController::awakeFromNib();
  // Read before buildInAnimationInit sets the picture to 0; read later, the fade-in would end at
  // an invisible picture.
  originalDevicesAlpha_ = alphaOf(sheetDevicesImage_);
}

void QXGetAppViewController::setupUI() {
  QXBoardingViewController::setupUI();
  if (appURLTextField_) {
    QPalette palette = appURLTextField_->palette();
    palette.setColor(QPalette::WindowText,
                     interface_helpers::QXAppearanceMac::defaultRedColor(QXBoardingEdition::current().drawing));
    appURLTextField_->setPalette(palette);
    // The red link would not read on the dark panes: it sits on a white chip, where it keeps 4.5:1.
    if (!QXBoardingEdition::current().vexa) {
      appURLTextField_->setAttribute(Qt::WA_StyledBackground);
      appURLTextField_->setStyleSheet(QStringLiteral("background-color: white; border-radius: 4px; padding: 2px 6px;"));
      // The padding adds 12 px to the width and 4 px to the height, so the label is resized to its
      // new size hint.
      appURLTextField_->adjustSize();
    }
  }
  if (QXBoardingEdition::current().drawing && sheetDevicesImage_) {
    setImageNamed(*sheetDevicesImage_, "BoardingDevices-Drennor");
  }
}

// Notes each resting constant, then displaces it: with both at 20, the picture starts at -80 and
// the labels at 120. A second call before the build-in animation would note the displaced values
// as the resting ones.
void QXGetAppViewController::buildInAnimationInit() {
  const bool vexa = QXBoardingEdition::current().vexa;
  if (imageCenterConstraint_) {
    originalImageYConstant_ = imageCenterConstraint_->constant();
    imageCenterConstraint_->setConstant(originalImageYConstant_ - kSlide);
  }
  if (labelsCenterConstraint_) {
    originalLabelsYConstant_ = labelsCenterConstraint_->constant();
    labelsCenterConstraint_->setConstant(originalLabelsYConstant_ + kSlide);
  }
  setAlpha(nextButton(), 1);
  setAlpha(sheetDevicesImage_, 0);
  setAlpha(sheetLabels_, 0);
  // Only the edition that fades its title in starts with it transparent; buildInAnimation leaves
  // the title alone otherwise, so a 0 here would keep it hidden.
  setAlpha(titleTextField(), vexa ? 0 : 1);
}

// shared_from_this needs a pane already owned by a shared_ptr, so this cannot run from the
// constructor. The completion goes to animateViews directly and does not depend on the weak
// pointer.
void QXGetAppViewController::buildInAnimation(std::function<void()> completion) {
  const bool fast = panes_.fastAnimations();
  auto weak =
      std::weak_ptr<QXGetAppViewController>(std::static_pointer_cast<QXGetAppViewController>(shared_from_this()));
  panes_.animateViews(
      kInDuration.pick(fast), kInDelay.pick(fast),
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        animateAlpha(self->sheetDevicesImage_, self->originalDevicesAlpha_);
        animateAlpha(self->sheetLabels_, 1);
        if (QXBoardingEdition::current().vexa) animateAlpha(self->titleTextField(), 1);
        if (self->imageCenterConstraint_) self->imageCenterConstraint_->animateConstant(self->originalImageYConstant_);
        if (self->labelsCenterConstraint_) self->labelsCenterConstraint_->animateConstant(self->originalLabelsYConstant_);
      },
      std::move(completion));
}

void QXGetAppViewController::buildOutAnimation(std::function<void()> completion) {
  auto weak =
      std::weak_ptr<QXGetAppViewController>(std::static_pointer_cast<QXGetAppViewController>(shared_from_this()));
  panes_.animateViews(
      kGetAppViewControllerOutDuration.pick(panes_.fastAnimations()), 0,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The casts give the list one element type, as the widgets come as different pointer
        // classes. The views only fade here; their constraints stay where they are.
        for (QWidget* view : {static_cast<QWidget*>(self->titleTextField()),
                              static_cast<QWidget*>(self->subtitleTextField()),
                              static_cast<QWidget*>(self->nextButton()), static_cast<QWidget*>(self->sheetDevicesImage_),
                              self->sheetLabels_.data()}) {
          animateAlpha(view, 0);
        }
      },
      std::move(completion));
}

}  // namespace app::server_boarding::tessaron_panes
