/*
 * Handles a frame in two steps that share one reference texture. The first, run, fills the flags
 * on the queue, copies them to the staging buffer and returns them mapped, leaving the reference
 * alone. The second, render_dirty_rect_to_host, brings one rectangle out through a pooled buffer
 * and swaps the frame in as reference only on success. After a frame that skips or fails the
 * second step, the next one is still compared with the older reference. The flags from run must be
 * released before it is called again, or it returns MapFailed.
 */
#include "sorvik_image_processing/gpu/pipeline/compute_pipeline.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace sorvik_image_processing::gpu::pipeline {

namespace {

using platform::metal::Buffer;
using platform::metal::DiffDevice;

Error map_failed(std::string text) { return Error{MapFailed{platform::metal::MapError{std::move(text)}}}; }

}  // namespace

PipelineResources PipelineResources::for_device(DiffDevice& device, const TileGrid& grid) {
  auto reference = std::make_unique<PlainTexture>(
      device.create_texture({std::string(kRefTextureLabel), grid.width, grid.height}));
  // One 32-bit word per tile: a 1920x1080 grid has 30 × 17 = 510 tiles and so 2040 bytes.
  const std::size_t flag_bytes = grid.tile_count * sizeof(std::uint32_t);
  Buffer diff = device.create_buffer({std::string(kDiffBufferLabel), flag_bytes,
                                      platform::metal::kBufferStorage | platform::metal::kBufferCopySrc |
                                          platform::metal::kBufferCopyDst});
  Buffer staging = device.create_buffer(
      {std::string(kDiffStagingBufferLabel), flag_bytes, platform::metal::kBufferMapRead | platform::metal::kBufferCopyDst});
  auto pool = std::make_unique<DirtyRectPool>([&] { return DirtyRectBuffer::create(device, grid.width, grid.height); });
  return PipelineResources(std::move(reference), std::move(diff), std::move(staging), std::move(pool));
}

std::expected<DirtyArea, Error> PipelineResources::render_dirty_rect_to_host(DiffDevice& device,
                                                                            platform::metal::CommandQueue& queue,
                                                                            std::unique_ptr<TextureResource> frame,
                                                                            const DirtyRect& rect,
                                                                            RunningProfile& profile) {
  // Started before the acquire, so time spent waiting for a pooled buffer counts as copy time. The
  // error returns below skip tock.
  profile.copy_to_host.tick();
  auto acquired = abort_ ? pool_->acquire_unless(*abort_) : pool_->acquire();
  if (!acquired) return std::unexpected(Error{ReceiveFailed{}});
  // Read before the handle is moved into take_async, because the returned area still needs the row
  // length.
  const std::uint64_t bytes_per_row = (*acquired)->bytes_per_row;
  const TextureView source = frame->texture_ref();
  queue.submit_and_wait([&](DiffDevice& d) {
    // The rectangle lands at the buffer's origin: frame pixel (rect.x, rect.y) goes to byte 0, and
    // the next row starts bytes_per_row later.
    d.copy_region(source.image, {rect.x, rect.y, rect.width, rect.height},
                  {buffer_ref(*acquired).command_bytes().data(), bytes_per_row}, 0, 0);
  });
  auto mapped = take_async(std::move(*acquired), device).recv();
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  // The copy is read back, so nothing still reads the old reference.
  reference_ = std::move(frame);
  profile.copy_to_host.tock();
  return DirtyArea(std::move(*mapped), rect, bytes_per_row);
}

ComputePipeline ComputePipeline::for_device(DiffDevice& device, const TileGrid& grid,
                                            platform::metal::Sampling sampling) {
  auto pipeline = device.new_diff_pipeline();
  if (!pipeline) throw std::logic_error(fmt::format("failed to create the diff compute pipeline: {}", pipeline.error()));
  return ComputePipeline(*pipeline, sampling, PipelineResources::for_device(device, grid));
}

std::expected<TilesArray, Error> ComputePipeline::run(DiffDevice& device, platform::metal::CommandQueue& queue,
                                                      const TextureView& frame, const TileGrid& grid) {
  const Buffer& diff = resources_.diff_buffer();
  const Buffer& staging = resources_.diff_staging_buffer();
  // A consumer still holding the last frame's flags: the copy into the staging buffer would be
  // refused, and so would its map.
  if (staging.is_mapped()) return std::unexpected(map_failed(fmt::format("buffer \"{}\" is already mapped", staging.label())));
  const TextureView reference = resources_.reference().texture_ref();
  queue.submit_and_wait([&](DiffDevice& d) {
    const auto flags = platform::metal::as_words(diff.command_bytes());
    // Wiped first so that no flag of the previous frame survives in a word the compare leaves
    // unwritten.
    std::fill(flags.begin(), flags.end(), 0u);
    d.compare_tiles(frame.image, reference.image, {grid.width, grid.height}, sampling_, flags);
    // Both buffers were created with the same flag_bytes, so the staging size also bounds the read
    // from the Diff Buffer.
    std::memcpy(staging.command_bytes().data(), diff.command_bytes().data(), staging.size());
  });
  auto mapped = read_async(staging, device).recv();
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  // The grid must be the one given to for_device, which sized the staging buffer; a grid with more
  // tiles makes TilesArray::data() throw.
  return TilesArray(std::move(*mapped), grid.tile_count);
}

}  // namespace sorvik_image_processing::gpu::pipeline
