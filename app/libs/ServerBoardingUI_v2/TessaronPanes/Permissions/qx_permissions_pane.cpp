/*
 * Carries the steps common to the permission panes, while subclasses supply the probe, the prompt
 * and the reaction to a click. A refused click in a subclass typically leads to the prompt, the
 * poll timer and the directions; a granted probe leads to transitionToSuccess. One flag,
 * succeeded_, decides what the Next button does, and the existence of the timer object is what
 * counts as polling. Callbacks that may outlive the pane hold it weakly.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Permissions/qx_permissions_pane.h"

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"

namespace app::server_boarding::tessaron_panes {

// Works on a copy, so the caller's environment is left as it was. A supplied permissions object is
// kept; the default fills an empty one, because permissions() dereferences the pointer without a
// check.
QXPermissionsEnvironment QXPermissionsEnvironment::resolved() const {
  QXPermissionsEnvironment out = *this;
  out.panes = panes.resolved();
  if (!out.permissions) out.permissions = platform::permissions::x11_permissions();
  return out;
}

QXPermissionsPane::QXPermissionsPane(std::string className, SetupInterface setupInterface,
                                     QXPermissionsEnvironment environment)
    : QXBoardingViewController(std::move(className), std::move(setupInterface), environment.panes.boarding),
      permissions_(environment.resolved()) {}

// The destructor body runs before the members are destroyed, so polling ends while the rest of the
// pane still exists.
QXPermissionsPane::~QXPermissionsPane() { stopPollTimer(); }

void QXPermissionsPane::awakeFromNib() {
  QWidget* root = view();
  introContainer_ = outlet<QWidget>(root, "introContainer");
  directionsContainer_ = outlet<QWidget>(root, "directionsContainer");
  detailField_ = outlet<interface_helpers::QXLineHeightTextField>(root, "detailField");
  successImage_ = outlet<QLabel>(root, "successImage");
  QXBoardingViewController::awakeFromNib();
  // Until success the Next button is the enable button.
  if (QAbstractButton* next = nextButton()) {
    // Drops the connections from clicked to the root view, including one the base's awakeFromNib
    // may just have made. Otherwise a single click could both ask for the permission and move the
    // flow on.
    QObject::disconnect(next, &QAbstractButton::clicked, root, nullptr);
    QObject::connect(next, &QAbstractButton::clicked, root, [weak = weakPane()] {
      auto pane = weak.lock();
      if (!pane) return;
      // The flag is read at each click, so success changes the button's action without
      // reconnecting it.
      if (pane->succeeded_)
        pane->nextButtonAction();
      else
        pane->enableClicked();
    });
  }
}

void QXPermissionsPane::setupUI() {
  QXBoardingViewController::setupUI();
  if (subtitleTextField()) subtitleTextField()->setMaximumLineHeight(40);
  if (successImage_) successImage_->setHidden(true);
  if (directionsContainer_) directionsContainer_->setHidden(true);
}

void QXPermissionsPane::buildInAnimationInit() {
  setAlpha(titleTextField(), 1);
  setAlpha(nextButton(), 1);
  setAlpha(introContainer_, 1);
}

void QXPermissionsPane::buildInAnimation(std::function<void()> completion) {
  // This pane has no entrance animation, so the completion is called at once. The test matters
  // because calling an empty std::function throws.
  if (completion) completion();
}

void QXPermissionsPane::buildOutAnimation(std::function<void()> completion) {
  panes().animateViews(
      kFadeDuration, 0,
      [weak = weakPane()] {
        auto pane = weak.lock();
        if (!pane) return;
        animateAlpha(pane->titleTextField(), 0);
        animateAlpha(pane->nextButton(), 0);
        animateAlpha(pane->introContainer_, 0);
      },
      std::move(completion));
}

// Geometry is relative to the parent, so the directions move to the hero's parent before taking
// its rectangle. Without a hero picture they keep their own parent and place. raise() then puts
// them above their siblings.
void QXPermissionsPane::showDirections(std::function<void()> shown) {
  QWidget* directions = directionsContainer_;
  QLabel* hero = heroImageView();
  if (directions != nullptr) {
    directions->setHidden(true);
    if (hero != nullptr) {
      directions->setParent(hero->parentWidget());
      directions->setGeometry(hero->geometry());
    }
    directions->raise();
  }
  panes().animateViews(
      kFadeDuration, 0,
      [weak = weakPane()] {
        auto pane = weak.lock();
        if (!pane) return;
        if (pane->directionsContainer_) pane->directionsContainer_->setHidden(false);
        if (pane->introContainer_) pane->introContainer_->setHidden(true);
      },
      std::move(shown));
}

void QXPermissionsPane::promptAndPoll() {
  prompt();
  startPollTimer();
}

// A running timer is kept, so repeated refused clicks neither add a second poll nor restart the
// current interval. The callback holds the pane weakly because the pane owns the timer; a strong
// pointer would make a cycle.
void QXPermissionsPane::startPollTimer() {
  if (pollTimer_) return;
  pollTimer_ = std::make_unique<interface_helpers::QXMainQueueRepeatingTimer>(
      environment().mainQueue, interface_helpers::secondsToDuration(kPollInterval), [weak = weakPane()] {
        if (auto pane = weak.lock()) pane->checkForSuccess();
      });
}

// A success found by a poll arrives here from within the timer's own callback. Without a timer
// this does nothing.
void QXPermissionsPane::stopPollTimer() { pollTimer_.reset(); }

void QXPermissionsPane::transitionToSuccess(const QXPermissionsSuccessTexts& texts, bool animated, bool keepPolling) {
  if (!keepPolling) stopPollTimer();
  // Set before the fade begins, so a click on Next during its 0.5 s already continues the flow.
  succeeded_ = true;
  const auto& localized = environment().localized;
  if (titleTextField()) titleTextField()->setStringValue(QString::fromStdString(localized(texts.title)));
  if (nextButton()) nextButton()->setText(QString::fromStdString(localized("Next")));
  if (subtitleTextField()) {
    subtitleTextField()->setMaximumLineHeight(40);
    subtitleTextField()->setStringValue(QString::fromStdString(localized(texts.subtitle)));
  }
  if (detailField_) detailField_->setStringValue(QString::fromStdString(localized(texts.detail)));
  // One closure serves both the animated and the immediate path, so the two end in the same
  // visible state.
  const auto show = [weak = weakPane()] {
    auto pane = weak.lock();
    if (!pane) return;
    if (pane->directionsContainer_) pane->directionsContainer_->setHidden(true);
    if (pane->introContainer_) pane->introContainer_->setHidden(false);
    if (pane->nextButton()) pane->nextButton()->setHidden(false);
    if (pane->successImage_) pane->successImage_->setHidden(false);
  };
  if (animated)
    panes().animateViews(kFadeDuration, 0, show, nullptr);
  else
    show();
}

}  // namespace app::server_boarding::tessaron_panes
