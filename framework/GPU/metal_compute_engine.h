// The tile-diff engine on a compute device: per frame it compares the captured frame with the
// reference image (the last processed frame, zero at first) into the tile flags, finds the dirty
// rectangle, and on its one worker thread copies that rectangle into the reference, where the
// encoder reads it (dirtyRectInReference): the host output image stays unused, one copy of the
// frame fewer. The display stream's tick thread calls every operation, in this order per frame:
// setDiffKernelArguments, runDiffKernel, dirtyRectFound; when found, hostDiffResultsPtr,
// getDirtyRectBounds, copyDirtyRectToHostBuffer (which waits for the readback),
// dirtyRectInReference; always resetDeviceBuffers last. Failures write a text to stderr and answer −1.
#pragma once

#include <deque>
#include <future>
#include <memory>
#include <optional>

#include "framework/GPU/gpu_compute_engine.h"
#include "framework/GPU/qxmbe_context.h"
#include "framework/GPU/thread_pool.h"
#include "platform/iosurface/frame_buffer.h"

namespace ComputeEngine {

class MetalComputeEngine : public GPUComputeEngine {
 public:
  // 1024 × 768 and the worker, without a device: every frame is refused.
  MetalComputeEngine();
  // On `device` (the system default when null). When the diff pipeline cannot be made, writes
  // its error to stderr and refuses every frame.
  MetalComputeEngine(std::shared_ptr<platform::metal::DiffDevice> device, std::uint64_t width,
                     std::uint64_t height, std::string_view logPath);
  // Waits for every pending readback.
  ~MetalComputeEngine() override;

  using GPUComputeEngine::setDiffKernelArguments;
  // The frame to diff next: 0, or −1 (and no current frame) when it is null, when its size is not
  // the engine's, or when the engine has no pipeline.
  int setDiffKernelArguments(std::shared_ptr<platform::iosurface::FrameBuffer> surface);
  int runDiffKernel() override;
  int copyDirtyRectToHostBuffer() override;
  int resetDeviceBuffers() override;

  std::size_t pendingReadbacks() const { return pendingReadbacks_.size(); }
  // After copyDirtyRectToHostBuffer: the dirty rectangle's top-left pixel in the reference image,
  // whose rows are referenceBytesPerRow() apart. The encoder takes the rectangle from there, so the
  // frame is not copied once more into a packed buffer.
  const std::uint8_t* dirtyRectInReference() const;
  std::uint64_t referenceBytesPerRow() const { return width_ * 4; }

 private:
  bool setUpDevice(std::shared_ptr<platform::metal::DiffDevice> device);
  // On the worker: the frame and bounds as they were when the readback was enqueued.
  void renderFrameToHostBuffer(const platform::iosurface::FrameBuffer& frame, DirtyRectBounds bounds);

  std::shared_ptr<framework::gpu::QXMBEContext> context_;
  std::optional<platform::metal::Pipeline> pipeline_;
  // width × 4 bytes a row, and a row more: a rectangle read from its top-left pixel with the image's
  // stride reaches past the last row by its left offset.
  framework::gpu::AlignedBlock referenceImage_;
  std::shared_ptr<platform::iosurface::FrameBuffer> currentFrame_;
  std::deque<std::future<void>> pendingReadbacks_;
  // Last, so that it is stopped before what its task touches goes.
  framework::gpu::ThreadPool workerPool_{1};
};

}  // namespace ComputeEngine
