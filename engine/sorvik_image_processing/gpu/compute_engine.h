// The framework capture path's diff engine for one target size: the device and its queue, the
// diff pipeline and the tile grid. Each frame step compares a captured frame with the reference
// (the last frame in which something changed, all zero at first) and ends in no change, a Diff
// (the tile flags and the dirty rectangle's pixels, both mapped) or an Error; only a Diff moves
// the reference. One thread owns the engine and runs one frame step at a time; a step waits
// while both dirty-rect buffers are held by Diffs not yet released.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <variant>

#include "platform/metal/adapter.h"
#include "platform/metal/command_queue.h"
#include "sorvik_image_processing/gpu/gpu_conn_error.h"
#include "sorvik_image_processing/gpu/pipeline/compute_pipeline.h"

namespace sorvik_image_processing::gpu {

inline constexpr std::string_view kDeviceLabel = "Default Device";

struct NoChange {
  bool operator==(const NoChange&) const = default;
};

// The consumer copies the flags and releases `tiles` (unmapping the staging buffer) before the
// next frame step; `dirty_area` holds its pooled buffer until it is released.
struct Diff {
  DirtyArea dirty_area;
  TilesArray tiles;
};

using FrameStep = std::variant<NoChange, Diff, pipeline::Error>;

struct GpuConnection {
  std::unique_ptr<platform::metal::Adapter> adapter;
  std::shared_ptr<platform::metal::DiffDevice> device;
  std::unique_ptr<platform::metal::CommandQueue> queue;
};

class ComputeEngine {
 public:
  // `sampling` chooses the pixels compared: every pixel, or the corners of each 4 × 4 block,
  // which misses changes confined to the other 12 pixels of a block.
  static std::expected<ComputeEngine, GpuConnError> with_target_size(
      std::uint64_t width, std::uint64_t height,
      platform::metal::Sampling sampling = platform::metal::Sampling::EveryPixel);
  static std::expected<ComputeEngine, GpuConnError> with_target_size(
      platform::metal::Instance& instance, std::uint64_t width, std::uint64_t height,
      platform::metal::Sampling sampling = platform::metal::Sampling::EveryPixel);

  static std::expected<GpuConnection, GpuConnError> gpu_conn(platform::metal::Instance& instance);

  ComputeEngine(ComputeEngine&&) noexcept = default;

  // A texture that reads `resource` in place and keeps it while it lives (for a captured
  // surface: an IoSurfaceRef, Rgba8Uint, copy source and texture binding).
  template <typename Resource, typename Format, typename Usage>
    requires IntoHalTexture<Resource, Format, Usage>
  std::unique_ptr<TextureResource> create_texture_from_resource(Resource resource, Format format, Usage usage) const {
    auto texture = resource.into_texture(resource.descriptor(format, usage));
    return std::make_unique<ResourceBackedTexture<Resource, decltype(texture)>>(std::move(resource), std::move(texture));
  }

  // Takes the frame texture; it is released at the end of the step unless it became the reference.
  FrameStep run_diff_kernel(std::unique_ptr<TextureResource> frame, RunningProfile& profile);

  // A frame step waiting for a free dirty-rect buffer gives up (an Error) once `abort` fires, so
  // the engine's owner can stop it while both buffers are held elsewhere.
  void abort_waits_on(pool::AbortSignal abort) { pipeline_.resources().abort_waits_on(std::move(abort)); }

  const TileGrid& grid() const { return grid_; }
  const pipeline::ComputePipeline& pipeline() const { return pipeline_; }

 private:
  ComputeEngine(std::shared_ptr<platform::metal::DiffDevice> device,
                std::unique_ptr<platform::metal::CommandQueue> queue, pipeline::ComputePipeline pipeline,
                TileGrid grid)
      : device_(std::move(device)), queue_(std::move(queue)), pipeline_(std::move(pipeline)), grid_(grid) {}

  std::shared_ptr<platform::metal::DiffDevice> device_;
  std::unique_ptr<platform::metal::CommandQueue> queue_;
  pipeline::ComputePipeline pipeline_;
  TileGrid grid_;
};

}  // namespace sorvik_image_processing::gpu
