/*
 * Maps the display parameters to five bytes and back. The first byte is handled by a pair of free
 * functions that choose between the analog and digital layouts by its top bit;
 * DisplayParameters::fill and parse add the two sizes, the gamma and the feature byte, which
 * passes through unchanged.
 */
#include "tessa_edid/blocks/base/display_parameters.h"

#include <fmt/format.h>

#include "tessa_edid/blocks.h"

namespace tessa_edid::blocks::base::display_parameters {

std::uint8_t video_input_byte(const VideoInputParam& param) {
  if (const auto* d = std::get_if<Digital>(&param)) {
    std::uint8_t depth_code = 0;
    // Even depths from 6 to 16 become codes 1 to 6; other depths are written as 0, undefined.
    // Depth 8 with interface 5 gives code 2 and the byte 0xA5.
    if (d->bit_depth >= 6 && d->bit_depth <= 16 && d->bit_depth % 2 == 0) {
      depth_code = static_cast<std::uint8_t>((d->bit_depth - 4) / 2);
    }
    // The interface code is combined without a mask, so it must stay within 0 to 15 to keep clear
    // of the depth bits.
    return static_cast<std::uint8_t>(0x80 | (depth_code << 4) | d->interface);
  }
  const auto& a = std::get<Analog>(param);
  return static_cast<std::uint8_t>(((a.white_and_sync & 3) << 5) | (a.blank_to_black_expected << 4) |
                                   (a.sep_sync_supported << 3) | (a.composite_sync_supported << 2) |
                                   (a.sync_on_green_supported << 1) | (a.vsync_pulse_serrated ? 1 : 0));
}

VideoInputParam video_input_from_byte(std::uint8_t b) {
  if (b & 0x80) {
    const unsigned n = (b >> 4) & 7;
    // Reverses the depth code: 0xA5 has n = 2, hence 8 bits. Codes 0 and 7 both read as 0, so code
    // 7 is written back as 0.
    const auto depth = static_cast<std::uint8_t>(n >= 1 && n <= 6 ? 2 * n + 4 : 0);
    return Digital{depth, static_cast<std::uint8_t>(b & 0x0F)};
  }
  return Analog{static_cast<std::uint8_t>((b >> 5) & 3), (b & 0x10) != 0, (b & 0x08) != 0,
                (b & 0x04) != 0, (b & 0x02) != 0, (b & 0x01) != 0};
}

void DisplayParameters::fill(std::span<std::uint8_t> bytes) const {
  detail::require_fill_size(bytes, 5);
  bytes[0] = video_input_byte(video_input_param);
  bytes[1] = static_cast<std::uint8_t>(horz_screen_cm);
  bytes[2] = static_cast<std::uint8_t>(vert_screen_cm);
  // Gamma is stored as hundredths above 1.00: 2.2 becomes 120, and parse returns (120 + 100) /
  // 100. Values of 1.0 or less, and NaN, are stored as 0 and read back as 1.0; 3.55 and above are
  // stored as 255.
  const double g = gamma * 100.0 - 100.0;
  bytes[3] = !(g > 0.0) ? 0 : g >= 255.0 ? 255 : static_cast<std::uint8_t>(g);
  bytes[4] = features;
}

DisplayParameters DisplayParameters::parse(std::span<const std::uint8_t> bytes) {
  detail::require_parse_size(bytes, 5);
  DisplayParameters p;
  p.video_input_param = video_input_from_byte(bytes[0]);
  p.horz_screen_cm = bytes[1];
  p.vert_screen_cm = bytes[2];
  p.gamma = (static_cast<double>(bytes[3]) + 100.0) / 100.0;
  p.features = bytes[4];
  return p;
}

std::string debug(const VideoInputParam& p) {
  if (const auto* d = std::get_if<Digital>(&p)) {
    return fmt::format("Digital {{ bit_depth: {}, interface: {} }}", d->bit_depth, d->interface);
  }
  const auto& a = std::get<Analog>(p);
  return fmt::format(
      "Analog {{ white_and_sync: {}, blank_to_black_expected: {}, sep_sync_supported: {}, "
      "composite_sync_supported: {}, sync_on_green_supported: {}, vsync_pulse_serrated: {} }}",
      a.white_and_sync, a.blank_to_black_expected, a.sep_sync_supported, a.composite_sync_supported,
      a.sync_on_green_supported, a.vsync_pulse_serrated);
}

std::string debug(const DisplayParameters& p) {
  return fmt::format(
      "DisplayParameters {{ video_input_param: {}, horz_screen_cm: {}, vert_screen_cm: {}, gamma: {}, "
      "features: {} }}",
      debug(p.video_input_param), p.horz_screen_cm, p.vert_screen_cm, p.gamma, p.features);
}

}  // namespace tessa_edid::blocks::base::display_parameters
