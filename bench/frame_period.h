// What the video benchmarks share: two 1920 × 1080 noise screens that differ wholly or only in a
// 384 × 320 block (6 × 5 tiles), and a console reporter that keeps each case's time (the median
// where cases repeat) for a summary against the 60 Hz frame period.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/iosurface/frame_buffer.h"

namespace frame_period {

constexpr std::size_t kWidth = 1920, kHeight = 1080;
constexpr double kPeriodNs = 1e9 / 60.0;

inline std::shared_ptr<platform::iosurface::FrameBuffer> noise(unsigned seed) {
  auto frame = platform::iosurface::FrameBuffer::create(kWidth, kHeight);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < frame->byte_size(); i += 4) {
    const std::uint32_t value = rng() | 0xFF000000u;
    std::memcpy(frame->data() + i, &value, 4);
  }
  return frame;
}

inline std::pair<std::shared_ptr<platform::iosurface::FrameBuffer>, std::shared_ptr<platform::iosurface::FrameBuffer>>
screens(bool full) {
  auto a = noise(1);
  auto b = full ? noise(2) : noise(1);
  if (!full) {
    for (std::size_t y = 384; y < 384 + 320; ++y)
      for (std::size_t x = 640 * 4; x < (640 + 384) * 4; ++x) b->data()[y * b->bytes_per_row() + x] ^= 0x5A;
  }
  return {a, b};
}

// Subclasses print their summary in Finalize() from times(): nanoseconds per case name.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const double ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) times_[r.run_name.str()] = ns;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") times_[r.run_name.str()] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace frame_period
