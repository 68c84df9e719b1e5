/*
 * Uploads each kept frame into a pixmap on the X server and shows it by copying that pixmap onto
 * the window, all on the caller's connection. The factory waits for a reply to learn the window's
 * depth and refuses formats the pixels would not fit; after that, keep fills a slot, show copies
 * from it and flushes, and drop or the destructor frees the pixmaps. The connection must therefore
 * stay open until the presenter is gone.
 */
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/windowing/frame_presenter.h"

namespace platform::windowing {
namespace {

// A pixmap id of 0 marks an empty slot; holds() and forget() rely on it.
struct Kept {
  xcb_pixmap_t pixmap = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// Bits a pixel the server stores for `depth`; 0 when it has no such format.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
  // Depth and storage differ: a depth of 24 may be stored in 32 bits a pixel, which is what the
  // factory asks for.
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats))
    if (formats.data->depth == depth) return formats.data->bits_per_pixel;
  return 0;
}

class X11FramePresenter final : public FramePresenter {
 public:
  X11FramePresenter(xcb_connection_t* connection, xcb_window_t window, std::uint8_t depth, bool swapBytes)
      : connection_(connection), window_(window), depth_(depth), swapBytes_(swapBytes), gc_(xcb_generate_id(connection)) {
    // No GraphicsExpose or NoExpose comes back for a copy: nothing wakes the toolkit's reader.
    const std::uint32_t noExposures = 0;
    xcb_create_gc(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }

  ~X11FramePresenter() override {
    drop();
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
  }

  bool keep(std::size_t index, const FramePixels& pixels) override {
    if (pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0 || pixels.width > 0xFFFF ||
        pixels.height > 0xFFFF || pixels.stride < std::ptrdiff_t{4} * pixels.width)
      return false;
    const std::size_t rowBytes = std::size_t{4} * static_cast<std::size_t>(pixels.width);
    // The request's header is 24 bytes; the largest request the server takes bounds each strip.
    const std::size_t maxBytes = std::size_t{4} * xcb_get_maximum_request_length(connection_);
    // A frame 300 pixels wide has rows of 1,200 bytes; with a limit of 262,140 bytes, (262,140 -
    // 24) / 1,200 gives 218 rows, so 230 rows go as strips of 218 and 12.
    const std::size_t rowsPerStrip = maxBytes > 24 + rowBytes ? (maxBytes - 24) / rowBytes : 0;
    // Every refusal comes before the slot is touched, so a failed keep leaves the frame kept there
    // before.
    if (rowsPerStrip == 0) return false;
    if (index >= kept_.size()) kept_.resize(index + 1);
    forget(kept_[index]);
    Kept& frame = kept_[index];
    frame.pixmap = xcb_generate_id(connection_);
    frame.width = static_cast<std::uint16_t>(pixels.width);
    frame.height = static_cast<std::uint16_t>(pixels.height);
    // A copy between pixmap and window requires both to have the same depth, hence depth_ here.
    xcb_create_pixmap(connection_, depth_, frame.pixmap, window_, frame.width, frame.height);
    std::vector<std::uint8_t> strip;
    for (int top = 0; top < pixels.height;) {
      const int rows = static_cast<int>(std::min<std::size_t>(rowsPerStrip, static_cast<std::size_t>(pixels.height - top)));
      // Rows are packed without the source's padding, since the server expects them 4 * width
      // bytes apart.
      strip.resize(rowBytes * static_cast<std::size_t>(rows));
      for (int row = 0; row < rows; ++row)
        std::memcpy(strip.data() + rowBytes * static_cast<std::size_t>(row), pixels.data + pixels.stride * (top + row), rowBytes);
      // Reverses each pixel's four bytes: 07 00 01 81 becomes 81 01 00 07.
      if (swapBytes_)
        for (std::size_t i = 0; i < strip.size(); i += 4) {
          std::swap(strip[i], strip[i + 3]);
          std::swap(strip[i + 1], strip[i + 2]);
        }
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, frame.pixmap, gc_, frame.width, static_cast<std::uint16_t>(rows),
                    0, static_cast<std::int16_t>(top), 0, depth_, static_cast<std::uint32_t>(strip.size()), strip.data());
      top += rows;
    }
    // Not flushed here: requests keep their order, so the upload reaches the server ahead of the
    // copy that show sends and flushes.
    return true;
  }

  bool holds(std::size_t index) const override { return index < kept_.size() && kept_[index].pixmap != 0; }

  bool show(std::size_t index, int x, int y) override {
    if (!holds(index)) return false;
    const Kept& frame = kept_[index];
    xcb_copy_area(connection_, frame.pixmap, window_, gc_, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                  frame.width, frame.height);
    xcb_flush(connection_);
    return true;
  }

  void drop() override {
    for (Kept& frame : kept_) forget(frame);
    kept_.clear();
  }

 private:
  void forget(Kept& frame) {
    if (frame.pixmap != 0) xcb_free_pixmap(connection_, frame.pixmap);
    frame = Kept{};
  }

  xcb_connection_t* connection_;
  xcb_window_t window_;
  std::uint8_t depth_;
  bool swapBytes_;
  xcb_gcontext_t gc_;
  std::vector<Kept> kept_;
};

}  // namespace

std::unique_ptr<FramePresenter> x11_frame_presenter(xcb_connection_t* connection, NativeWindow window) {
  // X ids fit in 32 bits, so a wider value cannot name a window.
  if (connection == nullptr || xcb_connection_has_error(connection) != 0 || window == 0 || window > 0xFFFFFFFFu)
    return nullptr;
  const auto id = static_cast<xcb_window_t>(window);
  // The error taken here, not left for the toolkit's reader to report.
  xcb_generic_error_t* error = nullptr;
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), &error);
  std::free(error);
  if (geometry == nullptr) return nullptr;
  const std::uint8_t depth = geometry->depth;
  std::free(geometry);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  if ((depth != 24 && depth != 32) || bitsPerPixel(setup, depth) != 32) return nullptr;
  const std::uint32_t probe = 1;
  std::uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  // The lowest byte of 1 comes first in memory on a little-endian host; bytes are swapped only
  // when host and server differ.
  const bool hostLsbFirst = first == 1;
  const bool serverLsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  return std::make_unique<X11FramePresenter>(connection, id, depth, hostLsbFirst != serverLsbFirst);
}

}  // namespace platform::windowing
