/*
 * Turns a unit's stored mode record into a SimpleScreen and builds the EDID that describes such a
 * mode. The parsed fields pass through edid() into generate_default_vexa_edid, which fills the
 * base block and then places the timing according to the resolution. The functions work on plain
 * values and share no state.
 */
#include "vexa/device/simple_screen.h"

#include <fmt/core.h>

#include "sorvik_utils/float_text.h"
#include "sorvik_utils/log.h"
#include "tessa_edid/blocks/display_id.h"

namespace vexa::device {

namespace {
// Reads bytes at and at + 1 without a bounds check, so the caller must have checked the length.
// The bytes 0x07 0x80 give 0x0780, which is 1920.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// A float as a plain number, without ".0" on whole values ("60", "59.94").
std::string plain_number(double value) {
  std::string text = sorvik_utils::float_text::plain_f64(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}
}  // namespace

std::expected<SimpleScreen, DeviceError> SimpleScreen::from_bytes(std::span<const std::uint8_t> bytes) {
  // The reads below go up to index 11, so this check must stay ahead of them and of the log line.
  if (bytes.size() < 12) return std::unexpected(DeviceError::unexpected_eof());
  sorvik_utils::log::trace("vexa::device", "length: {}, checksum: 0x{:x}", bytes[0], bytes[11]);
  SimpleScreen screen;
  screen.horz_size_mm = be16(bytes, 1);
  screen.vert_size_mm = be16(bytes, 3);
  screen.horz_res = be16(bytes, 5);
  screen.vert_res = be16(bytes, 7);
  // The record holds whole hertz, so a fraction such as 59.94 can only be in a screen built some
  // other way.
  screen.refresh_rate = be16(bytes, 9);
  return screen;
}

tessa_edid::Edid SimpleScreen::edid() const {
  return generate_default_vexa_edid(1, 10001, "Vexa Display", horz_res, vert_res, refresh_rate, horz_size_mm,
                                    vert_size_mm);
}

std::string SimpleScreen::debug() const {
  return fmt::format("SimpleScreen {{ res: {}px x {}px size: {}mm x {}mm refresh: {}Hz }}", horz_res, vert_res,
                     horz_size_mm, vert_size_mm, plain_number(refresh_rate));
}

tessa_edid::Edid generate_default_vexa_edid(std::uint32_t product_code, std::uint32_t serial_number,
                                            std::string_view model_name, std::uint32_t horz_res,
                                            std::uint32_t vert_res, double refresh_rate,
                                            std::uint32_t horz_size_mm, std::uint32_t vert_size_mm) {
  namespace base = tessa_edid::blocks::base;
  namespace descriptor = base::descriptor;
  tessa_edid::Edid edid;
  base::BaseBlock& block = edid.base;
  block.manufacturer_id = "TRN";
  block.manufacturer_product_code = product_code;
  block.serial_number = serial_number;
  block.manufacture_week = 0;
  block.manufacture_year = 2021;
  block.edid_version = {1, 4};
  block.disp_parameters.video_input_param = base::display_parameters::Digital{8, 5};
  // Whole centimetres rounded down, plus one: 600 mm gives 61 and 375 mm gives 38. A size of 0 mm
  // still gives 1, so neither field is ever zero.
  block.disp_parameters.horz_screen_cm = horz_size_mm / 10 + 1;
  block.disp_parameters.vert_screen_cm = vert_size_mm / 10 + 1;
  block.disp_parameters.gamma = 2.2;
  block.disp_parameters.features = 0x02;
  block.color_characteristics = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}};

  // The timing keeps the sizes in millimetres, unlike the rounded centimetres above.
  const tessa_edid::GenericTiming timing{horz_res, vert_res, refresh_rate, horz_size_mm, vert_size_mm};
  std::vector<descriptor::Descriptor> descriptors;
  // A detailed timing descriptor holds 12-bit sizes: 4096 pixels would be written as 0, so a
  // mode of 4096 or more in either direction goes into the DisplayID extension.
  constexpr std::uint32_t kLargestDetailedSize = 4095;
  if (horz_res <= kLargestDetailedSize && vert_res <= kLargestDetailedSize) {
    // The timing goes ahead of the name because EDID takes the first descriptor as the preferred
    // timing.
    descriptors.emplace_back(descriptor::DetailedTimingDescriptor::from_generic(timing));
    descriptors.emplace_back(descriptor::Name{std::string(model_name)});
  } else {
    // One large direction is enough to come here: 5120 x 2880 does so on its width alone, and the
    // base block then gets just the name descriptor.
    descriptors.emplace_back(descriptor::Name{std::string(model_name)});
    auto display_id = std::make_unique<tessa_edid::blocks::display_id::DisplayId>();
    display_id->add_timing(timing);
    // Ownership passes to the EDID and display_id is null afterwards, so the timing has to be
    // added before this call.
    edid.add_extension(std::move(display_id));
  }
  block.add_descriptors(std::move(descriptors));
  return edid;
}

}  // namespace vexa::device
