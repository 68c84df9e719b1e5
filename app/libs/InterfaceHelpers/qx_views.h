// The kit's small views and view helpers: the hairline divider, the "or" circle, the label with a
// capped line height, the zero-margin pin, the tinted image and the first screen's frame.
// Main thread only.
#pragma once

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <optional>

class QBoxLayout;
class QScreen;

namespace app::interface_helpers {

// Fills its bounds with `defaultColor`.
class QXHairlineDividerView : public QWidget {
 public:
  using QWidget::QWidget;
  static QColor defaultColor();  // white 0.9

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Strokes, 2 wide in the divider's colour, an oval in (2, 2, width - 4, height - 4).
class QXOrCircleView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label whose text is shown with a capped line height in its text colour. The cap may bring the
// lines closer, but the last line's box still holds its font's descent. With empty text a style
// change leaves the label as it is.
class QXLineHeightTextField : public QLabel {
 public:
  explicit QXLineHeightTextField(const QString& text = {}, QWidget* parent = nullptr);

  const QString& stringValue() const { return stringValue_; }
  void setStringValue(const QString& text);
  double maximumLineHeight() const { return maximumLineHeight_; }
  void setMaximumLineHeight(double height);
  void setTextColor(const QColor& color);
  QColor textColor() const;
  void updateUI();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString stringValue_;
  double maximumLineHeight_ = 0;
};

// A layout, not yet installed, holding `receiver` edge to edge (zero margins and spacing); the
// caller sets it on the view the receiver is pinned to.
QBoxLayout* pinToView(QWidget* receiver);

// A plain label over the same frame and parent as `imageView`, showing a copy of its picture.
QLabel* makeCloneLayer(const QLabel& imageView);

// A copy of `image`; with a colour, its opaque pixels take that colour (source-atop).
QImage imageTintedWithColor(const QImage& image, const std::optional<QColor>& color);

// The frame of the first screen in the list (not the one holding the active window); zero
// without screens.
QRect QXFirstScreenFrame(const QList<QScreen*>& screens);
QRect QXFirstScreenFrame();

}  // namespace app::interface_helpers
