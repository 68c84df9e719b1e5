/*
 * Extracts the vendor fields from a parsed EDID's base block and formats them for debugging.
 */
#include "tessa_monitor/monitor.h"

#include <fmt/format.h>

namespace tessa_monitor::monitor {

VendorInfo VendorInfo::from(const tessa_edid::Edid& edid) {
  const auto& b = edid.base;
  // EDID stores the product code in 16 bits, the serial in 32 and the week in 8, so values of that
  // size survive the casts intact.
  return VendorInfo{b.manufacturer_id, static_cast<std::uint16_t>(b.manufacturer_product_code),
                    static_cast<std::uint32_t>(b.serial_number), static_cast<std::uint8_t>(b.manufacture_week),
                    static_cast<std::uint16_t>(b.manufacture_year)};
}

std::string VendorInfo::debug() const {
  return fmt::format("VendorInfo {{ vendor_id: {:?}, product_id: {}, serial: {}, week: {}, year: {} }}", vendor_id,
                     product_id, serial, week, year);
}

}  // namespace tessa_monitor::monitor
