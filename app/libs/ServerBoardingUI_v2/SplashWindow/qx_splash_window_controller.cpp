/*
 * Builds one splash window on demand and swaps pane views inside it. The first window() call runs
 * loadWindow, awakeFromNib and setupDefaultAppearance; the colour, radius and button visibility
 * setters store their value and touch the window only if it exists. Root views sit under the close
 * button and modal views above it, as children of layerbackedView_. Animations end later, so their
 * callbacks hold views by QPointer and check lifetime_ before they use the controller.
 */
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_window_controller.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <fmt/format.h>

#include <cmath>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_autoresizing.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_close_button.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_layer_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::server_boarding {

using framework::foundation::CGRect;
using framework::foundation::CGSize;
using framework::foundation::QXLogLevel;
using interface_helpers::QXTransaction;
using tessaron_panes::animateAlpha;
using tessaron_panes::animateFrame;
using tessaron_panes::setAlpha;

namespace {

// The system's window resize time for a frame animated as asked.
constexpr double kWindowResizeDuration = 0.2;
constexpr int kCloseButtonInset = 14;

// Without a parent widget the view is no longer deleted along with the window's widgets. It is
// hidden because a parentless widget is a top-level window of its own. A null view, or one already
// taken out, is left alone.
void removeFromSuperview(QWidget* view) {
  if (view == nullptr || view->parentWidget() == nullptr) return;
  view->hide();
  view->setParent(nullptr);
}

// Directly above `below` among its siblings.
void placeAbove(QWidget* view, QWidget* below) {
  // stackUnder puts a widget directly beneath another. With siblings [below, x, view] from the
  // bottom up, the first call gives [view, below, x] and the second [below, view, x]; the second
  // alone would lift `below` over x.
  view->stackUnder(below);
  below->stackUnder(view);
}

// A 920 × 550 frame at (0, 0) goes to (0, −550), just past the top edge.
QRect aboveBy(const QRect& frame) { return frame.translated(0, -frame.height()); }

// The cast is unchecked: it holds for layerbackedView_, which awakeFromNib makes as a
// QXSplashLayerView.
QXSplashLayerView* layerOf(QWidget* view) { return static_cast<QXSplashLayerView*>(view); }

}  // namespace

QXSplashWindowEnvironment QXSplashWindowEnvironment::resolved() const {
  QXSplashWindowEnvironment out = *this;
  out.pane = pane.resolved();
  if (!out.runAnimationGroup) {
    out.runAnimationGroup = [](double duration, std::function<void()> animations, std::function<void()> completion) {
      // Duration and completion belong to the transaction, so both are set before the animations
      // start.
      QXTransaction::begin();
      QXTransaction::setAnimationDuration(duration);
      if (completion) QXTransaction::setCompletionBlock(std::move(completion));
      if (animations) animations();
      QXTransaction::commit();
    };
  }
  return out;
}

QXSplashWindowController::QXSplashWindowController(QXSplashWindowEnvironment environment)
    : QXSplashWindowController(kDefaultWindowSize, std::move(environment)) {}

QXSplashWindowController::QXSplashWindowController(CGSize windowSize, QXSplashWindowEnvironment environment)
    : environment_(environment.resolved()),
      log_(environment_.pane.boarding.logSink),
      defaultWindowSize_(windowSize),
      // A placeholder until the window's default appearance replaces it.
      backgroundColor_(QColor(Qt::magenta)) {}

// Widgets can't be destroyed once the application object is gone, so in that case the window is
// released without being deleted and the remaining steps are skipped.
QXSplashWindowController::~QXSplashWindowController() {
  // The panes outlive the window: their views leave it before it goes.
  if (QCoreApplication::instance() == nullptr) {
    (void)window_.release();
    return;
  }
  if (rootViewController_ && rootViewController_->isViewLoaded()) removeFromSuperview(rootViewController_->view());
  if (modalViewController_ && modalViewController_->isViewLoaded()) removeFromSuperview(modalViewController_->view());
  // The button may live on until deleteLater takes effect, and its handler captures `this`.
  QObject::disconnect(closeConnection_);
  if (window_ && closing_) {
    // The close action dropped its window: the button that sent it is still on the stack.
    window_->hide();
    window_.release()->deleteLater();
  }
}

// loadWindow stores window_ before it builds the rest, so the calls back into window() on the way
// find it and don't load again.
QXSplashWindow* QXSplashWindowController::window() {
  if (!window_) loadWindow();
  return window_.get();
}

void QXSplashWindowController::showWindow() { window()->makeKeyAndOrderFront(); }

void QXSplashWindowController::close() {
  if (window_) window_->hide();
}

