/*
 * Keeps the memory and map state behind the buffer and texture handles. A buffer starts unmapped,
 * and commands write it through command_bytes(). grant_read_map() then marks it mapped and returns
 * a grant; mapped_range() works until that grant is destroyed, which unmaps the buffer for the
 * next command. The mutex guards only the mapped flag, so the order of accesses to the bytes is
 * the callers' to keep.
 */
#include "platform/metal/gpu_buffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

namespace platform::metal {

namespace {

constexpr std::align_val_t kBufferAlignment{64};

}  // namespace

struct Buffer::State {
  // Nested, not file-local: a member's type must not be file-local in a class a header declares.
  struct AlignedDelete {
    // Memory from the aligned operator new must go back through the delete that takes the same
    // alignment.
    void operator()(std::uint8_t* bytes) const { ::operator delete(bytes, kBufferAlignment); }
  };

  explicit State(BufferDescriptor d)
      : descriptor(std::move(d)),
        // Raw storage: the device writes it as bytes and the host may read it as words.
        bytes(static_cast<std::uint8_t*>(::operator new(descriptor.size == 0 ? 1 : descriptor.size, kBufferAlignment))) {
    std::fill_n(bytes.get(), descriptor.size, std::uint8_t{0});
  }

  // Must stay declared before `bytes`: members are initialized in declaration order, and the
  // allocation reads descriptor.size.
  BufferDescriptor descriptor;
  std::unique_ptr<std::uint8_t, AlignedDelete> bytes;
  mutable std::mutex mutex;
  bool mapped = false;
};

Buffer Buffer::create(BufferDescriptor descriptor) {
  Buffer buffer;
  buffer.state_ = std::make_shared<State>(std::move(descriptor));
  return buffer;
}

const BufferDescriptor& Buffer::descriptor() const {
  if (!state_) throw std::logic_error("bug: a buffer handle that names no buffer");
  return state_->descriptor;
}

bool Buffer::is_mapped() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->mapped;
}

std::span<const std::uint8_t> Buffer::mapped_range() const {
  // A handle that names no buffer also ends here, but label() then throws its own logic_error
  // first.
  if (!is_mapped()) throw std::logic_error(fmt::format("bug: buffer \"{}\" read while not mapped", label()));
  return {state_->bytes.get(), state_->descriptor.size};
}

std::span<std::uint8_t> Buffer::command_bytes() const {
  if (is_mapped()) throw std::logic_error(fmt::format("bug: buffer \"{}\" written while mapped", label()));
  return {state_->bytes.get(), descriptor().size};
}

std::expected<MapGrant, std::string> Buffer::grant_read_map() const {
  // Throws for a handle that names no buffer, before state_ is used below.
  const BufferDescriptor& d = descriptor();
  if ((d.usage & kBufferMapRead) == 0) return std::unexpected(fmt::format("buffer \"{}\" lacks the MAP_READ usage", d.label));
  // Held over both test and set, so of two threads asking at once only one gets the grant.
  std::lock_guard lock(state_->mutex);
  if (state_->mapped) return std::unexpected(fmt::format("buffer \"{}\" is already mapped", d.label));
  state_->mapped = true;
  // The grant holds a handle of its own, which keeps the memory alive. Moving it into the result
  // empties the temporary, whose destructor therefore neither unmaps the buffer nor locks the
  // mutex still held here.
  return MapGrant(*this);
}

MapGrant& MapGrant::operator=(MapGrant&& other) noexcept {
  if (this != &other) {
    // Takes over the old mapping and unmaps it at the end of this block. On self-assignment this
    // would drop the live mapping, hence the test above.
    MapGrant released(std::move(*this));
    buffer_ = std::exchange(other.buffer_, Buffer());
  }
  return *this;
}

MapGrant::~MapGrant() {
  // A moved-from grant names no buffer and has nothing to unmap.
  if (!buffer_.state_) return;
  // Unlocked when the body ends, before buffer_ is destroyed and perhaps frees the state with its
  // mutex.
  std::lock_guard lock(buffer_.state_->mutex);
  buffer_.state_->mapped = false;
}

std::string debug_text(const Buffer& buffer) {
  return fmt::format("Buffer {{ label: \"{}\", size: {}, mapped: {} }}", buffer.label(), buffer.size(), buffer.is_mapped());
}

std::span<const std::uint32_t> as_words(std::span<const std::uint8_t> bytes) {
  // 120 bytes make 30 words; 122 would throw. An empty span passes and gives no words.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint32_t) != 0 || bytes.size() % 4 != 0)
    throw std::logic_error("bug: bytes viewed as words must be aligned and whole words long");
  return {reinterpret_cast<const std::uint32_t*>(bytes.data()), bytes.size() / 4};
}

std::span<std::uint32_t> as_words(std::span<std::uint8_t> bytes) {
  const auto words = as_words(std::span<const std::uint8_t>(bytes));
  // Casting const away is sound because the caller's bytes were writable to begin with.
  return {const_cast<std::uint32_t*>(words.data()), words.size()};
}

Texture Texture::create(TextureDescriptor descriptor) {
  // Sized before the descriptor is moved away below; make_unique zeroes the array. 1920 × 1080
  // takes 8,294,400 bytes.
  auto bytes = std::make_unique<std::uint8_t[]>(descriptor.width * descriptor.height * kBytesPerPixel);
  return Texture(std::make_shared<const State>(State{std::move(descriptor), std::move(bytes)}));
}

std::string debug_text(const Texture& texture) {
  return fmt::format("Texture {{ label: \"{}\", size: {}x{} }}", texture.descriptor().label, texture.size().width,
                     texture.size().height);
}

}  // namespace platform::metal
