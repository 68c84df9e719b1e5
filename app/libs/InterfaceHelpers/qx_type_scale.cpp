/*
 * Makes the type scale's fonts and colours and measures how readable one colour is on another. The
 * fonts share one builder and differ only in size and weight. The contrast ratio rests on a
 * luminance helper that ignores alpha, so it holds only for opaque colours.
 */
#include "app/libs/InterfaceHelpers/qx_type_scale.h"

#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace app::interface_helpers {
namespace {

QFont openSans(double size, QFont::Weight weight) {
  QFont font(QStringLiteral("Open Sans"));
  font.setPointSizeF(size);
  font.setWeight(weight);
  return font;
}

// Relative luminance of an sRGB colour.
double luminance(const QColor& colour) {
  // Undoes the sRGB transfer curve, which is a straight line near black and a power above it. The
  // weights below add up to 1, so white has luminance 1.
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

}  // namespace

QFont QXTypeScale::titleFont() { return openSans(titleSize, QFont::Bold); }
QFont QXTypeScale::subtitleFont() { return openSans(subtitleSize, QFont::DemiBold); }
QFont QXTypeScale::bodyFont() { return openSans(bodySize, QFont::Normal); }
QColor QXTypeScale::lightTextColor() { return Qt::white; }
QColor QXTypeScale::dimLightTextColor() { return {0xC8, 0xC8, 0xC8}; }

void QXTypeScale::applyLightText(QWidget& root) {
  QPalette palette = root.palette();
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    // Without a colour group this sets active, inactive and disabled alike, so disabled texts turn
    // white too.
    palette.setColor(role, lightTextColor());
  }
  root.setPalette(palette);
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments doesn't matter. The 0.05 also
  // keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double requiredContrast(double pointSize) { return pointSize >= QXTypeScale::largeTextSize ? 3.0 : 4.5; }

}  // namespace app::interface_helpers
