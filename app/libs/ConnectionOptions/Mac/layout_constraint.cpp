/*
 * Reads and writes one measure of a widget's frame as a constraint's constant, the attribute
 * choosing which.
 */
#include "app/libs/ConnectionOptions/Mac/layout_constraint.h"

#include <cmath>

namespace app::connection_options {

LayoutConstraint::LayoutConstraint(QWidget* widget, Attribute attribute) : widget_(widget), attribute_(attribute) {}

double LayoutConstraint::constant() const {
  if (!widget_) return 0;
  switch (attribute_) {
    case Attribute::width: return widget_->width();
    case Attribute::height: return widget_->height();
    case Attribute::top: break;
  }
  return widget_->y();
}

void LayoutConstraint::setConstant(double constant) {
  if (!widget_) return;
  // Widget geometry is in whole pixels, so the constant is rounded, halves away from zero: 12.5
  // sets 13, and a top of -12.5 sets -13.
  const int value = static_cast<int>(std::lround(constant));
  switch (attribute_) {
    case Attribute::width: widget_->setFixedWidth(value); return;
    case Attribute::height: widget_->setFixedHeight(value); return;
    case Attribute::top: widget_->move(widget_->x(), value); return;
  }
}

}  // namespace app::connection_options
