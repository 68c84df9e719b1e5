// NativeColor: the connection options' colour value. It keeps the colour space it was made in
// (calibrated RGB, sRGB, grey) and so its component count (four for RGB, two for grey), because
// the tint and the style equality depend on both; it becomes a toolkit colour only to draw.
// A plain value, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "framework/Foundation/qx_log_sink.h"

namespace app::connection_options {

enum class ColorSpace { calibratedRGB, sRGB, calibratedWhite };

class NativeColor {
 public:
  // Components in 0 … 1.
  static NativeColor calibratedRGB(double red, double green, double blue, double alpha = 1.0);
  static NativeColor sRGB(double red, double green, double blue, double alpha = 1.0);
  // The calibrated grey space: white 0 is black, 1 is white.
  static NativeColor calibratedWhite(double white, double alpha = 1.0);
  // The system's clear and black colours, calibrated grey of two components.
  static NativeColor clear();
  static NativeColor black();
  // Calibrated RGB from n/255 components; grey n is calibrated (n, n, n).
  static NativeColor calibrated255(int red, int green, int blue, double alpha = 1.0);
  static NativeColor sRGB255(int red, int green, int blue, double alpha = 1.0);
  static NativeColor grey255(int n, double alpha = 1.0);

  ColorSpace space() const { return space_; }
  // 4 for the RGB spaces, 2 for the grey ones.
  std::size_t numberOfComponents() const;
  double red() const { return components_[0]; }
  double green() const { return components_[1]; }
  double blue() const { return components_[2]; }
  double alpha() const { return components_[3]; }
  // The white of a grey colour (its red, green and blue are that white).
  double white() const { return components_[0]; }

  // Moved by `delta` per channel (clamped to 0 … 1) as calibrated RGB with the same alpha, for a
  // four-component colour; any other comes back unchanged with a Warn line on `log`.
  NativeColor tinted(double delta,
                     const framework::foundation::QXLogWriter& log = framework::foundation::QXLogWriter()) const;

  // "NSCalibratedRGBColorSpace 0.921569 0 0.313725 1" and the like.
  std::string description() const;

  // Same space and same components.
  bool operator==(const NativeColor& other) const;

 private:
  NativeColor(ColorSpace space, std::array<double, 4> components) : space_(space), components_(components) {}

  ColorSpace space_;
  std::array<double, 4> components_;
};

}  // namespace app::connection_options
