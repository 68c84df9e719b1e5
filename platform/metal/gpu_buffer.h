// Host-visible buffers and textures of a diff device, each named by the label it was made with,
// which its debug form shows. A Buffer is a shared handle, as a GPU interface's buffer is: copies
// name the same memory, which lives as long as the last copy. Device commands write a buffer's
// bytes while it is unmapped; the host reads them while it is mapped for reading. The map state
// is guarded and may change on any thread; the bytes are ordered by the device's CommandQueue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/metal/image.h"

namespace platform::metal {

// Usage flags, as a mask (the values of the WebGPU model).
enum BufferUsage : std::uint32_t {
  kBufferMapRead = 1u << 0,
  kBufferCopySrc = 1u << 2,
  kBufferCopyDst = 1u << 3,
  kBufferStorage = 1u << 7,
};

struct BufferDescriptor {
  std::string label;
  std::size_t size = 0;
  std::uint32_t usage = 0;
  bool operator==(const BufferDescriptor&) const = default;
};

class MapGrant;

class Buffer {
 public:
  Buffer() = default;  // names no buffer
  // Zero-filled, unmapped, its bytes aligned for any word.
  static Buffer create(BufferDescriptor descriptor);

  const BufferDescriptor& descriptor() const;
  const std::string& label() const { return descriptor().label; }
  std::size_t size() const { return descriptor().size; }
  bool is_mapped() const;

  // The whole range, while mapped for reading; throws std::logic_error otherwise.
  std::span<const std::uint8_t> mapped_range() const;
  // The bytes a device command writes; throws std::logic_error while the buffer is mapped.
  std::span<std::uint8_t> command_bytes() const;

  // Device side of a read map: the buffer mapped until the grant goes, or why it cannot be (no
  // MAP_READ usage, already mapped) in the device's words.
  std::expected<MapGrant, std::string> grant_read_map() const;

  bool operator==(const Buffer& other) const { return state_ == other.state_; }

 private:
  struct State;
  friend class MapGrant;
  std::shared_ptr<State> state_;
};

// A buffer's read mapping: while it lives the buffer is mapped; releasing it (on any thread)
// unmaps the buffer. Move-only.
class MapGrant {
 public:
  MapGrant(MapGrant&& other) noexcept : buffer_(std::exchange(other.buffer_, Buffer())) {}
  MapGrant& operator=(MapGrant&& other) noexcept;
  MapGrant(const MapGrant&) = delete;
  MapGrant& operator=(const MapGrant&) = delete;
  ~MapGrant();

  const Buffer& buffer() const { return buffer_; }

 private:
  friend class Buffer;
  explicit MapGrant(Buffer buffer) : buffer_(std::move(buffer)) {}
  Buffer buffer_;
};

// `Buffer { label: "Diff Buffer", size: 120, mapped: false }`
std::string debug_text(const Buffer& buffer);

// The bytes as 32-bit words; throws std::logic_error unless address and length are multiples of 4.
std::span<const std::uint32_t> as_words(std::span<const std::uint8_t> bytes);
std::span<std::uint32_t> as_words(std::span<std::uint8_t> bytes);

struct TextureDescriptor {
  std::string label;
  std::size_t width = 0, height = 0;
  bool operator==(const TextureDescriptor&) const = default;
};

// A 2D texture of 4-byte texels, rows packed at width × 4 bytes, zero at first. Shared handle.
class Texture {
 public:
  static Texture create(TextureDescriptor descriptor);

  const TextureDescriptor& descriptor() const { return state_->descriptor; }
  ConstImage image() const { return {state_->bytes.get(), state_->descriptor.width * kBytesPerPixel}; }
  Size size() const { return {state_->descriptor.width, state_->descriptor.height}; }

 private:
  struct State {
    TextureDescriptor descriptor;
    std::unique_ptr<std::uint8_t[]> bytes;
  };
  explicit Texture(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// `Texture { label: "Ref Texture", size: 1920x1080 }`
std::string debug_text(const Texture& texture);

}  // namespace platform::metal
