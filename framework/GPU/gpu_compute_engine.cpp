/*
 * Lays a tile grid over the frame, allocates the host blocks sized from it, and turns per-tile
 * flags into one pixel rectangle. Initialisation must come first, since the search relies on the
 * grid and the flag block it sets. The per-frame steps are empty hooks for a derived engine, which
 * fills the flags before the search runs.
 */
#include "framework/GPU/gpu_compute_engine.h"

#include <algorithm>
#include <limits>

namespace ComputeEngine {

using framework::gpu::kPageSize;
using framework::gpu::make_zeroed_block;
using framework::gpu::round_up;

GPUComputeEngine::GPUComputeEngine() : GPUComputeEngine(1024, 768, {}) {}

GPUComputeEngine::GPUComputeEngine(std::uint64_t width, std::uint64_t height, std::string_view) {
  // Only this class's set-up can run here; a derived class's own set-up follows in its constructor.
  GPUComputeEngine::initComputeEngine(width, height);
}

GPUComputeEngine::~GPUComputeEngine() = default;

// Partial tiles at the right and bottom edges count as whole ones: 1920 × 1080 gives 30 × 17 = 510
// tiles. Both blocks are replaced, so pointers taken from them earlier become invalid.
int GPUComputeEngine::initComputeEngine(std::uint64_t width, std::uint64_t height) {
  width_ = width;
  height_ = height;
  tilesX_ = (width + kTileSize - 1) / kTileSize;
  tilesY_ = (height + kTileSize - 1) / kTileSize;
  numTiles_ = tilesX_ * tilesY_;
  hostOutputImage_ = make_zeroed_block(hostOutputImageSize(), kPageSize);
  hostDiffResults_ = make_zeroed_block(hostDiffResultsSize(), kPageSize);
  bounds_ = {};
  rectFound_ = false;
  return 0;
}

std::uint64_t GPUComputeEngine::hostDiffResultsSize() const {
  return round_up(numTiles_ * kDiffResultBytesPerTile, kPageSize);
}

int GPUComputeEngine::setDiffKernelArguments() { return 0; }
int GPUComputeEngine::runDiffKernel() { return 0; }
int GPUComputeEngine::copyDirtyRectToHostBuffer() { return 0; }
int GPUComputeEngine::resetDeviceBuffers() { return 0; }
void GPUComputeEngine::waitForCommandQueue() {}

// Flags are row-major. In a 200 × 100 frame the grid is 4 × 2; if only tile 7 is flagged, it is
// column 3, row 1, and the rectangle runs from (192, 64) to (200, 100), clamped from (256, 128).
bool GPUComputeEngine::findDirtyRectBounds(bool all) {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  bounds_ = {kNone, kNone, kNone, kNone, 0, 0};
  rectFound_ = false;
  const std::uint32_t* flags = hostDiffResultsPtr();
  if (flags == nullptr) return false;
  std::uint64_t min_x = kNone, min_y = kNone, max_x = 0, max_y = 0;
  for (std::uint64_t i = 0; i < numTiles_; ++i) {
    if (!all && flags[i] == 0) continue;
    rectFound_ = true;
    const std::uint64_t column = i % tilesX_, row = i / tilesX_;
    min_x = std::min(min_x, column);
    max_x = std::max(max_x, column);
    min_y = std::min(min_y, row);
    max_y = std::max(max_y, row);
  }
  if (rectFound_) {
    bounds_ = {min_x,
               min_y,
               min_x * kTileSize,
               min_y * kTileSize,
               std::min(width_, (max_x + 1) * kTileSize),
               std::min(height_, (max_y + 1) * kTileSize)};
  }
  return rectFound_;
}

}  // namespace ComputeEngine
