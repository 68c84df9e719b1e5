// How a captured surface (a FrameBuffer) crosses from the display stream's thread to the image
// processor and is read there. The producer never passes the surface itself: it sends an
// `IoSurfaceMachPort`, which owns one reference; the consumer turns the port into an
// `IoSurfaceRef` (its own reference plus one use count) and then releases the port. Each owner
// gives back exactly what it holds when released, on whichever thread that happens. Every type
// here is owned by one thread at a time; the surface's pixels are only read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/iosurface/frame_buffer.h"
#include "platform/iosurface/surface_port.h"
#include "platform/metal/diff_device.h"
#include "sorvik_image_processing/frame.h"

namespace sorvik_screencap::io_surface {

using platform::iosurface::FrameBuffer;

struct InvalidMachPortError {
  std::string_view message() const { return "the original resource couldn't be retrieved from its mach port"; }
};

class IoSurfaceMachPort {
 public:
  static IoSurfaceMachPort from_surface(std::shared_ptr<FrameBuffer> surface) {
    return IoSurfaceMachPort(platform::iosurface::SurfacePort(std::move(surface)));
  }
  explicit IoSurfaceMachPort(platform::iosurface::SurfacePort port) : port_(std::move(port)) {}

  const platform::iosurface::SurfacePort& port() const { return port_; }
  platform::iosurface::SurfacePort& port() { return port_; }

 private:
  platform::iosurface::SurfacePort port_;
};

// The surface locked for reading for exactly this object's lifetime; several may coexist.
class LockedIoSurface {
 public:
  explicit LockedIoSurface(const FrameBuffer& surface) : surface_(&surface), lock_(surface.pixels_lock()) {}

  const std::uint8_t* base_address() const { return surface_->data(); }

 private:
  const FrameBuffer* surface_;
  std::shared_lock<std::shared_mutex> lock_;
};

// Pixel formats a texture may be asked for; only the first is supported.
enum class TextureFormat : std::uint8_t { Rgba8Uint, Bgra8Unorm, Rgba8Unorm };

// Usage flags of a texture, as a mask.
enum TextureUsage : std::uint32_t {
  kCopySrc = 1u << 0,
  kCopyDst = 1u << 1,
  kTextureBinding = 1u << 2,
  kStorageBinding = 1u << 3,
};

enum class TextureDimension : std::uint8_t { D1, D2, D3 };

struct GpuTextureDescriptor {
  std::string label;
  std::size_t width = 0, height = 0, depth = 1;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Uint;
  std::uint32_t usage = 0;
  bool operator==(const GpuTextureDescriptor&) const = default;
};

class SurfaceTexture;

class IoSurfaceRef {
 public:
  // Throws std::invalid_argument for a null surface.
  static IoSurfaceRef from_surface(std::shared_ptr<FrameBuffer> surface);
  static std::expected<IoSurfaceRef, InvalidMachPortError> from_port(const IoSurfaceMachPort& port);

  IoSurfaceRef(const IoSurfaceRef& other);
  IoSurfaceRef& operator=(const IoSurfaceRef& other);
  IoSurfaceRef(IoSurfaceRef&& other) noexcept = default;
  IoSurfaceRef& operator=(IoSurfaceRef&& other) noexcept;
  ~IoSurfaceRef();

  std::int32_t use_count() const { return surface_->use_count(); }
  const FrameBuffer& surface() const { return *surface_; }

  // Copies the whole surface into `frame`, reusing its buffer, with every tile dirty (column by
  // column). Nothing for a surface without memory; `frame` then goes back to its pool.
  std::optional<sorvik_image_processing::SharedFrame> get_whole_frame(sorvik_image_processing::SharedFrame frame) const;

  GpuTextureDescriptor descriptor(TextureFormat format, std::uint32_t usage) const;
  // A read-only view of the surface's pixels for the diff device, without a copy. Throws
  // std::logic_error for any format but Rgba8Uint.
  SurfaceTexture into_texture(const GpuTextureDescriptor& descriptor) const;

 private:
  explicit IoSurfaceRef(std::shared_ptr<FrameBuffer> surface);

  std::shared_ptr<FrameBuffer> surface_;  // null only when moved from
};

// A texture over a surface: keeps the surface's reference and use count while it lives. The BGRA
// bytes are read as they are, whatever the descriptor's format calls them.
class SurfaceTexture {
 public:
  SurfaceTexture(IoSurfaceRef surface, GpuTextureDescriptor descriptor)
      : surface_(std::move(surface)), descriptor_(std::move(descriptor)) {}

  const GpuTextureDescriptor& descriptor() const { return descriptor_; }
  platform::metal::ConstImage image() const {
    return {surface_.surface().data(), surface_.surface().bytes_per_row()};
  }
  platform::metal::Size size() const { return {descriptor_.width, descriptor_.height}; }

 private:
  IoSurfaceRef surface_;
  GpuTextureDescriptor descriptor_;
};

}  // namespace sorvik_screencap::io_surface
