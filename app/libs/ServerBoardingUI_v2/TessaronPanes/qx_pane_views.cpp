#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"

#include <QtCore/QEvent>
#include <QtWidgets/QGraphicsOpacityEffect>

#include <cmath>

#include "app/libs/InterfaceHelpers/qx_animation.h"

namespace app::server_boarding::tessaron_panes {

using interface_helpers::QXTransaction;

namespace {

constexpr const char* kConstant = "constant";

// Qt's opacity effects cannot nest: an inner one paints on the device the outer one is painting
// ("A paint device can only be painted by one painter at a time", "Painter not active"). A pane fades
// its root view while views inside it fade on their own, so across a window at most one effect of
// any chain is enabled: a fully transparent view's own (nothing below it shows), else the innermost
// translucent ones; an effect at full opacity is off, as it changes nothing. Run on every change.
bool arrangeEffects(QWidget* view, bool belowTransparent) {
  QGraphicsEffect* own = view->graphicsEffect();
  auto* opacity = dynamic_cast<QGraphicsOpacityEffect*>(own);
  const auto children = view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  if (belowTransparent || (opacity != nullptr && opacity->opacity() <= 0)) {
    if (opacity != nullptr) opacity->setEnabled(!belowTransparent);
    for (QWidget* child : children) arrangeEffects(child, true);
    return !belowTransparent && opacity != nullptr;
  }
  bool inner = false;
  for (QWidget* child : children) inner = arrangeEffects(child, false) || inner;
  if (opacity == nullptr) return inner || (own != nullptr && own->isEnabled());
  const bool on = opacity->opacity() < 1 && !inner;
  opacity->setEnabled(on);
  return on || inner;
}

void arrangeWindowEffects(QWidget* view) { arrangeEffects(view->window(), false); }

QGraphicsOpacityEffect* opacityOf(QWidget* view) {
  auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(1);
    effect->setEnabled(false);
    view->setGraphicsEffect(effect);
    // Animations move the opacity frame by frame; each step may change which effect may draw.
    QObject::connect(effect, &QGraphicsOpacityEffect::opacityChanged, effect, [view] { arrangeWindowEffects(view); });
  }
  return effect;
}

}  // namespace

double alphaOf(const QWidget* view) {
  if (view == nullptr) return 0;
  const auto* effect = dynamic_cast<const QGraphicsOpacityEffect*>(view->graphicsEffect());
  return effect != nullptr ? effect->opacity() : 1.0;
}

void setAlpha(QWidget* view, double alpha) {
  if (view == nullptr) return;
  opacityOf(view)->setOpacity(alpha);
  arrangeWindowEffects(view);
}

void animateAlpha(QWidget* view, double alpha) {
  if (view != nullptr) QXTransaction::animate(opacityOf(view), "opacity", alpha);
}

void animateFrame(QWidget* view, const QRect& frame) {
  if (view != nullptr) QXTransaction::animate(view, "geometry", frame);
}

framework::foundation::CGRect toCGRect(const QRect& rect) {
  return {{static_cast<double>(rect.x()), static_cast<double>(rect.y())},
          {static_cast<double>(rect.width()), static_cast<double>(rect.height())}};
}

QRect toQRect(const framework::foundation::CGRect& rect) {
  return QRect(static_cast<int>(std::lround(rect.origin.x)), static_cast<int>(std::lround(rect.origin.y)),
               static_cast<int>(std::lround(rect.size.width)), static_cast<int>(std::lround(rect.size.height)));
}

QXCenterYConstraint::QXCenterYConstraint(QWidget* view) : QObject(view), view_(view), laidOutY_(view->y()) {
  setProperty(kConstant, 0.0);
}

double QXCenterYConstraint::constant() const { return property(kConstant).toDouble(); }

void QXCenterYConstraint::setConstant(double constant) { setProperty(kConstant, constant); }

void QXCenterYConstraint::animateConstant(double constant) { QXTransaction::animate(this, kConstant, constant); }

bool QXCenterYConstraint::event(QEvent* event) {
  if (event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kConstant) {
    apply();
  }
  return QObject::event(event);
}

void QXCenterYConstraint::apply() {
  if (view_) view_->move(view_->x(), laidOutY_ + static_cast<int>(std::lround(constant())));
}

}  // namespace app::server_boarding::tessaron_panes
