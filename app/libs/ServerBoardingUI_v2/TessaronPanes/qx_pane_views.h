// The view steps these panes animate, on Qt widgets: a view's alpha (an opacity effect made on
// first use), its frame, and a vertical centring constant that moves a view from where it was laid
// out. Inside a transaction with a duration each change animates; elsewhere it applies at once.
// Main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include "framework/Foundation/geometry.h"

namespace app::server_boarding::tessaron_panes {

// 1 for a view without an opacity effect.
double alphaOf(const QWidget* view);
void setAlpha(QWidget* view, double alpha);
// Through the current transaction.
void animateAlpha(QWidget* view, double alpha);
void animateFrame(QWidget* view, const QRect& frame);

// The view's descendant of that object name and type (a Designer file's outlet), or null.
template <typename T>
T* outlet(QWidget* view, const char* name) {
  return view != nullptr ? view->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

framework::foundation::CGRect toCGRect(const QRect& rect);
QRect toQRect(const framework::foundation::CGRect& rect);

// A view's vertical centring: the view sits `constant` points below its laid-out y. The constant
// is the object's "constant" property, so a transaction can animate it.
class QXCenterYConstraint final : public QObject {
 public:
  explicit QXCenterYConstraint(QWidget* view);
  double constant() const;
  void setConstant(double constant);
  void animateConstant(double constant);

 protected:
  bool event(QEvent* event) override;

 private:
  void apply();
  QPointer<QWidget> view_;
  int laidOutY_ = 0;
};

}  // namespace app::server_boarding::tessaron_panes