void QXSplashWindowController::loadWindow() {
  window_ = std::make_unique<QXSplashWindow>(environment_.pane.boarding.logSink);
  auto* button = new QXSplashCloseButton(window_->contentView());
  button->move(kCloseButtonInset, kCloseButtonInset);
  closeConnection_ = QObject::connect(button, &QAbstractButton::clicked, [this] { closeButtonAction(); });
  closeButton_ = button;
  // Goes through closeButton(), so closeButton_ has to be set by now.
  setCloseButtonApperanceToDark(false);
  awakeFromNib();
}

// Once window_ exists, the colour and radius setters use layerbackedView_ without a check, so the
// layer is stored before the default appearance is applied.
void QXSplashWindowController::awakeFromNib() {
  QXSplashContentView* contentView = window_->contentView();
  auto* layer = new QXSplashLayerView(contentView);
  layer->setObjectName(QStringLiteral("layerbackedView"));
  layer->setGeometry(contentView->rect());
  if (QXBoardingEdition::current().drawing) layer->setContents(boardingImageNamed("GraphiteBackgroundMac"));
  layerbackedView_ = layer;
  layer->show();

  closeButton_->setParent(layer);
  // setParent hides a widget, so visibility is set after it, from a flag that may date from before
  // the window was loaded.
  closeButton_->setVisible(!closeButtonHidden_);

  if (!backgroundColor_) log_.assertion("_backgroundColor", "_backgroundColor is nil");
  setupLayerbackedView();
  setupDefaultAppearance();
}

void QXSplashWindowController::setupLayerbackedView() { QXSetFillsContainer(layerbackedView_); }

// With both edition flags set, the clear colour of `drawing` wins, being assigned last, and leaves
// the picture from awakeFromNib to show alone. The size is set before centring because the
// position depends on it: 920 × 550 in an available area of 1920 × 1040 at (0, 0) lands at (500,
// 245).
void QXSplashWindowController::setupDefaultAppearance() {
  const QXBoardingEdition edition = QXBoardingEdition::current();
  QColor color = interface_helpers::QXAppearanceMac::defaultRedColor(false);
  color.setAlphaF(0.8f);
  if (edition.vexa) color = QColor::fromRgbF(1, 1, 1, 0.75f);
  if (edition.drawing) color = QColor::fromRgbF(0, 0, 0, 0);
  setWindowCornerRadius(kCornerRadius);
  setBackgroundColor(color);
  setWindowSize(defaultWindowSize_, false);
  QScreen* screen = window_->screen() != nullptr ? window_->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect frame = window_->geometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  showWindow();
}

QWidget* QXSplashWindowController::layerbackedView() {
  window();
  return layerbackedView_;
}

QAbstractButton* QXSplashWindowController::closeButton() {
  window();
  return closeButton_;
}

void QXSplashWindowController::setBackgroundColor(std::optional<QColor> color) {
  backgroundColor_ = std::move(color);
  if (!window_) return;
  window_->contentView()->setBackgroundColor(backgroundColor_);
  layerOf(layerbackedView_)->setLayerBackgroundColor(backgroundColor_.value_or(Qt::transparent));
}

void QXSplashWindowController::setWindowCornerRadius(double radius) {
  windowCornerRadius_ = radius;
  if (!window_) return;
  window_->contentView()->setCornerRadius(radius);
  layerOf(layerbackedView_)->setCornerRadius(radius);
}

CGSize QXSplashWindowController::windowSize() const {
  if (!window_) return defaultWindowSize_;
  const QRect frame = resizingTo_.value_or(window_->geometry());
  return {static_cast<double>(frame.width()), static_cast<double>(frame.height())};
}

void QXSplashWindowController::setWindowSize(CGSize size) { setWindowSize(size, false); }

void QXSplashWindowController::setWindowSize(CGSize size, bool animate) {
  QWidget* w = window();
  // During an animated resize windowSize() is the end size, so asking for that size again lets the
  // animation run on.
  if (windowSize() == size) return;
  // An animated resize still under way counts as done: its end frame is the window's frame.
  const QRect frame = resizingTo_.value_or(w->geometry());
  // Left running, an earlier resize would go on writing its geometry over the new frame. The
  // search stops at direct children, so animations owned by views inside the window are not
  // touched.
  for (auto* running : w->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly)) running->stop();
  w->setGeometry(frame);
  resizingTo_.reset();
  const CGRect old{{static_cast<double>(frame.x()), static_cast<double>(frame.y())},
                   {static_cast<double>(frame.width()), static_cast<double>(frame.height())}};
  // A 920 × 550 frame at (500, 245) has its centre at (960, 520). For 601 × 400 the origin is
  // (659.5, 320), rounded up to (660, 320).
  const auto centre = framework::foundation::QXCentroidFromRect(old);
  const auto origin =
      framework::foundation::QXCeilPoint({centre.x - size.width / 2.0, centre.y - size.height / 2.0});
  const QRect target(static_cast<int>(origin.x), static_cast<int>(origin.y), static_cast<int>(std::ceil(size.width)),
                     static_cast<int>(std::ceil(size.height)));
  if (!animate) {
    w->setGeometry(target);
    return;
  }
  resizingTo_ = target;
  QPointer<QWidget> held = w;
  environment_.runAnimationGroup(
      kWindowResizeDuration, [held, target] { QXTransaction::animate(held, "geometry", target); },
      [this, alive = std::weak_ptr<int>(lifetime_), target] {
        // A later resize may have stored its own target by now; the comparison keeps this
        // completion from clearing it.
        if (!alive.expired() && resizingTo_ == target) resizingTo_.reset();
      });
}

