/*
 * Makes, tints, prints and compares colours that remember their colour space. The factories funnel
 * into three that set the space, which then decides the component count, whether a tint applies
 * and how the colour prints. The factories do not clamp; only the tint does.
 */
#include "app/libs/ConnectionOptions/Shared/native_color.h"

#include <fmt/format.h>

#include <algorithm>

namespace app::connection_options {

using framework::foundation::QXLogLevel;

NativeColor NativeColor::calibratedRGB(double red, double green, double blue, double alpha) {
  return NativeColor(ColorSpace::calibratedRGB, {red, green, blue, alpha});
}

NativeColor NativeColor::sRGB(double red, double green, double blue, double alpha) {
  return NativeColor(ColorSpace::sRGB, {red, green, blue, alpha});
}

NativeColor NativeColor::calibratedWhite(double white, double alpha) {
  // The white fills all three channels, so red(), green() and blue() work without a look at the
  // space; the colour still counts as two components.
  return NativeColor(ColorSpace::calibratedWhite, {white, white, white, alpha});
}

NativeColor NativeColor::clear() { return calibratedWhite(0, 0); }
NativeColor NativeColor::black() { return calibratedWhite(0, 1); }

NativeColor NativeColor::calibrated255(int red, int green, int blue, double alpha) {
  return calibratedRGB(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

NativeColor NativeColor::sRGB255(int red, int green, int blue, double alpha) {
  return sRGB(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

NativeColor NativeColor::grey255(int n, double alpha) { return calibrated255(n, n, n, alpha); }

std::size_t NativeColor::numberOfComponents() const { return space_ == ColorSpace::calibratedWhite ? 2 : 4; }

NativeColor NativeColor::tinted(double delta, const framework::foundation::QXLogWriter& log) const {
  if (numberOfComponents() != 4) {
    log.write(QXLogLevel::Warn, "Tinting a color requires all RGBA components to be present: " + description());
    return *this;
  }
  const auto move = [delta](double component) { return std::min(std::max(component + delta, 0.0), 1.0); };
  // The channels are not converted between spaces: an sRGB colour keeps its numbers but comes back
  // as calibrated RGB, so even a zero delta gives a colour unequal to the original.
  return calibratedRGB(move(red()), move(green()), move(blue()), alpha());
}

std::string NativeColor::description() const {
  switch (space_) {
    case ColorSpace::calibratedWhite: return fmt::format("NSCalibratedWhiteColorSpace {:g} {:g}", white(), alpha());
    case ColorSpace::sRGB:
      return fmt::format("sRGB IEC61966-2.1 colorspace {:g} {:g} {:g} {:g}", red(), green(), blue(), alpha());
    case ColorSpace::calibratedRGB: break;
  }
  return fmt::format("NSCalibratedRGBColorSpace {:g} {:g} {:g} {:g}", red(), green(), blue(), alpha());
}

// Doubles are compared exactly, with no tolerance, and the space counts: grey255(0) and black()
// are both black but unequal, as one is RGB and the other grey.
bool NativeColor::operator==(const NativeColor& other) const {
  return space_ == other.space_ && components_ == other.components_;
}

}  // namespace app::connection_options
