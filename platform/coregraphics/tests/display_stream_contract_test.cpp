// The scripted display streams against the X11 streams they stand for, each contract run over
// both, on the contract programs' private Xvfb: which configurations creation refuses, a start and
// a stop answered once each, Stopped reported once with the last frame and nothing after it, and a
// frame that shows the source region at the output size. The X11 stream is shown a change by
// painting a black window over the screen; the scripted one is handed the frame of that change.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/coregraphics/display_stream.h"
#include "platform/coregraphics/scripted_display_stream.h"
#include "platform/coregraphics/stream_grab.h"
#include "platform/coregraphics/tests/contract_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/testing/recorder.h"
// Last: Xlib's macros (None, Status) clash with the headers above.
#include "platform/coregraphics/tests/black_canvas.h"

namespace platform::coregraphics {
namespace {

using iosurface::FrameBuffer;
using namespace std::chrono_literals;

constexpr std::uint32_t kRed = 0xFF0000;  // as an X pixel value of the 24-bit TrueColor visual

struct Call {
  FrameStatus status;
  std::shared_ptr<FrameBuffer> frame;
};

// What a stream's handler was called with.
class Calls : public contract::Recorder<Call> {
 public:
  FrameHandler handler() {
    return [this](FrameStatus status, std::shared_ptr<FrameBuffer> frame) { add({status, std::move(frame)}); };
  }
};

bool red_at(const FrameBuffer& frame, std::size_t x, std::size_t y) {
  const std::uint8_t* p = frame.row(y) + x * 4;
  return p[0] == 0 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF;
}

// A factory, the displays it serves, and how the screen is made to change: `paint` shows `area` of
// the screen red (and the rest black) to the newest stream of `config`.
struct StreamsUnderTest {
  std::shared_ptr<DisplayStreamFactory> factory;
  std::shared_ptr<DisplayList> displays;
  std::function<void(const DisplayStreamConfig& config, GrabArea area)> paint;
};

class DisplayStreamContract : public ::testing::TestWithParam<Implementation<StreamsUnderTest>> {
 protected:
  void SetUp() override {
    if (contractXvfb().name.empty()) GTEST_SKIP() << "Xvfb did not start";
    under_ = GetParam().make();
    ASSERT_NE(under_.factory, nullptr);
    display_ = under_.displays->main_display_id();
    ASSERT_NE(display_, 0u);
  }
  DisplayStreamConfig config(Rect source, std::size_t width, std::size_t height) const {
    DisplayStreamConfig made;
    made.display = display_;
    made.source_rect = source;
    made.output_width = width;
    made.output_height = height;
    made.show_cursor = false;
    made.queue_label = "contract stream";
    return made;
  }
  StreamsUnderTest under_;
  DisplayId display_ = 0;
};

TEST_P(DisplayStreamContract, CreationRefusesWhatNoStreamCanServe) {
  struct Case {
    const char* what;
    DisplayStreamConfig config;
    bool served;
  } cases[] = {
      {"the whole display", config({0, 0, 1280, 800}, 1280, 800), true},
      {"a region reaching past the edge", config({1200, 700, 400, 400}, 80, 100), true},
      {"a display it does not have", [&] {
         auto c = config({0, 0, 1280, 800}, 1280, 800);
         c.display = 0x7EADBEEF;
         return c;
       }(), false},
      {"another pixel format", [&] {
         auto c = config({0, 0, 1280, 800}, 1280, 800);
         c.pixel_format = 0x34323076;  // '420v'
         return c;
       }(), false},
      {"no output width", config({0, 0, 1280, 800}, 0, 800), false},
      {"no output height", config({0, 0, 1280, 800}, 1280, 0), false},
      {"a region right of the display", config({1300, 0, 100, 100}, 100, 100), false},
      {"a region of no height", config({0, 10, 100, 0}, 100, 100), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = under_.factory->create(c.config, [](FrameStatus, std::shared_ptr<FrameBuffer>) {});
    EXPECT_EQ(stream != nullptr, c.served);
  }
}

TEST_P(DisplayStreamContract, StartsAndStopsOnceAndReportsStoppedOnceWithTheLastFrame) {
  const DisplayStreamConfig source = config({100, 50, 200, 120}, 200, 120);
  Calls calls;
  auto stream = under_.factory->create(source, calls.handler());
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->stop()) << "not started";
  ASSERT_TRUE(stream->start());
  EXPECT_FALSE(stream->start()) << "started already";
  under_.paint(source, {150, 80, 40, 30});
  ASSERT_TRUE(calls.wait_until([](const std::vector<Call>& all) {
    return !all.empty() && all.back().status == FrameStatus::Complete && all.back().frame &&
           red_at(*all.back().frame, 70, 45);
  })) << "no frame showed the change";
  EXPECT_TRUE(stream->stop());
  EXPECT_FALSE(stream->stop()) << "stopped already";
  ASSERT_TRUE(calls.wait_until([](const std::vector<Call>& all) { return all.back().status == FrameStatus::Stopped; }));
  // Nothing comes after Stopped, whatever the screen does.
  under_.paint(source, {100, 50, 10, 10});
  std::this_thread::sleep_for(150ms);
  const auto all = calls.all();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back().status, FrameStatus::Stopped);
  std::size_t stopped = 0;
  for (const Call& call : all) stopped += call.status == FrameStatus::Stopped;
  EXPECT_EQ(stopped, 1u);
  EXPECT_EQ(all.back().frame, all[all.size() - 2].frame) << "Stopped carries the last frame delivered";
  EXPECT_FALSE(stream->start()) << "a stopped stream stays stopped";
}

TEST_P(DisplayStreamContract, AFrameShowsTheSourceRegionAtTheOutputSize) {
  const DisplayStreamConfig source = config({400, 300, 256, 128}, 256, 128);
  Calls calls;
  auto stream = under_.factory->create(source, calls.handler());
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->start());
  under_.paint(source, {420, 310, 64, 32});
  std::shared_ptr<FrameBuffer> frame;
  ASSERT_TRUE(calls.wait_until([&](const std::vector<Call>& all) {
    for (const Call& call : all)
      if (call.status == FrameStatus::Complete && call.frame && red_at(*call.frame, 20, 10)) frame = call.frame;
    return frame != nullptr;
  })) << "no frame showed the change";
  EXPECT_EQ(frame->width(), 256u);
  EXPECT_EQ(frame->height(), 128u);
  EXPECT_EQ(frame->pixel_format(), iosurface::kPixelFormatBGRA);
  // The painted area lands at its place in the region, and nothing else is red; every pixel is opaque.
  for (std::size_t y = 0; y < 128; ++y) {
    for (std::size_t x = 0; x < 256; ++x) {
      const bool inside = x >= 20 && x < 84 && y >= 10 && y < 42;
      ASSERT_EQ(red_at(*frame, x, y), inside) << x << "," << y;
    }
  }
  stream.reset();  // a started stream is stopped by its destruction
  const auto all = calls.all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().status, FrameStatus::Stopped) << "reported before the destructor returned";
}

