// The palette of the application's windows, panes and overlays: its colours and corner radii.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>

namespace app::interface_helpers {

struct QXAppearanceMac {
  // "EB0050" in the drawing edition, else "EB0048".
  static QColor defaultRedColor();
  static QColor defaultRedColor(bool drawingEdition);
  static QColor defaultGrayColor();      // "353331"
  static QColor defaultDarkGrayColor();  // "282624"
  static constexpr double defaultCornerRadius = 4.0;
  static constexpr double defaultDrennorCornerRadius = 7.0;
  // Under a dark palette (window darker than its text) the palette's window colour, else white 0.86.
  static QColor activeToolbarColor(const QPalette& palette);
  static QColor boardingDarkColor();  // "353330"
  static QColor vexaGrayColor();      // "7F7F7F"
};

}  // namespace app::interface_helpers