void QXSplashWindowController::setRootViewController(Pane pane) { setRootViewController(std::move(pane), true); }

// The old pane is shut down before the new one comes in, and boardingViewDidSetup runs last, when
// the view is sized, parented, shown and focused. Setting the current pane again shuts it down and
// sets it up once more, with its view left in place. A null pane leaves the window without a root.
void QXSplashWindowController::setRootViewController(Pane pane, bool removePrevRoot) {
  window();
  Pane old = rootViewController_;
  if (old) old->shutdown();
  if (pane) pane->setCloseButton(closeButton_);
  rootViewController_ = pane;
  QWidget* view = pane ? pane->view() : nullptr;
  if (view != nullptr) view->setGeometry(window_->contentView()->rect());
  if (removePrevRoot && old && old != pane && old->isViewLoaded()) removeFromSuperview(old->view());
  if (view == nullptr) return;
  if (view->parentWidget() != layerbackedView_) view->setParent(layerbackedView_);
  QXSetFillsContainer(view);
  // stackUnder works among siblings, so it has to follow setParent. The view lands directly
  // beneath the button, and so above a previous root kept for a fade.
  view->stackUnder(closeButton_);
  view->show();
  view->setFocus();
  pane->boardingViewDidSetup();
}

double QXSplashWindowController::defaultFadeDuration() const {
  return environment_.pane.fastAnimations() ? kFastFadeDuration : kFadeDuration;
}

void QXSplashWindowController::fadeToRootViewController(Pane pane, Completion completion) {
  fadeToRootViewController(std::move(pane), defaultFadeDuration(), std::move(completion));
}

void QXSplashWindowController::fadeToRootViewController(Pane pane, double duration, Completion completion) {
  fadeToRootViewController(std::move(pane), duration, nullptr, std::move(completion));
}

// The new view fades in over the old one, whose opacity is not animated and which stays beneath
// until the end; the old view itself fades out only for a null pane. Both views are noted before
// setRootViewController replaces the root.
void QXSplashWindowController::fadeToRootViewController(Pane pane, double duration, std::function<void()> adHocSetup,
                                                        Completion completion) {
  const Pane old = rootViewController_;
  QPointer<QWidget> oldView = old && old->isViewLoaded() ? old->view() : nullptr;
  QPointer<QWidget> newView = pane ? pane->view() : nullptr;
  // Done before the view is shown, so that it doesn't flash at full opacity.
  setAlpha(newView, 0);
  setRootViewController(pane, false);
  auto animations = [adHocSetup = std::move(adHocSetup), newView, oldView] {
    if (adHocSetup) adHocSetup();
    if (newView) {
      animateAlpha(newView, 1);
    } else if (oldView) {
      animateAlpha(oldView, 0);
    }
  };
  // If the root goes from A to B and back to A before the fades end, the first completion finds A
  // as the root again and keeps its view, and the second takes out B's. Once the controller is
  // gone, `completion` is not run.
  auto done = [this, alive = std::weak_ptr<int>(lifetime_), old, oldView,
               completion = std::move(completion)]() mutable {
    if (alive.expired()) return;
    // The old pane may have come back as the root (or modal) during the fade.
    if (old != rootViewController_ && old != modalViewController_) removeFromSuperview(oldView);
    if (completion) environment_.pane.boarding.mainQueue->post(std::move(completion));
  };
  environment_.runAnimationGroup(duration, std::move(animations), std::move(done));
}

void QXSplashWindowController::setModalViewController(Pane pane) {
  setModalViewController(std::move(pane), false, true);
}

void QXSplashWindowController::setModalViewController(Pane pane, bool animated) {
  setModalViewController(std::move(pane), animated, true);
}

