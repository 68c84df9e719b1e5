// Test helper: the contrast of every visible text of a window as it is drawn. The window is rendered
// once; for each label or button with text, the background is the commonest colour of its pixels
// and the text colour the pixel that stands out most from it, so a text drawn in the colour of its
// background (or not drawn at all) measures 1.
#pragma once

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/libs/InterfaceHelpers/qx_type_scale.h"

namespace app::interface_helpers::testing {

struct MeasuredText {
  std::string object;
  std::string text;
  double pointSize = 0;
  double contrast = 0;
  QColor background, foreground;
  bool enough() const { return contrast >= requiredContrast(pointSize); }
};

inline QString visibleText(const QWidget& widget) {
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  return {};
}

// The window drawn over `underlay` (what shows through its translucent parts).
inline QImage renderedWindow(QWidget& window, const QColor& underlay) {
  QImage image(window.size(), QImage::Format_ARGB32);
  image.fill(underlay);
  QPainter painter(&image);
  window.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  painter.end();
  return image;
}

inline MeasuredText measureText(const QImage& image, QWidget& window, QWidget& widget) {
  MeasuredText out;
  out.object = widget.objectName().toStdString();
  out.text = visibleText(widget).toStdString();
  out.pointSize = widget.font().pointSizeF();
  QRect area = widget.rect();
  if (auto* label = qobject_cast<QLabel*>(&widget)) area = label->contentsRect();
  area = QRect(widget.mapTo(&window, area.topLeft()), area.size()).intersected(image.rect());
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  }
  if (counts.empty()) return out;
  QRgb common = counts.begin()->first;
  for (const auto& [rgb, n] : counts) {
    if (n > counts[common]) common = rgb;
  }
  out.background = QColor(common);
  out.foreground = out.background;
  out.contrast = 1;
  for (const auto& [rgb, n] : counts) {
    const double ratio = contrastRatio(QColor(rgb), out.background);
    if (ratio > out.contrast) {
      out.contrast = ratio;
      out.foreground = QColor(rgb);
    }
  }
  return out;
}

// Every visible, non-empty text of the window (rich-text labels included).
inline std::vector<MeasuredText> measureTexts(QWidget& window, const QColor& underlay = Qt::black) {
  const QImage image = renderedWindow(window, underlay);
  std::vector<MeasuredText> out;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&window) || widget->width() <= 1 || widget->height() <= 1) continue;
    if (visibleText(*widget).trimmed().isEmpty()) continue;
    out.push_back(measureText(image, window, *widget));
  }
  return out;
}

// The size a label's text takes when laid out in the label's contents (wrapped when the label
// wraps, or when it is at least two lines high and draws its text itself), and whether it fits.
inline bool wrapsText(const QLabel& label) {
  return label.wordWrap() || label.contentsRect().height() >= 2 * QFontMetrics(label.font()).lineSpacing();
}

inline QSize neededTextSize(const QLabel& label) {
  const QRect area = label.contentsRect();
  const bool wraps = wrapsText(label);
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
  if (rich) {
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(label.font());
    document.setHtml(label.text());
    if (wraps) document.setTextWidth(area.width());
    return document.size().toSize();
  }
  const int flags = static_cast<int>(label.alignment()) | (wraps ? Qt::TextWordWrap : 0);
  return QFontMetrics(label.font()).boundingRect(area, flags, label.text()).size();
}

inline bool textFits(const QLabel& label) {
  const QSize needed = neededTextSize(label);
  const QRect area = label.contentsRect();
  return needed.width() <= area.width() && needed.height() <= area.height();
}

// Whether no line of the label's text is lost: what it needs may pass its contents by less than
// half a line (a glyph's leading, the last line's spacing), not by more.
inline bool textLinesFit(const QLabel& label) {
  const QSize needed = neededTextSize(label);
  const QRect area = label.contentsRect();
  const int halfLine = QFontMetrics(label.font()).lineSpacing() / 2;
  return needed.height() - area.height() < halfLine && (wrapsText(label) || needed.width() - area.width() < halfLine);
}

// Fails on every visible label of the window that loses a line of its text.
inline void expectNoLineCut(QWidget& window) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&window) || label->text().trimmed().isEmpty()) continue;
    EXPECT_TRUE(textLinesFit(*label)) << "a line is cut: " << label->objectName().toStdString() << " \""
                                      << label->text().toStdString() << "\" needs "
                                      << neededTextSize(*label).height() << " high, has "
                                      << label->contentsRect().height();
  }
}

// Fails on every text under its threshold and on every unfilled "L10n(" placeholder, and keeps the
// picture as `folder`/`name`.png.
inline void expectReadable(QWidget& window, const std::string& name, const std::filesystem::path& folder,
                           const QColor& underlay = Qt::black) {
  SCOPED_TRACE(name);
  const auto texts = measureTexts(window, underlay);
  EXPECT_FALSE(texts.empty()) << "the window shows some text";
  for (const auto& text : texts) {
    EXPECT_TRUE(text.enough()) << text.object << " \"" << text.text << "\" at " << text.pointSize << " pt: "
                               << text.foreground.name().toStdString() << " on "
                               << text.background.name().toStdString() << " is " << text.contrast << ":1";
    EXPECT_FALSE(text.text.starts_with("L10n(")) << text.object << " shows a placeholder";
  }
  std::filesystem::create_directories(folder);
  renderedWindow(window, underlay).save(QString::fromStdString((folder / (name + ".png")).string()));
}

}  // namespace app::interface_helpers::testing
