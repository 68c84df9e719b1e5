// One display mode of the product's screen, as a unit stores it in 12 bytes (big-endian numbers).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tessa_edid/edid.h"
#include "vexa/device/error.h"

namespace vexa::device {

struct SimpleScreen {
  double refresh_rate = 0.0;  // hertz
  std::uint16_t horz_size_mm = 0;
  std::uint16_t vert_size_mm = 0;
  std::uint16_t horz_res = 0;
  std::uint16_t vert_res = 0;

  // Length byte, sizes, resolution, whole hertz, checksum byte; bytes after the twelfth ignored.
  static std::expected<SimpleScreen, DeviceError> from_bytes(std::span<const std::uint8_t> bytes);
  // The default descriptor with product code 1, serial number 10001 and the name "Vexa Display".
  tessa_edid::Edid edid() const;
  // SimpleScreen { res: 1920px x 1080px size: 600mm x 375mm refresh: 60Hz }
  std::string debug() const;
  friend bool operator==(const SimpleScreen&, const SimpleScreen&) = default;
};

// The descriptor the product presents to the computer: make "TRN", year 2021, EDID 1.4, the
// timing in the base block up to 4095 pixels either way and in a DisplayID extension beyond.
tessa_edid::Edid generate_default_vexa_edid(std::uint32_t product_code, std::uint32_t serial_number,
                                            std::string_view model_name, std::uint32_t horz_res,
                                            std::uint32_t vert_res, double refresh_rate,
                                            std::uint32_t horz_size_mm, std::uint32_t vert_size_mm);

}  // namespace vexa::device
