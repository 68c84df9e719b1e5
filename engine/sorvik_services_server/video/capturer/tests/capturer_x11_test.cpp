// The capture thread with the real X11 capturer and the real encoder on a private Xvfb: a drawn
// rectangle reaches the encoder's queue as the tiles it covers, and PrintNextCapture writes a PNG
// that libpng reads back at the frame's size.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "sorvik_codec/encoder/encoder.h"
#include "sorvik_services_server/video/capturer/capturer.h"
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>

#include "platform/coregraphics/tests/black_canvas.h"  // after the other headers: Xlib's macros

namespace {

namespace c = sorvik_services_server::video::capturer;
namespace ch = sorvik_utils::channel;
namespace pcg = platform::coregraphics;
using namespace std::chrono_literals;
using sorvik_orivane::HostRect;
using sorvik_orivane::Orivane;
using sorvik_orivane::SharedOrivane;

// The tile ids of the queue's tiles until `wanted` are all seen or the safety limit passes.
std::set<std::uint32_t> tiles_until(const sorvik_codec::encoder::encoder_inner::OutboundReceiver& rx,
                                    const std::set<std::uint32_t>& wanted) {
  std::set<std::uint32_t> seen;
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < limit) {
    auto item = rx.recv_timeout(100ms);
    if (!item) continue;
    if (auto* tile = std::get_if<sorvik_codec::encoder::encoder_inner::outbound::Tile>(&*item)) {
      // Column and row sit in the low 16 bits; the bits above carry the tile's coding.
      if (auto id = tile->tile.message_id()) seen.insert(*id & 0xFFFFu);
    }
    if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end())) break;
  }
  return seen;
}

// Items until the queue stays empty for a while.
void drain(const sorvik_codec::encoder::encoder_inner::OutboundReceiver& rx) {
  while (rx.recv_timeout(300ms)) {
  }
}

std::uint32_t tile_id(std::uint32_t column, std::uint32_t row) { return (column << 8) | row; }

TEST(CaptureThreadX11, ADrawnRectangleBecomesItsTilesAndTheCaptureIsPrinted) {
  pcg::PrivateXvfb server("640x480x24");
  if (server.name().empty()) GTEST_SKIP() << "no private Xvfb could be started (is Xvfb installed?)";
  pcg::BlackCanvas canvas(server.name(), 640, 480);
  ASSERT_NE(canvas.display, nullptr);
  ::Display* dpy = canvas.display;
  const ::Window window = canvas.window;

  auto displays = std::make_shared<pcg::XrandrDisplayList>(server.name());
  auto state = *sorvik_runtime::store::GlobalState::temporary();
  auto orivane = Orivane::from_monitor_id(state, {displays->main_display_id()}, displays);
  ASSERT_TRUE(orivane.has_value());
  SharedOrivane region(std::move(*orivane));
  region.with([](Orivane& o) {
    o.update_client_info(sorvik_utils::client_info::ClientInfo{{320, 240}, 1.0f});
    o.adjust_selection(HostRect::make(64, 64, 320, 240));
  });
  sorvik_screencap::capture::CapturePlatform platform{pcg::x11_display_stream_factory(server.name()), displays,
                                                      nullptr, sorvik_screencap::capture::kStopTimeout};

  auto encoder = sorvik_codec::encoder::EncoderBuilder(sorvik_codec::frame::FrameFormat::bgra(320, 240, true)).build();
  const auto queue = encoder.outbound_queue_rx_clone();
  auto [cmd_tx, cmd_rx] = ch::unbounded<c::CapturerCommand>();
  auto [lost_tx, lost_rx] = ch::unbounded<sorvik_services_server::video::LostBatch>();
  auto [net_tx, net_rx] = ch::unbounded<sorvik_services_shared::SocketSendEvent>();
  const auto png = std::filesystem::temp_directory_path() / ("capture-" + std::to_string(::getpid()) + ".png");
  std::filesystem::remove(png);
  cmd_tx.send(c::CapturerCommand{c::CapturerCommand::PrintNextCapture{png.string()}});

  auto handle = c::start_capturer(
      c::Capturer{net_tx, cmd_rx, lost_rx, std::make_shared<std::atomic<bool>>(false)},
      c::CaptureThreadInputs{c::encoder_port(std::move(encoder)), {320, 240},
                             c::system_environment(region, state, platform)},
      60.0f);

  // The first capture covers every tile against the zero reference.
  std::set<std::uint32_t> all;
  for (std::uint32_t col = 0; col < 5; ++col) {
    for (std::uint32_t row = 0; row < 4; ++row) all.insert(tile_id(col, row));
  }
  EXPECT_EQ(tiles_until(queue, all), all);
  drain(queue);

  GC gc = XCreateGC(dpy, window, 0, nullptr);
  XSetForeground(dpy, gc, 0xFF0000);
  XFillRectangle(dpy, window, gc, 64 + 70, 64 + 70, 70, 30);  // tiles (1, 1) and (2, 1) of the region
  XSync(dpy, False);
  const std::set<std::uint32_t> covered{tile_id(1, 1), tile_id(2, 1)};
  const auto seen = tiles_until(queue, covered);
  EXPECT_TRUE(std::includes(seen.begin(), seen.end(), covered.begin(), covered.end()));
  EXPECT_FALSE(seen.contains(tile_id(4, 3)));  // far from the rectangle

  cmd_tx.send(c::CapturerCommand{c::CapturerCommand::Stop{}});
  handle.join();
  XFreeGC(dpy, gc);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 240u);
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  std::filesystem::remove(png);
}

}  // namespace
