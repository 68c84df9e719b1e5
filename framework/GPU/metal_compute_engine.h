// The tile-diff engine on a compute device: per frame it compares the captured frame with the
// reference image (the last processed frame, zero at first) into the tile flags and finds the
// dirty rectangle. The frame itself then becomes the reference, as every tile outside the
// rectangle equals the old one: no pixel is copied, and the encoder reads the rectangle from it
// (dirtyRectInReference). The reference frame's use count stays raised while it is held, so its
// capture source does not write into it. The display stream's tick thread calls every operation,
// in this order per frame: setDiffKernelArguments, runDiffKernel, dirtyRectFound; when found,
// hostDiffResultsPtr, getDirtyRectBounds, copyDirtyRectToHostBuffer (nothing left to wait for),
// dirtyRectInReference; always resetDeviceBuffers last. Failures write a text to stderr and answer −1.
#pragma once

#include <memory>
#include <optional>

#include "framework/GPU/gpu_compute_engine.h"
#include "framework/GPU/qxmbe_context.h"
#include "platform/iosurface/frame_buffer.h"

namespace ComputeEngine {

class MetalComputeEngine : public GPUComputeEngine {
 public:
  // 1024 × 768, without a device: every frame is refused.
  MetalComputeEngine();
  // On `device` (the system default when null). When the diff pipeline cannot be made, writes
  // its error to stderr and refuses every frame.
  MetalComputeEngine(std::shared_ptr<platform::metal::DiffDevice> device, std::uint64_t width,
                     std::uint64_t height, std::string_view logPath);
  // Lowers the use count of the reference frame it still holds.
  ~MetalComputeEngine() override;

  using GPUComputeEngine::setDiffKernelArguments;
  // The frame to diff next: 0, or −1 (and no current frame) when it is null, when its size is not
  // the engine's, or when the engine has no pipeline.
  int setDiffKernelArguments(std::shared_ptr<platform::iosurface::FrameBuffer> surface);
  int runDiffKernel() override;
  int copyDirtyRectToHostBuffer() override;
  int resetDeviceBuffers() override;

  // The frame the next one is compared with; null while that is still the zero image.
  const std::shared_ptr<platform::iosurface::FrameBuffer>& referenceFrame() const { return referenceFrame_; }
  // After runDiffKernel found a rectangle: its top-left pixel in the reference, the frame just
  // compared, whose rows are referenceBytesPerRow() apart. The encoder takes the rectangle from there.
  const std::uint8_t* dirtyRectInReference() const;
  std::uint64_t referenceBytesPerRow() const;

 private:
  bool setUpDevice(std::shared_ptr<platform::metal::DiffDevice> device);
  void holdAsReference(std::shared_ptr<platform::iosurface::FrameBuffer> frame);

  std::shared_ptr<framework::gpu::QXMBEContext> context_;
  std::optional<platform::metal::Pipeline> pipeline_;
  // The zero image the first frame is compared with; released once a frame took its place.
  framework::gpu::AlignedBlock zeroReference_;
  std::shared_ptr<platform::iosurface::FrameBuffer> referenceFrame_;
  std::shared_ptr<platform::iosurface::FrameBuffer> currentFrame_;
};

}  // namespace ComputeEngine