void QXSplashWindowController::setModalViewController(Pane pane, bool animated, bool replace) {
  window();
  const Pane old = modalViewController_;
  // Stays empty when the same pane is set again, so that its view isn't removed as its own
  // predecessor.
  QPointer<QWidget> oldView = old && old != pane && old->isViewLoaded() ? old->view() : nullptr;
  if (old) old->shutdown();
  if (pane) pane->setCloseButton(closeButton_);
  modalViewController_ = pane;
  QWidget* view = pane ? pane->view() : nullptr;
  const QRect final = window_->contentView()->rect();
  if (view != nullptr) {
    view->setGeometry(final);
    if (view->parentWidget() != layerbackedView_) view->setParent(layerbackedView_);
    QXSetFillsContainer(view);
    // A modal view covers the close button, and also the modal view it replaces, which stays
    // visible beneath while the new one slides in.
    placeAbove(view, oldView ? oldView.data() : closeButton_.data());
    view->show();
    view->setFocus();
    pane->boardingViewDidSetup();
    if (!animated) {
      if (replace) removeFromSuperview(oldView);
      return;
    }
    // The pane was set up at its final frame and is moved up only now. At 920 × 550 it slides from
    // y = −550 to 0 while its opacity goes from 0.33 to 1.
    setAlpha(view, kModalStartAlpha);
    view->setGeometry(aboveBy(final));
    QPointer<QWidget> held = view;
    environment_.pane.animateViews(
        kModalSlideDuration, 0,
        [held, final] {
          animateAlpha(held, 1);
          animateFrame(held, final);
        },
        [oldView, replace] {
          if (replace) removeFromSuperview(oldView);
        });
    return;
  }
  if (!oldView) return;
  if (!animated) {
    if (replace) removeFromSuperview(oldView);
    return;
  }
  environment_.pane.animateViews(
      kModalSlideDuration, 0,
      [oldView] {
        animateAlpha(oldView, kModalStartAlpha);
        // geometry() is read through the pointer, so a view deleted in the meantime has to be
        // ruled out first.
        if (oldView) animateFrame(oldView, aboveBy(oldView->geometry()));
      },
      [oldView, replace] {
        if (replace) removeFromSuperview(oldView);
      });
}

void QXSplashWindowController::setCloseButtonHidden(bool hidden) {
  closeButtonHidden_ = hidden;
  // Uses the member and not closeButton(), which would load and show the window.
  if (closeButton_) closeButton_->setVisible(!hidden);
}

// Loads the window if needed. For dark the names become "BoardingCloseButton-dark" and
// "BoardingCloseButtonDown-dark". A missing image is logged and still passed on, so the button
// doesn't keep the picture of the other look.
void QXSplashWindowController::setCloseButtonApperanceToDark(bool dark) {
  auto* button = static_cast<QXSplashCloseButton*>(closeButton());
  const std::string suffix = dark ? "-dark" : "";
  auto up = boardingImageNamed("BoardingCloseButton" + suffix);
  auto down = boardingImageNamed("BoardingCloseButtonDown" + suffix);
  if (!up) log_.write(QXLogLevel::Error, "upImage is nil");
  if (!down) log_.write(QXLogLevel::Error, "downImage is nil");
  button->setImage(std::move(up));
  button->setAlternateImage(std::move(down));
}

void QXSplashWindowController::closeButtonAction() {
  // The target may destroy this controller: nothing of it is touched afterwards.
  closing_ = true;
  const auto alive = std::weak_ptr<int>(lifetime_);
  // Copied, because closeTarget_ goes away if the action destroys the controller. In that case the
  // destructor sees closing_ and defers deleting the window, as the clicked button is still in
  // use.
  const QXSplashCloseTarget target = closeTarget_;
  invokeTarget(target);
  if (!alive.expired()) closing_ = false;
}

void QXSplashWindowController::invokeTarget(const QXSplashCloseTarget& target) {
  // The locked pointer keeps the receiver alive until the action returns.
  if (const auto receiver = target.target.lock(); receiver && target.action) {
    target.action(receiver.get(), *this);
    return;
  }
  // Reached either with a receiver that is gone, logged as (null), or with a live one that has no
  // action, logged by its address.
  const void* receiver = target.target.lock().get();
  log_.write(QXLogLevel::Error,
             fmt::format("{} target: {} doesnt respond to {}", description(),
                         receiver != nullptr ? fmt::format("{}", receiver) : std::string("(null)"),
                         target.selector.empty() ? std::string("(null)") : target.selector));
}

void QXSplashWindowController::shutdown() {
  if (rootViewController_) rootViewController_->shutdown();
}

std::string QXSplashWindowController::description() const {
  return fmt::format("<QXSplashWindowController: {}>", static_cast<const void*>(this));
}

}  // namespace app::server_boarding
