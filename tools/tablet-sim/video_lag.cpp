/*
 * Reads a time stamp out of a picture's pixels and gathers the delays between stamps and the clock
 * into medians and 90th percentiles. A stamp and the current time go into the tally, which keeps
 * one list for the running window and one for the whole run. Summaries sort their own list outside
 * the lock, so adding is not held up by sorting.
 */
#include "video_lag.h"

#include <algorithm>
#include <chrono>

namespace tablet_sim {

namespace {

constexpr std::size_t kStripSquares = kStripBits + 2;
constexpr std::uint32_t kOldestLagMs = 60'000;

// The green value at the centre of square `i`: white and black survive the codec's loss.
bool square_is_white(std::span<const std::uint8_t> bgra, std::size_t bytes_per_row, std::size_t i) {
  // Square 1 is sampled at x = 24, y = 8; the + 1 below picks green in BGRA order.
  const std::size_t x = i * kStripSquare + kStripSquare / 2;
  const std::size_t y = kStripSquare / 2;
  return bgra[y * bytes_per_row + x * 4 + 1] >= 128;
}

}  // namespace

std::optional<std::uint32_t> read_time_strip(std::span<const std::uint8_t> bgra, std::size_t bytes_per_row,
                                             std::size_t width, std::size_t height) {
  // The strip needs 34 * 16 = 544 pixels of width; these checks keep every later sample inside the
  // buffer.
  if (width < kStripSquares * kStripSquare || height < kStripSquare || bytes_per_row < width * 4 ||
      bgra.size() < kStripSquare * bytes_per_row) {
    return std::nullopt;
  }
  if (!square_is_white(bgra, bytes_per_row, kStripBits) || square_is_white(bgra, bytes_per_row, kStripBits + 1)) {
    return std::nullopt;
  }
  std::uint32_t stamp = 0;
  for (std::size_t bit = 0; bit < kStripBits; ++bit) {
    if (square_is_white(bgra, bytes_per_row, bit)) stamp |= std::uint32_t{1} << bit;
  }
  return stamp;
}

std::uint32_t strip_clock_now() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

void LagTally::add(std::uint32_t stamp, std::uint32_t now) {
  std::lock_guard lock(mutex_);
  if (last_stamp_ == stamp) return;
  // Remembered before the age test, so a rejected stamp that repeats is skipped too.
  last_stamp_ = stamp;
  // Stamp 4294967290 read at 10 gives 16 across the wrap, while a stamp 1 ms ahead gives
  // 4294967295 and fails the limit below.
  const std::uint32_t lag = now - stamp;  // modulo 2^32, as the stamp is
  if (lag > kOldestLagMs) return;
  window_.push_back(lag);
  all_.push_back(lag);
}

LagTally::Summary LagTally::take_window() {
  std::vector<double> window;
  {
    std::lock_guard lock(mutex_);
    window.swap(window_);
  }
  return summarise(std::move(window));
}

LagTally::Summary LagTally::whole() const {
  std::vector<double> all;
  {
    std::lock_guard lock(mutex_);
    all = all_;
  }
  return summarise(std::move(all));
}

LagTally::Summary LagTally::summarise(std::vector<double> lags) {
  Summary out;
  out.pictures = lags.size();
  if (lags.empty()) return out;
  std::sort(lags.begin(), lags.end());
  // With four lags, 0.5 picks index 2 and 0.9 picks index 3 (3.6 cut down).
  auto at = [&](double share) { return lags[std::min(lags.size() - 1, static_cast<std::size_t>(share * lags.size()))]; };
  out.median = at(0.5);
  out.p90 = at(0.9);
  return out;
}

}  // namespace tablet_sim
