// The compute device of the tile diff: compares two BGRA images into one flag word per 64 × 64
// tile and copies rectangles between images. Images are borrowed for the length of a call; the
// caller keeps them alive and orders calls that touch the same memory (CommandQueue does that).
// It also makes the labelled buffers and textures of the framework capture path and answers their
// read maps through a one-shot signal (gpu_buffer.h, map_signal.h). Implementations hold no
// per-call state and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/metal/gpu_buffer.h"
#include "platform/metal/image.h"
#include "platform/metal/map_signal.h"

namespace platform::metal {

// Which pixels the comparison looks at. Every pixel misses no change; the corners of each 4 × 4
// block (columns and rows 0 and 3 of the block) read a quarter of the rows.
enum class Sampling : std::uint8_t { EveryPixel, BlockCorners };

// What a created diff pipeline reports of its dispatch shape.
struct Pipeline {
  std::size_t thread_execution_width = 0;
  std::size_t max_total_threads_per_threadgroup = 0;
  bool operator==(const Pipeline&) const = default;
};

inline std::size_t tiles_across(std::size_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

class DiffDevice {
 public:
  virtual ~DiffDevice() = default;

  virtual std::string name() const = 0;
  // The diff kernel's pipeline, or the text of why it cannot be made.
  virtual std::expected<Pipeline, std::string> new_diff_pipeline() = 0;
  // Stores 1 at flags[tile row × tiles across + tile column] of every tile in which a sampled pixel
  // of `current` differs from `reference`; never clears a flag. `flags` holds at least one word
  // per tile of `size`.
  virtual void compare_tiles(ConstImage current, ConstImage reference, Size size, Sampling sampling,
                             std::span<std::uint32_t> flags) = 0;
  // Copies `region` of `source` to (`x`, `y`) of `destination`.
  virtual void copy_region(ConstImage source, Region region, Image destination, std::size_t x, std::size_t y) = 0;

  // Zero-filled buffers and textures with the descriptor's label.
  virtual Buffer create_buffer(const BufferDescriptor& descriptor);
  virtual Texture create_texture(const TextureDescriptor& descriptor);
  // Maps the whole of `buffer` for reading once the work submitted before is done, and answers on
  // `signal` (map_signal.h). Every device answers at once; the fake may answer later or never.
  virtual void map_read(const Buffer& buffer, MapSignalSender signal);
};

// The machine's device: the CPU device with the widest vector kernels the processor runs. Shared.
std::shared_ptr<DiffDevice> system_default_device();

}  // namespace platform::metal
