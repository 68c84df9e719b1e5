/*
 * Holds two widgets that paint themselves, a label that renders its text as styled HTML, and
 * helpers for layouts, images and screens. The label keeps the plain string apart from what QLabel
 * shows, and its setters end by rebuilding the HTML from that string, the cap, the font and the
 * palette. The circle borrows the divider's colour, so changing that colour changes both.
 */
#include "app/libs/InterfaceHelpers/qx_views.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>

#include <cmath>

namespace app::interface_helpers {

QColor QXHairlineDividerView::defaultColor() { return QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f); }

void QXHairlineDividerView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(rect(), defaultColor());
  QWidget::paintEvent(event);
}

void QXOrCircleView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QXHairlineDividerView::defaultColor(), 2));
  painter.setBrush(Qt::NoBrush);
  // The pen reaches 1 to each side of the oval's line, so the inset of 2 keeps the stroke inside
  // the widget: at a width of 40 it spans 1 to 39.
  painter.drawEllipse(QRectF(2, 2, width() - 4, height() - 4));
}

QXLineHeightTextField::QXLineHeightTextField(const QString& text, QWidget* parent) : QLabel(parent) {
  setStringValue(text);
}

void QXLineHeightTextField::setStringValue(const QString& text) {
  stringValue_ = text;
  // The plain text goes in first because the rebuild returns early on an empty string; without
  // this step the former HTML would stay on show.
  setTextFormat(Qt::PlainText);
  setText(text);
  updateUI();
}

void QXLineHeightTextField::setMaximumLineHeight(double height) {
  maximumLineHeight_ = height;
  updateUI();
}

void QXLineHeightTextField::setTextColor(const QColor& color) {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, color);
  setPalette(colours);
  // The colour is written into the HTML, so a new palette colour needs a rebuild.
  updateUI();
}

QColor QXLineHeightTextField::textColor() const { return palette().color(QPalette::WindowText); }

void QXLineHeightTextField::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The room kept for the descent is the font's.
  if (event->type() == QEvent::FontChange) updateUI();
}

// Rebuilds from stringValue_, never from the label's own text, so repeated calls don't nest or
// escape the markup twice. A cap of 0 or less sets no line height.
void QXLineHeightTextField::updateUI() {
  if (stringValue_.isEmpty()) return;
  setTextFormat(Qt::RichText);
  QString style;
  QString room;
  if (maximumLineHeight_ > 0) {
    style = QStringLiteral("line-height:%1px;").arg(maximumLineHeight_);
    const QFontMetricsF metrics(font());
    if (maximumLineHeight_ < metrics.lineSpacing()) {
      // Qt reads a height in pixels as a minimum: only a fixed height brings the lines closer.
      style += QStringLiteral("-qt-line-height-type:fixed;");
      // A fixed line's baseline lies four fifths down it, so a deeper descent hangs below the
      // text; a last block that high keeps it inside the box the label gives the text. (The last
      // block's bottom margin would not count.)
      const double overhang = std::ceil(metrics.descent() - maximumLineHeight_ / 5);
      if (overhang > 0) {
        room = QStringLiteral("<div style=\"line-height:%1px;-qt-line-height-type:fixed\"></div>").arg(overhang);
      }
    }
  }
  // Escaping makes "a<b" show as typed. The four strings are put in by one call, so a "%1" inside
  // the text is not taken for a placeholder, as it could be with chained calls.
  setText(QStringLiteral("<div style=\"%1color:%2\">%3</div>%4")
              .arg(style, textColor().name(QColor::HexRgb), stringValue_.toHtmlEscaped(), room));
}

// The receiver gets its new parent only when the layout is set on a widget; until then the caller
// owns the layout.
QBoxLayout* pinToView(QWidget* receiver) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(receiver);
  return layout;
}

// The parent deletes the clone; without a parent the caller must. If the parent is already
// visible, the clone stays hidden until the caller shows it.
QLabel* makeCloneLayer(const QLabel& imageView) {
  auto* clone = new QLabel(imageView.parentWidget());
  clone->setGeometry(imageView.geometry());
  clone->setPixmap(imageView.pixmap().copy());
  return clone;
}

QImage imageTintedWithColor(const QImage& image, const std::optional<QColor>& color) {
  // A painter can't draw on indexed images, and the tint needs an alpha channel, hence the
  // conversion even when no colour is given.
  QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (color) {
    QPainter painter(&copy);
    // Source-atop keeps the alpha of the picture: clear pixels stay clear and soft edges stay
    // soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // The painter works in logical units: a 48-pixel image with a device pixel ratio of 2 is
    // filled as 24 wide.
    painter.fillRect(QRectF(QPointF(0, 0), copy.deviceIndependentSize()), *color);
  }
  return copy;
}

QRect QXFirstScreenFrame(const QList<QScreen*>& screens) {
  // An empty list or a null first entry gives the zero frame instead of a dereference.
  if (screens.isEmpty() || screens.front() == nullptr) return QRect(0, 0, 0, 0);
  return screens.front()->geometry();
}

QRect QXFirstScreenFrame() { return QXFirstScreenFrame(QGuiApplication::screens()); }

}  // namespace app::interface_helpers
