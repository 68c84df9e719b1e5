// One scrolling graph of the statistics window drawn into an image: a translucent grey ground,
// six grid lines with value labels, optional labels at the two edges, and up to three series as
// polylines over the value range 0 to `maximum`. While the maximum is 0 the scale is undefined and
// only the ground, the grid and the labels are drawn. Main thread only (label outlines are cached).
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtCore/QString>

#include <functional>
#include <span>
#include <vector>

namespace app::stats_ui {

struct QXGraphSeries {
  std::span<const double> values;  // oldest first; NaN samples add no point
  QColor colour;
};

struct QXStatsGraph {
  double width = 0;   // points
  double height = 0;  // points
  double scale = 1;   // device pixels per point
  std::vector<QXGraphSeries> series;  // drawn in order: raw, smoothed, metered
  bool edgeLabels = false;
  std::function<QString(double)> formatter;
  double maximum = 0;
};

// An opaque image of width·scale × height·scale pixels at that device pixel ratio.
QImage QXDrawStatsGraph(const QXStatsGraph& graph);

// Colours of the series and of their read-outs.
QColor rawSeriesColour();       // light grey at 0.5
QColor smoothedSeriesColour();  // cyan
QColor meteredSeriesColour();   // "FF005A"

}  // namespace app::stats_ui
