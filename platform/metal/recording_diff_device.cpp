#include "platform/metal/recording_diff_device.h"

namespace platform::metal {

RecordingDiffDevice::RecordingDiffDevice() = default;

void RecordingDiffDevice::refuse_pipeline(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
}

void RecordingDiffDevice::set_pipeline(Pipeline pipeline) {
  std::lock_guard lock(mutex_);
  pipeline_ = pipeline;
}

std::vector<RecordedCompare> RecordingDiffDevice::compares() const {
  std::lock_guard lock(mutex_);
  return compares_;
}

std::vector<RecordedCopy> RecordingDiffDevice::copies() const {
  std::lock_guard lock(mutex_);
  return copies_;
}

int RecordingDiffDevice::pipelines_created() const {
  std::lock_guard lock(mutex_);
  return pipelines_created_;
}

std::string RecordingDiffDevice::name() const { return "Recording"; }

std::expected<Pipeline, std::string> RecordingDiffDevice::new_diff_pipeline() {
  std::lock_guard lock(mutex_);
  if (refusal_) return std::unexpected(*refusal_);
  ++pipelines_created_;
  return pipeline_;
}

void RecordingDiffDevice::compare_tiles(ConstImage current, ConstImage reference, Size size, Sampling sampling,
                                        std::span<std::uint32_t> flags) {
  {
    std::lock_guard lock(mutex_);
    compares_.push_back({size, sampling});
  }
  work_.compare_tiles(current, reference, size, sampling, flags);
}

void RecordingDiffDevice::copy_region(ConstImage source, Region region, Image destination, std::size_t x,
                                      std::size_t y) {
  {
    std::lock_guard lock(mutex_);
    copies_.push_back({region, x, y, destination.bytes_per_row});
  }
  work_.copy_region(source, region, destination, x, y);
}

}  // namespace platform::metal
