/*
 * Turns the result of a frame step into an update that can outlive that step. The tile flags are
 * copied out so their staging buffer can be released at once, while the dirty pixels stay in their
 * pooled buffer, which the update takes over and later exposes as a borrowed view.
 */
#include "sorvik_image_processing/frame_update.h"

#include <stdexcept>

namespace sorvik_image_processing {

FrameUpdate FrameUpdate::make(gpu::Diff diff, std::uint64_t target_width, std::uint64_t target_height,
                              gpu::RunningProfile& profile) {
  profile.copy_tiles_diff.tick();
  std::vector<std::uint32_t> flags;
  {
    // The block ends this view before the tiles it reads are released further down.
    const gpu::TilesData tiles = diff.tiles.data();
    flags.assign(tiles.words().begin(), tiles.words().end());
  }
  profile.copy_tiles_diff.tock();
  profile.total.tock();

  const gpu::DirtyRect& rect = diff.dirty_area.rect();
  const auto finished = profile.get_profile(rect.width * rect.height);
  if (!finished) throw std::logic_error("bug: a frame's profile was taken while one of its timers was running");
  // The stride and the profile are read before dirty_area is moved into the update; rect refers
  // into that same object and must not be used after the move.
  const std::uint64_t bytes_per_row = diff.dirty_area.pixels().bytes_per_row;
  FrameUpdate update(std::move(diff.dirty_area), std::move(flags), *finished, {target_width, target_height},
                     bytes_per_row);
  // The staging buffer must be unmapped before the next frame step maps it again.
  { gpu::TilesArray unmapped = std::move(diff.tiles); }
  return update;
}

sorvik_image::PaddedPixelsBuffer<sorvik_image::Bgra8Format> FrameUpdate::data() const {
  const gpu::DirtyPixels pixels = dirty_area_.pixels();
  return {pixels.bytes, pixels.width, pixels.height, pixels.bytes_per_row};
}

sorvik_image::SubmittedRect FrameUpdate::dirty_rect() const {
  const gpu::DirtyRect& rect = dirty_area_.rect();
  return {rect.min_col, rect.min_row, rect.width, rect.height};
}

}  // namespace sorvik_image_processing
