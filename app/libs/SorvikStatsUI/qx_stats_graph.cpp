/*
 * Renders one graph frame from scratch: QXDrawStatsGraph() sizes the image and fills the ground,
 * then has Canvas paint the grid and labels first and the series last, so the curves lie on top.
 * Canvas takes heights measured from the bottom edge and flips them just before painting. It
 * borrows the painter and the graph by reference, so both must outlive it. Label outlines sit in
 * one static cache that persists from call to call and has no lock.
 */
#include "app/libs/SorvikStatsUI/qx_stats_graph.h"

#include <QtCore/QHash>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>

#include <cmath>

#include "app/libs/InterfaceHelpers/qx_hex_colors.h"

namespace app::stats_ui {
namespace {

// The graph's points have y growing upwards from the bottom edge, as the values do.
class Canvas {
 public:
  Canvas(QPainter& painter, const QXStatsGraph& graph) : painter_(painter), graph_(graph) {
    font_ = QGuiApplication::font();
    font_.setPointSizeF(9);
  }

  QSizeF labelSize(const QString& text) const { return shape(text).size; }

  // Right-aligned lines whose box has its bottom edge at `y`.
  void label(const QString& text, double y) {
    // This reference points into the cache, so no other shape() call may come before its last use:
    // a clear or an insert could leave it dangling.
    const Shape& label = shape(text);
    const double left = graph_.width - label.size.width() - 5;
    const double top = graph_.height - y - label.size.height();
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.5f), 1.0 / graph_.scale));
    painter_.setBrush(QColor::fromRgbF(1, 1, 1, 0.95f));
    painter_.drawPath(label.outline.translated(left, top));
  }

  void gridLine(double y) {
    // Without antialiasing the hairline stays on whole pixel rows instead of blurring across two.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.15f), 1.0 / graph_.scale));
    painter_.drawLine(QPointF(0, graph_.height - y), QPointF(graph_.width, graph_.height - y));
  }

  // Sample i of n sits at x = i * width / n and the last one is repeated at the right edge: four
  // samples over 100 points fall at 0, 25, 50 and 75, then 100. A NaN is skipped, which joins its
  // neighbours directly. The division needs a maximum above 0, which QXDrawStatsGraph() checks
  // before calling.
  void series(const QXGraphSeries& series) {
    const std::size_t n = series.values.size();
    if (n == 0) return;
    const auto y = [&](double v) { return graph_.height - v / graph_.maximum * graph_.height; };
    QPolygonF line;
    if (!std::isnan(series.values[0])) line << QPointF(0, y(series.values[0]));
    for (std::size_t i = 1; i < n; ++i) {
      if (!std::isnan(series.values[i])) line << QPointF(static_cast<double>(i) * graph_.width / n, y(series.values[i]));
    }
    if (!std::isnan(series.values[n - 1])) line << QPointF(graph_.width, y(series.values[n - 1]));
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setPen(QPen(series.colour, 2));
    painter_.setBrush(Qt::NoBrush);
    painter_.drawPolyline(line);
  }

 private:
  // A label's glyph outlines with its box's top left at the origin. Outlines come from the font
  // files and cost far more than drawing them, and the same labels come back tick after tick.
  struct Shape {
    QPainterPath outline;
    QSizeF size;
  };
  const Shape& shape(const QString& text) const {
    static QHash<QString, Shape> shapes;
    // The separator keeps font key and text from running together. The scale has no place in the
    // key, since outlines are vector paths measured in points.
    const QString key = font_.key() + QLatin1Char('\x1f') + text;
    if (const auto found = shapes.constFind(key); found != shapes.constEnd()) return *found;
    // Changing values keep producing new texts, so the cache is emptied once it holds more than
    // 512.
    if (shapes.size() > 512) shapes.clear();
    const QFontMetricsF metrics(font_);
    const QStringList lines = text.split(QLatin1Char('\n'));
    Shape made;
    double width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    made.size = QSizeF(width, metrics.lineSpacing() * lines.size());
    double baseline = metrics.ascent();
    for (const QString& line : lines) {
      // Shifting each line by its shortfall against the widest one aligns the right ends.
      made.outline.addText(width - metrics.horizontalAdvance(line), baseline, font_, line);
      baseline += metrics.lineSpacing();
    }
    return *shapes.insert(key, made);
  }

  QPainter& painter_;
  const QXStatsGraph& graph_;
  QFont font_;
};

}  // namespace

QColor rawSeriesColour() { return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 0.5f); }
QColor smoothedSeriesColour() { return QColor::fromRgbF(0, 1, 1, 1); }
QColor meteredSeriesColour() { return *interface_helpers::colorWithHexString("FF005A"); }

QImage QXDrawStatsGraph(const QXStatsGraph& graph) {
  const double s = graph.scale > 0 ? graph.scale : 1;
  const double width = graph.width;
  const double height = graph.height;
  QImage image(static_cast<int>(std::lround(width * s)), static_cast<int>(std::lround(height * s)), QImage::Format_RGB32);
  if (image.isNull()) return image;
  // Has to be set before the painter opens on the image, so that drawing happens in points.
  image.setDevicePixelRatio(s);
  // The ground, 0.22 grey at 0.85 over the bitmap's black, filled as the colour it composes to.
  image.fill(QColor::fromRgbF(0.22f * 0.85f, 0.22f * 0.85f, 0.22f * 0.85f));
  QPainter painter(&image);

  Canvas canvas(painter, graph);
  const auto text = [&](double value) { return graph.formatter ? graph.formatter(value) : QString::number(value); };
  const double g = height / 7;
  if (graph.edgeLabels) canvas.label(text(0), 0);
  for (int k = 1; k <= 6; ++k) {
    canvas.gridLine(k * g);
    // Line k stands for k/7 of the maximum: with a maximum of 70 the labels read 10 to 60.
    // Lowering the box by half its height centres it on the line.
    const QString value = text(k * g / height * graph.maximum);
    canvas.label(value, k * g - canvas.labelSize(value).height() / 2);
  }
  if (graph.edgeLabels) {
    const QString top = text(graph.maximum);
    canvas.label(top, height - canvas.labelSize(top).height());
  }
  if (graph.maximum > 0) {
    for (const QXGraphSeries& series : graph.series) canvas.series(series);
  }
  return image;
}

}  // namespace app::stats_ui
