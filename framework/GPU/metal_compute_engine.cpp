/*
 * Compares each accepted frame with the one before it on a compute device and keeps the newer
 * frame as the next reference. A frame enters through setDiffKernelArguments(), runDiffKernel()
 * writes the flags, derives the rectangle and swaps the reference, and the rectangle's pixels are
 * then read in place from that reference. Until a first frame has been processed, a zeroed image
 * stands in for it.
 */
#include "framework/GPU/metal_compute_engine.h"

#include <cstdio>
#include <cstring>
#include <span>

namespace ComputeEngine {

namespace {
platform::metal::ConstImage view(const platform::iosurface::FrameBuffer& frame) {
  return {frame.data(), frame.bytes_per_row()};
}
}  // namespace

MetalComputeEngine::MetalComputeEngine() = default;

// The base constructor runs first and sets the size and host blocks; setUpDevice() needs that size
// for the zero image.
MetalComputeEngine::MetalComputeEngine(std::shared_ptr<platform::metal::DiffDevice> device, std::uint64_t width,
                                       std::uint64_t height, std::string_view logPath)
    : GPUComputeEngine(width, height, logPath) {
  setUpDevice(std::move(device));
}

MetalComputeEngine::~MetalComputeEngine() { holdAsReference(nullptr); }

// The new frame's count is raised before the old one's is lowered, so when both are the same frame
// its count never drops in between.
void MetalComputeEngine::holdAsReference(std::shared_ptr<platform::iosurface::FrameBuffer> frame) {
  if (frame) frame->increment_use_count();
  if (referenceFrame_) referenceFrame_->decrement_use_count();
  referenceFrame_ = std::move(frame);
  if (referenceFrame_) zeroReference_.reset();
}

// On failure neither the pipeline nor the zero image exists; setDiffKernelArguments() then refuses
// each frame, so the missing image is never read.
bool MetalComputeEngine::setUpDevice(std::shared_ptr<platform::metal::DiffDevice> device) {
  context_ = framework::gpu::QXMBEContext::newContext(std::move(device));
  auto pipeline = context_->device()->new_diff_pipeline();
  if (!pipeline) {
    std::fprintf(stderr, "MetalComputeEngine::initComputeEngine(): Error, newComputePipelineStateWithFunction %s!\n",
                 pipeline.error().c_str());
    return false;
  }
  pipeline_ = *pipeline;
  // The first frame flags every tile that holds a non-zero byte.
  zeroReference_ = framework::gpu::make_zeroed_block(width_ * height_ * 4, framework::gpu::kPageSize);
  return true;
}

int MetalComputeEngine::setDiffKernelArguments(std::shared_ptr<platform::iosurface::FrameBuffer> surface) {
  // Dropped before the checks, so that after a refusal runDiffKernel() fails instead of comparing
  // the previous frame again.
  currentFrame_.reset();
  if (!surface || !pipeline_) return -1;
  // A frame of another size would be read past its end or leave tiles unseen.
  if (surface->width() != width_ || surface->height() != height_) return -1;
  currentFrame_ = std::move(surface);
  return 0;
}

int MetalComputeEngine::runDiffKernel() {
  if (!currentFrame_ || currentFrame_->width() == 0 || currentFrame_->height() == 0) {
    std::fputs("MetalComputeEngine::runDiffKernel(): Error, invalid image specified!\n", stderr);
    return -1;
  }
  if (!pipeline_ || pipeline_->thread_execution_width == 0) {
    std::fputs("MetalComputeEngine::runDiffKernel(): Error, threadExecutionWidth of 0!\n", stderr);
    return -1;
  }
  // The zero image has no row padding, hence width × 4; a real frame brings its own row length.
  const platform::metal::ConstImage reference =
      referenceFrame_ ? view(*referenceFrame_) : platform::metal::ConstImage{zeroReference_.get(), width_ * 4};
  context_->commandQueue().submit_and_wait([&](platform::metal::DiffDevice& device) {
    device.compare_tiles(view(*currentFrame_), reference, {width_, height_}, platform::metal::Sampling::EveryPixel,
                         std::span(hostDiffResultsPtr(), numTiles_));
  });
  findDirtyRectBounds(false);
  // Every pixel outside the flagged tiles equals the reference, so the frame is the new one whole.
  holdAsReference(currentFrame_);
  return 0;
}

// Valid only after a rectangle was found, as the bounds are all ones otherwise. With top 64, left
// 192 and rows of 1024 bytes the offset is 64 × 1024 + 192 × 4 = 66304.
const std::uint8_t* MetalComputeEngine::dirtyRectInReference() const {
  if (!referenceFrame_) return zeroReference_.get() + (bounds_.top * width_ + bounds_.left) * 4;
  return referenceFrame_->data() + bounds_.top * referenceFrame_->bytes_per_row() + bounds_.left * 4;
}

std::uint64_t MetalComputeEngine::referenceBytesPerRow() const {
  return referenceFrame_ ? referenceFrame_->bytes_per_row() : width_ * 4;
}

int MetalComputeEngine::copyDirtyRectToHostBuffer() { return 0; }

// Clears the one word per tile in use, not the whole block. The bounds and the found mark stay
// until the next search.
int MetalComputeEngine::resetDeviceBuffers() {
  if (numTiles_ != 0) std::memset(hostDiffResultsPtr(), 0, numTiles_ * sizeof(std::uint32_t));
  return 0;
}

}  // namespace ComputeEngine
