// The diff pipeline of one target size and what it owns: the reference texture (blank at first,
// later the last frame in which something changed), the Diff Buffer and its staging buffer (one
// flag word per tile), and the pool of two dirty-rect buffers. Its two steps are the diff with the
// readback of the flags, and the readback of the dirty rectangle with the promotion of the frame
// to reference. One thread (the frame step's) calls them; work goes through the engine's queue.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/metal/command_queue.h"
#include "platform/metal/diff_device.h"
#include "sorvik_image_processing/gpu/mapped_views.h"
#include "sorvik_image_processing/gpu/pipeline/error.h"
#include "sorvik_image_processing/gpu/profiling.h"
#include "sorvik_image_processing/gpu/texture.h"
#include "sorvik_image_processing/gpu/tile_grid.h"

namespace sorvik_image_processing::gpu::pipeline {

inline constexpr std::string_view kRefTextureLabel = "Ref Texture";
inline constexpr std::string_view kDiffBufferLabel = "Diff Buffer";
inline constexpr std::string_view kDiffStagingBufferLabel = "Diff Staging Buffer";

class PipelineResources {
 public:
  static PipelineResources for_device(platform::metal::DiffDevice& device, const TileGrid& grid);

  const TextureResource& reference() const { return *reference_; }
  const platform::metal::Buffer& diff_buffer() const { return diff_buffer_; }
  const platform::metal::Buffer& diff_staging_buffer() const { return diff_staging_buffer_; }
  std::size_t dirty_rect_buffers_available() const { return pool_->available(); }
  // From now on a wait for a pooled buffer also ends (as ReceiveFailed) when `abort` fires.
  void abort_waits_on(pool::AbortSignal abort) { abort_ = std::move(abort); }

  // Takes a pooled buffer (waiting while both are held), copies `rect` of the frame into it and
  // maps it; on success the frame becomes the reference. On an error the buffer is back in the
  // pool and the reference is unchanged.
  std::expected<DirtyArea, Error> render_dirty_rect_to_host(platform::metal::DiffDevice& device,
                                                            platform::metal::CommandQueue& queue,
                                                            std::unique_ptr<TextureResource> frame,
                                                            const DirtyRect& rect, RunningProfile& profile);

 private:
  PipelineResources(std::unique_ptr<TextureResource> reference, platform::metal::Buffer diff_buffer,
                    platform::metal::Buffer diff_staging_buffer, std::unique_ptr<DirtyRectPool> pool)
      : reference_(std::move(reference)),
        diff_buffer_(std::move(diff_buffer)),
        diff_staging_buffer_(std::move(diff_staging_buffer)),
        pool_(std::move(pool)) {}

  std::unique_ptr<TextureResource> reference_;
  platform::metal::Buffer diff_buffer_;
  platform::metal::Buffer diff_staging_buffer_;
  std::unique_ptr<DirtyRectPool> pool_;
  std::optional<pool::AbortSignal> abort_;
};

class ComputePipeline {
 public:
  // Throws std::logic_error when the device cannot make the diff kernel's pipeline.
  static ComputePipeline for_device(platform::metal::DiffDevice& device, const TileGrid& grid,
                                    platform::metal::Sampling sampling);

  // Clears the Diff Buffer, compares `frame` with the reference into it, copies it to the staging
  // buffer and maps that: the flags, still mapped, or why they could not be read.
  std::expected<TilesArray, Error> run(platform::metal::DiffDevice& device, platform::metal::CommandQueue& queue,
                                       const TextureView& frame, const TileGrid& grid);

  PipelineResources& resources() { return resources_; }
  const PipelineResources& resources() const { return resources_; }
  platform::metal::Sampling sampling() const { return sampling_; }

 private:
  ComputePipeline(platform::metal::Pipeline pipeline, platform::metal::Sampling sampling, PipelineResources resources)
      : pipeline_(pipeline), sampling_(sampling), resources_(std::move(resources)) {}

  platform::metal::Pipeline pipeline_;
  platform::metal::Sampling sampling_;
  PipelineResources resources_;
};

}  // namespace sorvik_image_processing::gpu::pipeline
