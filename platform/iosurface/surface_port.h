// The form in which a FrameBuffer crosses threads: a port that owns one reference to it. The
// consumer looks the buffer up, which gives it a reference of its own, and then releases the
// port; the reference goes exactly once, with the port. A port is owned by one thread at a time
// and may be released on any thread.
#pragma once

#include <memory>

#include "platform/iosurface/frame_buffer.h"

namespace platform::iosurface {

class SurfacePort {
 public:
  SurfacePort() = default;
  explicit SurfacePort(std::shared_ptr<FrameBuffer> buffer) : buffer_(std::move(buffer)) {}
  SurfacePort(SurfacePort&&) noexcept = default;
  SurfacePort& operator=(SurfacePort&&) noexcept = default;
  SurfacePort(const SurfacePort&) = delete;
  SurfacePort& operator=(const SurfacePort&) = delete;

  // A new reference to the port's buffer, or null when the port names none.
  std::shared_ptr<FrameBuffer> lookup() const { return buffer_; }

  // For tests: the buffer goes away behind the port, as a surface the platform has reclaimed, so
  // later lookups fail while the port itself stays to be released.
  void retire() { buffer_.reset(); }

 private:
  std::shared_ptr<FrameBuffer> buffer_;
};

}  // namespace platform::iosurface
