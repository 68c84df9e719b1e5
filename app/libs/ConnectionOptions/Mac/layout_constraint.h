// A layout constraint of the connection options' views: one dimension of one widget (its fixed
// width or height, or its top) whose constant the code sets, as the views' frames are fixed in
// their interface files. Holds the widget weakly; a gone widget takes nothing.
#pragma once

#include <QPointer>
#include <QWidget>

namespace app::connection_options {

class LayoutConstraint {
 public:
  enum class Attribute { width, height, top };

  LayoutConstraint(QWidget* widget, Attribute attribute);

  double constant() const;
  void setConstant(double constant);
  QWidget* widget() const { return widget_; }

 private:
  QPointer<QWidget> widget_;
  Attribute attribute_;
};

}  // namespace app::connection_options
