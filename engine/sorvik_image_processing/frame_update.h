// One processed capture in which at least one tile changed: the dirty rectangle's pixels in a
// pooled, read-mapped buffer, a copy of the tile flags, the frame's timings and its geometry.
// Releasing an update frees the flags and unmaps its buffer, which goes back to the engine's pool
// of two, so at most two updates exist at a time. Move-only; one owner at a time, on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sorvik_image/frame_submission.h"
#include "sorvik_image_processing/gpu/compute_engine.h"
#include "sorvik_image_processing/gpu/profiling.h"

namespace sorvik_image_processing {

struct TargetSize {
  std::uint64_t width = 0, height = 0;
  bool operator==(const TargetSize&) const = default;
};

class FrameUpdate final : public sorvik_image::FrameSubmission {
 public:
  // Copies the diff's flags and unmaps its staging buffer, stops the copy and total timers and
  // takes the profile with the rectangle's pixel count as its value. Throws std::logic_error
  // when a timer of the profile is still running.
  static FrameUpdate make(gpu::Diff diff, std::uint64_t target_width, std::uint64_t target_height,
                          gpu::RunningProfile& profile);

  FrameUpdate(FrameUpdate&&) noexcept = default;
  FrameUpdate& operator=(FrameUpdate&&) = delete;

  std::vector<std::uint32_t> frame_tiles() const override { return dirty_tiles_; }
  sorvik_image::PaddedPixelsBuffer<sorvik_image::Bgra8Format> data() const override;
  std::uint64_t target_width() const override { return target_size_.width; }
  std::uint64_t target_height() const override { return target_size_.height; }
  std::uint64_t bytes_per_pixel() const override { return bytes_per_pixel_; }
  std::uint64_t bytes_per_row() const override { return bytes_per_row_; }
  sorvik_image::SubmittedRect dirty_rect() const override;

  const gpu::DirtyArea& dirty_area() const { return dirty_area_; }
  const std::vector<std::uint32_t>& dirty_tiles() const { return dirty_tiles_; }
  const gpu::Profile& profile() const { return profile_; }
  const TargetSize& target_size() const { return target_size_; }

 private:
  FrameUpdate(gpu::DirtyArea dirty_area, std::vector<std::uint32_t> dirty_tiles, gpu::Profile profile,
              TargetSize target_size, std::uint64_t bytes_per_row)
      : dirty_area_(std::move(dirty_area)),
        dirty_tiles_(std::move(dirty_tiles)),
        profile_(profile),
        target_size_(target_size),
        bytes_per_row_(bytes_per_row) {}

  gpu::DirtyArea dirty_area_;
  std::vector<std::uint32_t> dirty_tiles_;
  gpu::Profile profile_;
  TargetSize target_size_;
  std::uint64_t bytes_per_row_;
  std::uint64_t bytes_per_pixel_ = 4;
};

}  // namespace sorvik_image_processing
