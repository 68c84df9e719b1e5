/*
 * Keeps a captured surface marked as in use while it is read, and copies or exposes its pixels.
 * Each IoSurfaceRef pairs a shared reference with one use count: a copy adds its own, a move hands
 * it over, and destruction gives it back. get_whole_frame copies under a read lock, while
 * into_texture copies nothing and keeps the surface through another IoSurfaceRef.
 */
#include "sorvik_screencap/io_surface.h"

#include <cstring>
#include <stdexcept>

namespace sorvik_screencap::io_surface {

namespace {
constexpr std::size_t kTileSize = 64;
}

// The surface must not be null here; both factories check before calling.
IoSurfaceRef::IoSurfaceRef(std::shared_ptr<FrameBuffer> surface) : surface_(std::move(surface)) {
  surface_->increment_use_count();
}

IoSurfaceRef IoSurfaceRef::from_surface(std::shared_ptr<FrameBuffer> surface) {
  if (!surface) throw std::invalid_argument("an IoSurfaceRef needs a surface");
  return IoSurfaceRef(std::move(surface));
}

std::expected<IoSurfaceRef, InvalidMachPortError> IoSurfaceRef::from_port(const IoSurfaceMachPort& port) {
  auto surface = port.port().lookup();
  if (!surface) return std::unexpected(InvalidMachPortError{});
  return IoSurfaceRef(std::move(surface));
}

// Delegating gives the copy its own use count. A moved-from source would be dereferenced as null.
IoSurfaceRef::IoSurfaceRef(const IoSurfaceRef& other) : IoSurfaceRef(other.surface_) {}

IoSurfaceRef& IoSurfaceRef::operator=(const IoSurfaceRef& other) {
  if (this != &other) *this = IoSurfaceRef(other);
  return *this;
}

IoSurfaceRef& IoSurfaceRef::operator=(IoSurfaceRef&& other) noexcept {
  if (this != &other) {
    // The old surface's count goes back before its pointer is overwritten, or it would stay in
    // use.
    if (surface_) surface_->decrement_use_count();
    surface_ = std::move(other.surface_);
  }
  return *this;
}

IoSurfaceRef::~IoSurfaceRef() {
  if (surface_) surface_->decrement_use_count();
}

std::optional<sorvik_image_processing::SharedFrame> IoSurfaceRef::get_whole_frame(
    sorvik_image_processing::SharedFrame frame) const {
  const std::size_t width = surface_->width();
  const std::size_t height = surface_->height();
  const std::size_t bytes_per_row = surface_->bytes_per_row();
  // Held until return, so the copy below runs under the lock.
  const LockedIoSurface locked(*surface_);
  const std::uint8_t* base = locked.base_address();
  const std::size_t size = surface_->byte_size();
  if (base == nullptr || size == 0) return std::nullopt;

  auto& out = frame.frame_mut();
  out.data.resize(size);
  std::memcpy(out.data.data(), base, size);
  out.target_size = {width, height};
  out.bytes_per_row = bytes_per_row;

  // Rounds up so partial edge tiles count: 1280 by 800 gives 20 columns and 13 rows.
  const auto columns = static_cast<std::uint32_t>((width + kTileSize - 1) / kTileSize);
  const auto rows = static_cast<std::uint32_t>((height + kTileSize - 1) / kTileSize);
  out.dirty_tiles.clear();
  out.dirty_tiles.reserve(std::size_t{columns} * rows);
  for (std::uint32_t x = 0; x < columns; ++x) {
    for (std::uint32_t y = 0; y < rows; ++y) out.dirty_tiles.emplace_back(x, y);
  }
  return frame;
}

GpuTextureDescriptor IoSurfaceRef::descriptor(TextureFormat format, std::uint32_t usage) const {
  return {"IOSurface-backed texture", surface_->width(), surface_->height(), 1, 1, 1, TextureDimension::D2, format,
          usage};
}

SurfaceTexture IoSurfaceRef::into_texture(const GpuTextureDescriptor& descriptor) const {
  if (descriptor.format != TextureFormat::Rgba8Uint)
    throw std::logic_error("not implemented: only Rbga8Uint textures are supported");
  return SurfaceTexture(*this, descriptor);
}

}  // namespace sorvik_screencap::io_surface
