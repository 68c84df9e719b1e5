// The windows' type scale and text colours: titles, subtitles and body text in Open Sans at their
// own sizes, the light text of the dark panes, and the contrast ratio every text must keep.
// Main thread only (fonts).
#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>

class QWidget;

namespace app::interface_helpers {

struct QXTypeScale {
  static constexpr double titleSize = 24;
  static constexpr double subtitleSize = 15;
  static constexpr double bodySize = 13;
  // Sizes from which a text counts as large, where a lower contrast is enough.
  static constexpr double largeTextSize = 18;

  static QFont titleFont();     // Open Sans Bold
  static QFont subtitleFont();  // Open Sans Semibold
  static QFont bodyFont();      // Open Sans Regular

  // Opaque, and white: a translucent text would take its contrast from what lies behind it, and
  // on the red of the older edition only white keeps 4.5:1.
  static QColor lightTextColor();  // white
  static QColor dimLightTextColor();  // "C8C8C8", secondary texts on the dark panes

  // Gives `root` and everything it holds the light texts (window, text and button roles).
  static void applyLightText(QWidget& root);
};

// The contrast ratio of two opaque colours, from 1 (same luminance) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);
// What a text needs against its background: 3 for large text (`largeTextSize` points or more), else 4.5.
double requiredContrast(double pointSize);

}  // namespace app::interface_helpers
