// The device-independent half of the tile-diff engine: the frame size, the 64 × 64 tile grid, the
// two page-aligned host blocks the codec reads (the packed dirty pixels and one flag word per
// tile) and the search for the rectangle of the flagged tiles. Not thread-safe: one thread (the
// display stream's tick thread) calls every operation.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/GPU/aligned_memory.h"

namespace ComputeEngine {

// The tile-aligned rectangle of the dirty tiles; right and bottom are exclusive pixel edges,
// clamped to the frame. With no dirty tile every coordinate is all ones and right = bottom = 0.
struct DirtyRectBounds {
  std::uint64_t minTileX = 0, minTileY = 0;
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const DirtyRectBounds&) const = default;
};

inline constexpr std::uint64_t kTileSize = 64;
inline constexpr std::uint64_t kTileBytes = kTileSize * kTileSize * 4;
inline constexpr std::uint64_t kDiffResultBytesPerTile = 32;

class GPUComputeEngine {
 public:
  GPUComputeEngine();  // 1024 × 768
  // The log path is accepted and not used.
  GPUComputeEngine(std::uint64_t width, std::uint64_t height, std::string_view logPath);
  GPUComputeEngine(const GPUComputeEngine&) = delete;
  GPUComputeEngine& operator=(const GPUComputeEngine&) = delete;

  // Sets the size, the tile grid and fresh zeroed host blocks. Returns 0.
  virtual int initComputeEngine(std::uint64_t width, std::uint64_t height);
  virtual ~GPUComputeEngine();
  // The per-frame steps; here they do nothing and the ones with a result return 0.
  virtual int setDiffKernelArguments();
  virtual int runDiffKernel();
  virtual int copyDirtyRectToHostBuffer();
  virtual int resetDeviceBuffers();
  virtual void waitForCommandQueue();

  // The rectangle of the flagged tiles (every tile when `all`); whether there was one.
  bool findDirtyRectBounds(bool all);
  bool dirtyRectFound() const { return rectFound_; }
  const DirtyRectBounds& getDirtyRectBounds() const { return bounds_; }
  std::uint8_t* hostOutputImagePtr() { return hostOutputImage_.get(); }
  std::uint32_t* hostDiffResultsPtr() { return reinterpret_cast<std::uint32_t*>(hostDiffResults_.get()); }

  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  std::uint64_t tilesX() const { return tilesX_; }
  std::uint64_t tilesY() const { return tilesY_; }
  std::uint64_t numTiles() const { return numTiles_; }
  std::uint64_t hostOutputImageSize() const { return numTiles_ * kTileBytes; }
  std::uint64_t hostDiffResultsSize() const;

 protected:
  std::uint64_t width_ = 0, height_ = 0;
  std::uint64_t tilesX_ = 0, tilesY_ = 0, numTiles_ = 0;
  framework::gpu::AlignedBlock hostOutputImage_;
  framework::gpu::AlignedBlock hostDiffResults_;
  DirtyRectBounds bounds_;
  bool rectFound_ = false;
};

}  // namespace ComputeEngine
