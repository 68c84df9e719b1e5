/*
 * Connects to the GPU and runs the comparison of each captured frame with the reference. Setup
 * goes from instance to adapter to device to queue, then builds the pipeline for a fixed tile
 * grid. A frame step computes tile flags, reduces them to a bounding rectangle and copies out only
 * that rectangle's pixels, leaving early when nothing changed or a stage failed.
 */
#include "sorvik_image_processing/gpu/compute_engine.h"

#include "sorvik_utils/log.h"

namespace sorvik_image_processing::gpu {

namespace {
constexpr std::string_view kTarget = "sorvik_image_processing::gpu::compute_engine";
}  // namespace

std::expected<ComputeEngine, GpuConnError> ComputeEngine::with_target_size(std::uint64_t width, std::uint64_t height,
                                                                         platform::metal::Sampling sampling) {
  return with_target_size(*platform::metal::system_instance(), width, height, sampling);
}

std::expected<ComputeEngine, GpuConnError> ComputeEngine::with_target_size(platform::metal::Instance& instance,
                                                                         std::uint64_t width, std::uint64_t height,
                                                                         platform::metal::Sampling sampling) {
  const TileGrid grid = TileGrid::for_size(width, height);
  auto connection = gpu_conn(instance);
  if (!connection) return std::unexpected(std::move(connection.error()));
  sorvik_utils::log::info(kTarget, "compute engine device and queue set up from adapter: {}",
                          platform::metal::debug_text(connection->adapter->info()));
  auto pipeline = pipeline::ComputePipeline::for_device(*connection->device, grid, sampling);
  return ComputeEngine(std::move(connection->device), std::move(connection->queue), std::move(pipeline), grid);
}

std::expected<GpuConnection, GpuConnError> ComputeEngine::gpu_conn(platform::metal::Instance& instance) {
  const platform::metal::RequestAdapterOptions options{};
  auto adapter = instance.request_adapter(options);
  // The options are kept in a named value so that the error can report exactly what was asked for.
  if (!adapter) return std::unexpected(GpuConnError{NoAdapter{options.power_preference, options.force_fallback_adapter}});
  auto device = adapter->request_device({std::string(kDeviceLabel)});
  if (!device) return std::unexpected(GpuConnError{DeviceRequest{std::move(device.error())}});
  // The queue is created while device still holds its pointer; the next line moves it out.
  auto queue = std::make_unique<platform::metal::CommandQueue>(*device);
  return GpuConnection{std::move(adapter), std::move(*device), std::move(queue)};
}

FrameStep ComputeEngine::run_diff_kernel(std::unique_ptr<TextureResource> frame, RunningProfile& profile) {
  profile.diff.tick();
  const TextureView view = frame->texture_ref();
  // The flags and the rectangle are both laid out by grid_, so a frame of another size is refused
  // before the kernel runs. A change of target size needs a new engine.
  if (view.size != platform::metal::Size{grid_.width, grid_.height}) {
    return pipeline::Error{pipeline::FrameSizeMismatch{view.size.width, view.size.height, grid_.width, grid_.height}};
  }
  auto tiles = pipeline_.run(*device_, *queue_, view, grid_);
  if (!tiles) return std::move(tiles.error());
  const auto rect = find_dirty_rect_bounds(tiles->data().words(), grid_);
  profile.diff.tock();
  // No rectangle means no tile was flagged. Returning here releases the frame and the flags, and
  // the reference stays as it was.
  if (!rect) return NoChange{};
  // The frame is handed over here because it may become the new reference; view must not be used
  // after this call.
  auto area = pipeline_.resources().render_dirty_rect_to_host(*device_, *queue_, std::move(frame), *rect, profile);
  if (!area) return std::move(area.error());
  return Diff{std::move(*area), std::move(*tiles)};
}

}  // namespace sorvik_image_processing::gpu
