// The picture lag `tablet-sim video --lag` reports: the video scripts' moving picture
// (scripts/lib/moving-picture.c) stamps each drawing with the time it was drawn, in a strip at the
// picture's top left: 34 squares of 16 × 16 pixels in a row, squares 0 to 31 the bits (lowest
// first) of the drawing's wall-clock time in milliseconds modulo 2^32, white for 1 and black for 0,
// then one white and one black square that tell the strip is there. Both sides run on one
// machine, so one clock serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tablet_sim {

inline constexpr std::size_t kStripSquare = 16;
inline constexpr std::size_t kStripBits = 32;

// The stamp of a BGRA picture, none when it carries no strip.
std::optional<std::uint32_t> read_time_strip(std::span<const std::uint8_t> bgra, std::size_t bytes_per_row,
                                             std::size_t width, std::size_t height);

// The wall clock in the strip's form.
std::uint32_t strip_clock_now();

// Lags of the pictures whose stamp is new, in milliseconds; safe between threads.
class LagTally {
 public:
  // A stamp seen before, or one from the future or over a minute old, counts nothing.
  void add(std::uint32_t stamp, std::uint32_t now);

  struct Summary {
    std::size_t pictures = 0;
    double median = 0;
    double p90 = 0;
  };
  // Since the last call.
  Summary take_window();
  // Over the whole run.
  Summary whole() const;

 private:
  static Summary summarise(std::vector<double> lags);

  mutable std::mutex mutex_;
  std::optional<std::uint32_t> last_stamp_;
  std::vector<double> window_;
  std::vector<double> all_;
};

}  // namespace tablet_sim
