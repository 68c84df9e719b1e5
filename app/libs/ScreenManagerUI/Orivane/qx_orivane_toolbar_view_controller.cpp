/*
 * Builds the toolbar on the first view() call, then lays it out in two stages. layoutViews decides
 * from the width what is shown and whether the title must clear the size button; placeViews
 * computes the positions with that result. A resize of the root runs placeViews alone, so
 * visibility changes only when layoutViews is called. Clicks on the window-control cluster and the
 * preferences button go to the delegate, if one is set. The button accessors depend on view()
 * having run, since it fills their pointers.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_toolbar_view_controller.h"

#include <algorithm>
#include <functional>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"
#include "ui_QXOrivaneToolbarViewController.h"

namespace app::screen_manager_ui {
namespace {

constexpr int kControlRightInset = 9;
constexpr int kGap = 6;

// The toolbar's root: the frames of its children follow its width.
class ToolbarView final : public QWidget {
 public:
  // Empty while the view is being built and after the controller is gone; a resize then places
  // nothing.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

// A fixed size first, else the size the widget asks for, else none.
QSize intrinsicSize(const QWidget& widget) {
  // Equal minimum and maximum sizes are what setFixedSize leaves. An invalid hint, as from a plain
  // widget without a layout, becomes 0 by 0.
  if (widget.minimumSize() == widget.maximumSize()) return widget.minimumSize();
  const QSize hint = widget.sizeHint();
  return hint.isValid() ? hint : QSize(0, 0);
}

}  // namespace

QXOrivaneToolbarViewController::QXOrivaneToolbarViewController(connection_options::ConnectionOptionsEnvironment environment)
    : environment_(std::move(environment)) {}

QXOrivaneToolbarViewController::~QXOrivaneToolbarViewController() {
  if (auto* view = dynamic_cast<ToolbarView*>(view_.data())) {
    // The host may keep the view after this controller is destroyed, and the callback captures
    // this.
    view->onResize = nullptr;
    // A view no host took is still ours.
    if (!view->parent()) delete view;
  }
}

QWidget* QXOrivaneToolbarViewController::view() {
  if (!view_) {
    auto* view = new ToolbarView;
    Ui::QXOrivaneToolbarViewController ui;
    ui.setupUi(view);
    ::app::libs::l10n::QXL10nLocalizeTree(view);
    // Set before viewDidLoad, which parents the connection-options view to it, uses it as the
    // context of the click connections and places the children.
    view_ = view;
    semaphoreContainerView_ = ui.semaphoreContainerView;
    titleTextField_ = ui.titleTextField;
    tessaronButton_ = ui.tessaronButton;
    sizeButton_ = ui.sizeButton;
    preferencesButton_ = ui.preferencesButton;
    semaphoreContainerView_->awakeFromUi();
    tessaronButton_->awakeFromUi();
    sizeButton_->awakeFromUi();
    viewDidLoad();
    // Installed last: placeViews dereferences the connection-options controller, which viewDidLoad
    // creates, so a resize during setupUi must not reach it.
    view->onResize = [this] { placeViews(); };
  }
  return view_;
}

void QXOrivaneToolbarViewController::viewDidLoad() {
  connectionOptionsViewController_ = connection_options::ConnectionOptionsViewController::defaultLightToolbarStyle(environment_);
  connectionOptionsViewController_->setAllowUpdateQualityPeriodically(true);
  connectionOptionsViewController_->updateInterface();
  connectionOptionsViewController_->view()->setParent(view_);
  connectionOptionsViewController_->view()->show();

  const auto connect = [this](QAbstractButton* button, void (QXOrivaneToolbarViewController::*action)(QAbstractButton*)) {
    QObject::connect(button, &QAbstractButton::clicked, view_, [this, button, action] { (this->*action)(button); });
  };
  // The tessaron and size buttons are not connected here: they handle the press themselves and pop
  // up a menu.
  connect(semaphoreCloseButton(), &QXOrivaneToolbarViewController::semaphoreCloseAction);
  connect(semaphoreMinimizeButton(), &QXOrivaneToolbarViewController::semaphoreMinimizeAction);
  connect(semaphoreZoomButton(), &QXOrivaneToolbarViewController::semaphoreZoomAction);
  connect(preferencesButton_, &QXOrivaneToolbarViewController::preferencesAction);
  placeViews();
}

void QXOrivaneToolbarViewController::setAccessoryButton(QPushButton* button) {
  // The old button is detached, not deleted; losing its parent also hides it.
  if (accessoryButton_) accessoryButton_->setParent(nullptr);
  accessoryButton_ = button;
  if (!button) return;
  // Builds the view if needed, so that sizeButton_ is set before its geometry is read.
  view();
  const QRect size = sizeButton_->geometry();
  button->setParent(view_);
  // A size button at x 100 and an accessory 20 wide give 100 - 3 - 20 = 77.
  button->move(size.x() - 3 - button->width(), size.y());
  button->show();
  // Comes after show(), so a toolbar too narrow for the button can hide it again.
  layoutViews();
}

void QXOrivaneToolbarViewController::layoutViews() {
  view();
  const auto visibility = QXToolbarVisibilityForWidth(view_->width());
  sizeButton_->setHidden(!visibility.sizeButton);
  dimensionTitleConstraintActive_ = visibility.dimensionTitleConstraint;
  titleTextField_->setHidden(!visibility.title);
  if (accessoryButton_) accessoryButton_->setHidden(!visibility.accessoryButton);
  placeViews();
}

// The frames the constraints give: the control pinned right and centred, the preferences button
// before it, the title centred and, while its constraint is active, clear of the size button.
void QXOrivaneToolbarViewController::placeViews() {
  if (!view_) return;
  const int width = view_->width();
  const int height = view_->height();
  QWidget* control = connectionOptionsViewController_->view();
  const QSize controlSize = intrinsicSize(*control).boundedTo(QSize(width, height));
  // In a bar 400 by 30, a control 120 by 20 lands at x 400 - 9 - 120 = 271, y 5; a preferences
  // button 20 wide then goes to x 271 - 6 - 20 = 245.
  control->setGeometry(width - kControlRightInset - controlSize.width(), (height - controlSize.height()) / 2,
                       controlSize.width(), controlSize.height());
  preferencesButton_->move(control->x() - kGap - preferencesButton_->width(), (height - preferencesButton_->height()) / 2);
  // An accessory button keeps its place left of the size button (a flexible left margin).
  const int titleWidth = std::max(titleTextField_->sizeHint().width(), 1);
  int titleX = (width - titleWidth) / 2;
  // right() is the last column inside the button, hence the + 1. In a width of 400 a title 100
  // wide centres at 150, but a size button covering 70 to 169 pushes it to 170.
  if (dimensionTitleConstraintActive_) titleX = std::max(titleX, sizeButton_->geometry().right() + 1);
  titleTextField_->setGeometry(titleX, (height - titleTextField_->height()) / 2, titleWidth, titleTextField_->height());
}

void QXOrivaneToolbarViewController::semaphoreCloseAction(QAbstractButton* sender) {
  QXRegionUILog(__func__);
  if (delegate_) delegate_->orivaneToolbarCloseButtonPressed(*this, sender);
  // Runs after the delegate has returned, and also when there is none.
  semaphoreContainerView_->reset();
}

void QXOrivaneToolbarViewController::semaphoreMinimizeAction(QAbstractButton* sender) {
  QXRegionUILog(__func__);
  if (delegate_) delegate_->orivaneToolbarMinimizeButtonPressed(*this, sender);
  semaphoreContainerView_->reset();
}

void QXOrivaneToolbarViewController::semaphoreZoomAction(QAbstractButton* sender) {
  QXRegionUILog(__func__);
  if (delegate_) delegate_->orivaneToolbarZoomButtonPressed(*this, sender);
  semaphoreContainerView_->reset();
}

void QXOrivaneToolbarViewController::preferencesAction(QAbstractButton* sender) {
  if (delegate_) delegate_->orivaneToolbarPreferencesButtonPressed(*this, sender);
}

void QXOrivaneToolbarViewController::tessaronAction() { QXRegionUILog(__func__); }
void QXOrivaneToolbarViewController::sizeAction() { QXRegionUILog(__func__); }

}  // namespace app::screen_manager_ui
