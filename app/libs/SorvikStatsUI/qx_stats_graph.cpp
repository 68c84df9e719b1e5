#include "app/libs/SorvikStatsUI/qx_stats_graph.h"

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

  QSizeF labelSize(const QString& text) const {
    const QFontMetricsF metrics(font_, painter_.device());
    double width = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    return {width, metrics.lineSpacing() * lines.size()};
  }

  // Right-aligned lines whose box has its bottom edge at `y`.
  void label(const QString& text, double y) {
    const QFontMetricsF metrics(font_, painter_.device());
    const QSizeF size = labelSize(text);
    const double left = graph_.width - size.width() - 5;
    double baseline = graph_.height - y - size.height() + metrics.ascent();
    QPainterPath path;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      path.addText(left + size.width() - metrics.horizontalAdvance(line), baseline, font_, line);
      baseline += metrics.lineSpacing();
    }
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.5f), 1.0 / graph_.scale));
    painter_.setBrush(QColor::fromRgbF(1, 1, 1, 0.95f));
    painter_.drawPath(path);
  }

  void gridLine(double y) {
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.15f), 1.0 / graph_.scale));
    painter_.drawLine(QPointF(0, graph_.height - y), QPointF(graph_.width, graph_.height - y));
  }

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
  image.setDevicePixelRatio(s);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.fillRect(QRectF(0, 0, width, height), QColor::fromRgbF(0.22f, 0.22f, 0.22f, 0.85f));

  Canvas canvas(painter, graph);
  const auto text = [&](double value) { return graph.formatter ? graph.formatter(value) : QString::number(value); };
  const double g = height / 7;
  if (graph.edgeLabels) canvas.label(text(0), 0);
  for (int k = 1; k <= 6; ++k) {
    canvas.gridLine(k * g);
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
