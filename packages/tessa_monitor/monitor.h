// A display's vendor data from its EDID.
#pragma once

#include <cstdint>
#include <string>

#include "tessa_edid/edid.h"

namespace tessa_monitor::monitor {

struct VendorInfo {
  std::string vendor_id;  // three-letter manufacturer id
  std::uint16_t product_id = 0;
  std::uint32_t serial = 0;
  std::uint8_t week = 0;
  std::uint16_t year = 0;

  // The five base-block fields, each narrowed to its width here.
  static VendorInfo from(const tessa_edid::Edid& edid);
  std::string debug() const;
  bool operator==(const VendorInfo&) const = default;
};

}  // namespace tessa_monitor::monitor
