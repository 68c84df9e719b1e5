// A diff device for tests: records every call, answers pipeline creation as told (a pipeline, or a
// refusal with its text), and does the work with the scalar CPU kernels. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/metal/cpu_diff_device.h"

namespace platform::metal {

struct RecordedCompare {
  Size size;
  Sampling sampling;
  bool operator==(const RecordedCompare&) const = default;
};

struct RecordedCopy {
  Region region;
  std::size_t x, y;
  std::size_t destination_bytes_per_row;
  bool operator==(const RecordedCopy&) const = default;
};

class RecordingDiffDevice final : public DiffDevice {
 public:
  RecordingDiffDevice();

  // Pipeline creation answers this text as its failure (nothing: success).
  void refuse_pipeline(std::optional<std::string> error);
  // The pipeline that creation returns ({32, 1024} at first).
  void set_pipeline(Pipeline pipeline);

  std::vector<RecordedCompare> compares() const;
  std::vector<RecordedCopy> copies() const;
  int pipelines_created() const;

  std::string name() const override;  // "Recording"
  std::expected<Pipeline, std::string> new_diff_pipeline() override;
  void compare_tiles(ConstImage current, ConstImage reference, Size size, Sampling sampling,
                     std::span<std::uint32_t> flags) override;
  void copy_region(ConstImage source, Region region, Image destination, std::size_t x, std::size_t y) override;

 private:
  CpuDiffDevice work_{Isa::Scalar};
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  Pipeline pipeline_{32, 1024};
  int pipelines_created_ = 0;
  std::vector<RecordedCompare> compares_;
  std::vector<RecordedCopy> copies_;
};

}  // namespace platform::metal
