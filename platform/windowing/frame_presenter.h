// Frames kept on the X server for one window and shown there at once: an animation whose frames
// repeat (a waiting ring) sends each frame's pixels once and then shows one with a single copy on
// the server, without the toolkit's repaint, its shared-memory round trip or an event back. What
// is shown is the caller's to keep right: the toolkit knows nothing of it, so the caller drops the
// frames whenever what lies in or over their place changes. Used from the GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/windowing/window_state.h"

struct xcb_connection_t;

namespace platform::windowing {

// Pixels as the toolkit holds them: premultiplied ARGB, 32 bits a pixel in the host's byte order,
// rows `stride` bytes apart.
struct FramePixels {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
};

class FramePresenter {
 public:
  virtual ~FramePresenter() = default;

  // Keeps `pixels` as frame `index`, in place of any kept there; false when they cannot be kept
  // (empty, or too large for the server).
  virtual bool keep(std::size_t index, const FramePixels& pixels) = 0;
  virtual bool holds(std::size_t index) const = 0;
  // Shows frame `index` with its top-left corner at (x, y) of the window in device pixels, sent at
  // once and waiting for nothing; false when no frame is kept there.
  virtual bool show(std::size_t index, int x, int y) = 0;
  // Forgets every frame.
  virtual void drop() = 0;
};

// For `window` on `connection`, which stays the caller's (the toolkit's own, so that a frame shown
// is ordered after what the toolkit drew before it). Null when the window does not answer or its
// pixels are not 32 bits of a 24- or 32-bit depth.
std::unique_ptr<FramePresenter> x11_frame_presenter(xcb_connection_t* connection, NativeWindow window);

}  // namespace platform::windowing
