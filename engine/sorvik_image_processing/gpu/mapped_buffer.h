// Reading a buffer back: a read map asked of the device, the wait for its one-shot signal, and
// the guard that keeps the buffer mapped. A holder is a plain buffer handle or an Acquired
// dirty-rect buffer owned by value; `buffer_ref` gives the buffer behind either. Dropping a
// MappedBuffer unmaps the buffer, then releases the holder, so a pooled buffer goes back unmapped.
// Ops and guards are owned by one thread at a time and may be released on any thread.
#pragma once

#include <expected>
#include <span>
#include <utility>

#include "platform/metal/diff_device.h"
#include "sorvik_image_processing/gpu/dirty_rect_buffer.h"
#include "sorvik_image_processing/gpu/pipeline/error.h"

namespace sorvik_image_processing::gpu {

inline const platform::metal::Buffer& buffer_ref(const platform::metal::Buffer& buffer) { return buffer; }
// Throws the pool's "bug: Acquired should **OWN** a value until dropped" for an empty handle.
inline const platform::metal::Buffer& buffer_ref(const AcquiredDirtyRectBuffer& acquired) {
  return acquired.value().buffer;
}

template <typename Holder>
class MappedBuffer {
 public:
  MappedBuffer(Holder holder, platform::metal::MapGrant grant)
      : holder_(std::move(holder)), grant_(std::move(grant)) {}
  MappedBuffer(MappedBuffer&&) noexcept = default;

  // The whole mapped range; valid while this guard lives.
  std::span<const std::uint8_t> view() const { return buffer_ref(holder_).mapped_range(); }
  const Holder& holder() const { return holder_; }

 private:
  Holder holder_;                    // released second
  platform::metal::MapGrant grant_;  // released first: unmaps
};

template <typename Holder>
class MapAsyncOp {
 public:
  MapAsyncOp(Holder holder, platform::metal::MapSignalReceiver signal)
      : holder_(std::move(holder)), signal_(std::move(signal)) {}
  MapAsyncOp(MapAsyncOp&&) noexcept = default;

  // Waits for the signal: the mapped buffer, ReceiveFailed when it closed without an answer, or
  // MapFailed with the device's text. On an error the holder is released here.
  std::expected<MappedBuffer<Holder>, pipeline::Error> recv() && {
    auto answer = signal_.recv();
    if (!answer) return std::unexpected(pipeline::Error{pipeline::ReceiveFailed{}});
    if (!answer->has_value()) return std::unexpected(pipeline::Error{pipeline::MapFailed{std::move(answer->error())}});
    return MappedBuffer<Holder>(std::move(holder_), std::move(answer->value()));
  }

 private:
  Holder holder_;
  platform::metal::MapSignalReceiver signal_;
};

// Asks `device` to map the whole of `buffer` for reading; the buffer must not be mapped already.
inline platform::metal::MapSignalReceiver map_async(const platform::metal::Buffer& buffer,
                                                    platform::metal::DiffDevice& device) {
  auto [tx, rx] = platform::metal::map_signal();
  device.map_read(buffer, std::move(tx));
  return std::move(rx);
}

inline MapAsyncOp<platform::metal::Buffer> read_async(const platform::metal::Buffer& buffer,
                                                      platform::metal::DiffDevice& device) {
  return {buffer, map_async(buffer, device)};
}

// The op owns the acquired buffer from here on.
inline MapAsyncOp<AcquiredDirtyRectBuffer> take_async(AcquiredDirtyRectBuffer acquired,
                                                      platform::metal::DiffDevice& device) {
  auto signal = map_async(buffer_ref(acquired), device);
  return {std::move(acquired), std::move(signal)};
}

}  // namespace sorvik_image_processing::gpu
