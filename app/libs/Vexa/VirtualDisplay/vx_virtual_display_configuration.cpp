/*
 * Derives what the platform needs to make a virtual display from a size in points and a scale. The
 * pixel size comes first, points times scale and shrunk into the maximum if there is one; the
 * computed physical size, the validity check, the descriptor and the modes start from it. Nothing
 * is cached, so each call computes afresh and may log again. The descriptor and the settings cast
 * to 32-bit integers without a check, so isValid has to hold before they are used.
 */
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_configuration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/Foundation/qx_geometry.h"

namespace app::vexa {
namespace {

using framework::foundation::QXLogLevel;
using framework::foundation::QXStringFromSize;

// Pixels per inch that the display claims: Retina and not.
constexpr double kRetinaPixelsPerInch = 264;
constexpr double kPixelsPerInch = 72;

std::string pointText(CGSize size) { return fmt::format("({:.1f}, {:.1f})", size.width, size.height); }

// Guards the later casts, since converting an out-of-range double to an unsigned integer is
// undefined behaviour. The bound is exclusive at 2^32: 4294967295.5 passes and truncates to
// 4294967295. Infinity and NaN fail, but a negative side passes, so isValid tests the sign
// separately.
bool fitsDescriptor(double side) {
  return std::isfinite(side) && side < static_cast<double>(std::numeric_limits<std::uint32_t>::max()) + 1;
}

}  // namespace

VXVirtualDisplayConfiguration::VXVirtualDisplayConfiguration(CGSize logicalResolution, CGSize knownPhysicalSize,
                                                             double scale, std::string name, std::uint32_t vendorID,
                                                             std::uint32_t productID, std::uint32_t serialNumber,
                                                             std::vector<double> refreshRates, CGSize maxResolution,
                                                             framework::foundation::QXLogSink log)
    : logicalResolution_(logicalResolution),
      knownPhysicalSize_(knownPhysicalSize),
      scale_(scale),
      name_(std::move(name)),
      vendorID_(vendorID),
      productID_(productID),
      serialNumber_(serialNumber),
      refreshRates_(std::move(refreshRates)),
      maxResolution_(maxResolution),
      log_(std::move(log)) {}

CGSize VXVirtualDisplayConfiguration::resolution() const {
  const CGSize requested{logicalResolution_.width * scale_, logicalResolution_.height * scale_};
  const CGSize limit = maxResolution_;
  // Only two zero sides mean no limit. With a single zero side the factor below becomes 0, and
  // isValid then rejects the resulting zero size.
  if (limit.width == 0 && limit.height == 0) return requested;
  if (requested.width <= limit.width && requested.height <= limit.height) return requested;
  // The largest size of the requested aspect ratio inside the limit.
  const double factor = std::min(limit.width / requested.width, limit.height / requested.height);
  // One factor for both sides keeps the aspect ratio: 3840 by 2160 under 2560 by 1600 takes the
  // smaller of 0.667 and 0.741, giving 2560 by 1440.
  const CGSize fitted{requested.width * factor, requested.height * factor};
  log_.write(QXLogLevel::Info, fmt::format("Resolution {} beyond max {}, using {}", pointText(requested),
                                           pointText(limit), pointText(fitted)));
  return fitted;
}

CGSize VXVirtualDisplayConfiguration::physicalSize() const {
  // A size known on one side only is ignored and computed instead.
  if (knownPhysicalSize_.width > 0 && knownPhysicalSize_.height > 0) {
    log_.write(QXLogLevel::Info, "We have a known size, returning " + QXStringFromSize(knownPhysicalSize_));
    return knownPhysicalSize_;
  }
  const CGSize pixels = resolution();
  // 25.4 millimetres make an inch. At scale 2, 2880 pixels come to about 277 mm; at scale 1, 1440
  // pixels come to 508 mm. A limit that shrinks the pixel size shrinks this result too.
  const double perPixel = 25.4 / (scale_ > 1 ? kRetinaPixelsPerInch : kPixelsPerInch);
  const CGSize computed{pixels.width * perPixel, pixels.height * perPixel};
  log_.write(QXLogLevel::Info, "We don't have a physical size, calculated: " + QXStringFromSize(computed) +
                                   " known: " + QXStringFromSize(knownPhysicalSize_));
  return computed;
}

bool VXVirtualDisplayConfiguration::isValid() const {
  const CGSize pixels = resolution();
  const CGSize physical = physicalSize();
  // The derived sizes are tested rather than the inputs, and a NaN side fails the comparisons with
  // 0. Without a refresh rate the settings would hold no mode.
  return pixels.width > 0 && pixels.height > 0 && fitsDescriptor(pixels.width) && fitsDescriptor(pixels.height) &&
         physical.width > 0 && physical.height > 0 && scale_ > 0 && !name_.empty() && !refreshRates_.empty();
}

platform::coregraphics::VirtualDisplayDescriptor VXVirtualDisplayConfiguration::descriptor() const {
  const CGSize pixels = resolution();
  const CGSize physical = physicalSize();
  platform::coregraphics::VirtualDisplayDescriptor d;
  d.name = name_;
  // The cast drops the fraction, 1439.7 becoming 1439; settings casts the same way, so its
  // full-size modes equal these maxima.
  d.maxPixelsWide = static_cast<std::uint32_t>(pixels.width);
  d.maxPixelsHigh = static_cast<std::uint32_t>(pixels.height);
  d.widthMillimetres = physical.width;
  d.heightMillimetres = physical.height;
  d.vendorID = vendorID_;
  d.productID = productID_;
  d.serialNum = serialNumber_;
  return d;
}

platform::coregraphics::VirtualDisplaySettings VXVirtualDisplayConfiguration::settings() const {
  const CGSize pixels = resolution();
  platform::coregraphics::VirtualDisplaySettings s;
  s.hiDPI = scale_ > 1;
  for (double rate : refreshRates_) {
    s.modes.push_back({static_cast<std::uint32_t>(pixels.width), static_cast<std::uint32_t>(pixels.height), rate});
  }
  // Above scale 1 each rate is offered a second time at the size in points: 2880 by 1800 at scale
  // 2 and 60 Hz also gives 1440 by 900. Dividing the fitted pixels, instead of using
  // logicalResolution_, keeps the two sizes in proportion when a limit applied.
  if (scale_ > 1) {
    for (double rate : refreshRates_) {
      s.modes.push_back({static_cast<std::uint32_t>(pixels.width / scale_),
                         static_cast<std::uint32_t>(pixels.height / scale_), rate});
    }
  }
  return s;
}

std::string VXVirtualDisplayConfiguration::description() const {
  // Prints the requested size in points, not the fitted pixels, and so writes nothing to the log.
  return fmt::format("<VXVirtualDisplayConfiguration {} {} @{} \"{}\">", QXStringFromSize(logicalResolution_),
                     fmt::join(refreshRates_, ","), scale_, name_);
}

}  // namespace app::vexa
