// Basic display parameters (base-block bytes 20 to 24): video input, screen size, gamma, features.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace tessa_edid::blocks::base::display_parameters {

struct Analog {
  std::uint8_t white_and_sync = 0;  // the 2-bit signal-level code
  bool blank_to_black_expected = false;
  bool sep_sync_supported = false;
  bool composite_sync_supported = false;
  bool sync_on_green_supported = false;
  bool vsync_pulse_serrated = false;

  bool operator==(const Analog&) const = default;
};

struct Digital {
  std::uint8_t bit_depth = 0;  // bits per primary colour; 0 means undefined
  std::uint8_t interface = 0;  // the 4-bit interface code; 5 is DisplayPort

  bool operator==(const Digital&) const = default;
};

using VideoInputParam = std::variant<Analog, Digital>;

struct DisplayParameters {
  VideoInputParam video_input_param = Digital{};
  std::uint64_t horz_screen_cm = 0;
  std::uint64_t vert_screen_cm = 0;
  double gamma = 0.0;
  std::uint8_t features = 0;

  // Writes all 5 bytes of `bytes` (at least 5 long).
  void fill(std::span<std::uint8_t> bytes) const;
  static DisplayParameters parse(std::span<const std::uint8_t> bytes);

  bool operator==(const DisplayParameters&) const = default;
};

std::uint8_t video_input_byte(const VideoInputParam& param);
VideoInputParam video_input_from_byte(std::uint8_t byte);

std::string debug(const VideoInputParam& p);
std::string debug(const DisplayParameters& p);

}  // namespace tessa_edid::blocks::base::display_parameters
