// What a virtual display is to be: its size in points, scale, known millimetres, name, identity
// and refresh rates, with the pixel size fitted into the maximum resolution, the physical size at
// a fixed density when none is known, validity, and the platform descriptor and settings made
// from them. Immutable; reading the derived values logs as the display path expects. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Foundation/geometry.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/virtual_display.h"

namespace app::vexa {

using framework::foundation::CGSize;

inline constexpr const char* kVXProductDisplayName = "Tessaron Display";
inline constexpr std::uint32_t kVXProductVendorID = 0xEEEF;
inline constexpr std::uint32_t kVXProductProductID = 0xEEEE;
inline constexpr std::uint32_t kVXProductSerialNumber = 1;

class VXVirtualDisplayConfiguration {
 public:
  // `maxResolution`: the limit of the pixel size; the zero size is none.
  VXVirtualDisplayConfiguration(CGSize logicalResolution, CGSize knownPhysicalSize, double scale, std::string name,
                                std::uint32_t vendorID, std::uint32_t productID, std::uint32_t serialNumber,
                                std::vector<double> refreshRates, CGSize maxResolution,
                                framework::foundation::QXLogSink log = {});

  CGSize logicalResolution() const { return logicalResolution_; }
  CGSize knownPhysicalSize() const { return knownPhysicalSize_; }
  double scale() const { return scale_; }
  const std::string& name() const { return name_; }
  std::uint32_t vendorID() const { return vendorID_; }
  std::uint32_t productID() const { return productID_; }
  std::uint32_t serialNumber() const { return serialNumber_; }
  const std::vector<double>& refreshRates() const { return refreshRates_; }

  // The effective pixel size.
  CGSize resolution() const;
  // Millimetres.
  CGSize physicalSize() const;
  bool isRetina() const { return scale_ > 1; }
  // Also false when a side of the pixel size does not fit the descriptor's 32-bit fields.
  bool isValid() const;

  platform::coregraphics::VirtualDisplayDescriptor descriptor() const;
  platform::coregraphics::VirtualDisplaySettings settings() const;
  std::string description() const;

 private:
  CGSize logicalResolution_;
  CGSize knownPhysicalSize_;
  double scale_;
  std::string name_;
  std::uint32_t vendorID_;
  std::uint32_t productID_;
  std::uint32_t serialNumber_;
  std::vector<double> refreshRates_;
  CGSize maxResolution_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::vexa