// The X11 streams: the change is painted on a black window over the whole screen.
StreamsUnderTest x11_streams() {
  const std::string& name = contractXvfb().name;
  auto canvas = std::make_shared<BlackCanvas>(name, 1280, 800);
  return {x11_display_stream_factory(name), std::make_shared<XrandrDisplayList>(name),
          [canvas](const DisplayStreamConfig&, GrabArea area) {
            ::Display* display = canvas->display;
            const GC gc = DefaultGC(display, DefaultScreen(display));
            XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
            XFillRectangle(display, canvas->window, gc, 0, 0, 1280, 800);
            XSetForeground(display, gc, kRed);
            XFillRectangle(display, canvas->window, gc, area.x, area.y, static_cast<unsigned>(area.width),
                           static_cast<unsigned>(area.height));
            XSync(display, False);
          }};
}

// The scripted streams serve the same displays; the change is handed over as the frame the
// screen would give.
StreamsUnderTest scripted_streams() {
  auto displays = std::make_shared<XrandrDisplayList>(contractXvfb().name);
  auto factory = std::make_shared<ScriptedDisplayStreamFactory>(DisplayStreamScript{.displays = displays});
  return {factory, displays, [factory](const DisplayStreamConfig& config, GrabArea area) {
            auto frame = FrameBuffer::create(config.output_width, config.output_height);
            for (std::size_t y = 0; y < frame->height(); ++y) {
              for (std::size_t x = 0; x < frame->width(); ++x) {
                const double sx = config.source_rect.x + double(x), sy = config.source_rect.y + double(y);
                const bool inside = sx >= area.x && sx < area.x + area.width && sy >= area.y && sy < area.y + area.height;
                std::uint8_t* p = frame->row(y) + x * 4;
                p[0] = p[1] = 0;
                p[2] = inside ? 0xFF : 0;
                p[3] = 0xFF;
              }
            }
            (void)factory->deliver(FrameStatus::Complete, std::move(frame));
          }};
}

INSTANTIATE_TEST_SUITE_P(X11AndScripted, DisplayStreamContract,
                         ::testing::Values(Implementation<StreamsUnderTest>{"X11", x11_streams},
                                           Implementation<StreamsUnderTest>{"Scripted", scripted_streams}),
                         nameOf<StreamsUnderTest>);

// An X11 stream's frames are always of its output size; the scripted one refuses to hand over
// a frame of another, which no stream would give its handler.
TEST(ScriptedDisplayStreams, AFrameOfAnotherSizeThanTheOutputIsNotDelivered) {
  ScriptedDisplayStreamFactory factory;
  DisplayStreamConfig config;
  config.display = 1;
  config.source_rect = {0, 0, 64, 32};
  config.output_width = 64;
  config.output_height = 32;
  Calls calls;
  auto stream = factory.create(config, calls.handler());
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->start());
  EXPECT_FALSE(factory.deliver(FrameStatus::Complete, FrameBuffer::create(8, 8)));
  EXPECT_FALSE(factory.deliver(FrameStatus::Complete, FrameBuffer::create(64, 33)));
  EXPECT_TRUE(calls.all().empty());
  const auto fits = FrameBuffer::create(64, 32);
  EXPECT_TRUE(factory.deliver(FrameStatus::Complete, fits));
  ASSERT_EQ(calls.all().size(), 1u);
  EXPECT_EQ(calls.all()[0].frame, fits);
}

}  // namespace
}  // namespace platform::coregraphics
