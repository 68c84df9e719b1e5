// The rendering variant end to end on a private Xvfb: records arrive as datagrams, the ZBrush
// three-finger pan is posted through XTest, and the pointer's position and masks are read back
// with XQueryPointer; a session stopped mid-gesture lets go of the button and the modifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "sorvik_services/server/event/input_service_builder.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace sorvik_services_server {
namespace {

using namespace std::chrono_literals;
using sorvik_net::protocol::Bytes;
using sorvik_net::protocol::NetworkMessage;
using sorvik_net::runtime::SocketSendEvent;
using sorvik_services_shared::DatagramEvent;
using sorvik_services_shared::SessionReadyState;
using sorvik_services_shared::event::Event;
using T = sorvik_services_shared::event::EventType;
namespace ch = sorvik_utils::channel;

struct Pointer {
  int x = 0, y = 0;
  unsigned int mask = 0;
};

// XQueryPointer asks the server and waits for its reply, so this is the server's state at that
// moment. x and y are relative to the root window, and mask holds the buttons and the modifiers
// together.
Pointer query(Display* d) {
  Window root_return, child;
  Pointer p;
  int wx, wy;
  XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &p.x, &p.y, &wx, &wy, &p.mask);
  return p;
}

class InputRenderingOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip gtest still runs TearDown, which is why that checks display_ for null.
    if (xvfb_.name().empty()) GTEST_SKIP() << "Xvfb could not be started";
    // Has to come before start(), so that a display opened from the environment is the private
    // one.
    setenv("DISPLAY", xvfb_.name().c_str(), 1);
    display_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(display_, nullptr);
    sorvik_runtime::store::workspace::RecentApp app;
    // The gesture's rendering depends on the frontmost application; the tests expect what belongs
    // to ZBrush.
    app.bundle_identifier = "com.pixologic.zbrush";
    state_.workspace.set_frontmost_app(app);
    sorvik_runtime::store::screen::AllScreens screens;
    screens.screens.push_back({1, "Main", {0, 0, 1280, 800}, 0, false});
    state_.screen.set_all_screens(screens);
    state_.screen.set_selected_screen_index(0);
    // The frame runs from 100 to 500 across and 100 to 400 in height, so its centre is (300, 250).
    // A record at (0, 0) lands there; with y measured up from the bottom of the 800-pixel screen,
    // X reports 800 - 250 = 550.
    state_.orivane.set_selected_frame({100, 100, 400, 300});
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  void start() {
    auto [se_tx, se_rx] = ch::unbounded<SocketSendEvent>();
    auto [st_tx, st_rx] = ch::unbounded<SocketSendEvent>();
    auto [dc_tx, dc_rx] = ch::bounded<std::monostate>(1);
    acks_ = se_rx;
    auto configured = event::InputServiceBuilder{state_}.build();
    // The sender is taken and will_start called before start, which consumes the configured
    // service. Without will_start the service thread ends at once.
    inbox_ = configured.new_sender();
    configured.will_start(ready_.first);
    service_ = std::move(*std::move(configured).start({st_tx, se_tx, dc_rx}));
  }
  // One payload of one record and the end sentinel; waits for its acknowledgement.
  void send(std::uint32_t first, Event record) {
    // The sentinel takes first + 1, and the next call starts at that same number: after send(0,
    // ...) the stream has reached 1, so send(1, ...) skips nothing.
    Bytes body;
    sorvik_net::protocol::put_u32_le(body, first);
    record.set_identifier(first);
    const Event sentinel(first + 1, T::EndSentinelType);
    body.insert(body.end(), record.bytes().begin(), record.bytes().end());
    body.insert(body.end(), sentinel.bytes().begin(), sentinel.bytes().end());
    ASSERT_TRUE(inbox_.send(DatagramEvent{DatagramEvent::Message{NetworkMessage::make(
        sorvik_net::protocol::Channel::Event, 2, std::move(body))}}));
    ASSERT_TRUE(acks_.recv_timeout(10s));
  }
  static Event pan3(T type, float x, float y) {
    Event e(0, type);
    e.set_pan({{x, y}, {x, y}});
    return e;
  }
  // The poster's connection is not ours: read until the server shows the wanted state (or a limit).
  template <typename F>
  Pointer settled(F&& wanted) {
    // 200 readings 10 ms apart give about two seconds. When the wanted state never comes, the last
    // reading is returned, so the caller's own checks fail and show real values.
    Pointer p;
    for (int i = 0; i < 200; ++i) {
      XSync(display_, False);
      p = query(display_);
      if (wanted(p)) break;
      std::this_thread::sleep_for(10ms);
    }
    return p;
  }

  // Members are destroyed in reverse order: the service goes first, while its channels, the state
  // and the X server still exist, and the server goes last.
  platform::coregraphics::PrivateXvfb xvfb_{"1280x800x24"};
  Display* display_ = nullptr;
  sorvik_runtime::store::GlobalState state_ = *sorvik_runtime::store::GlobalState::temporary();
  std::pair<SessionReadyState, ch::Receiver<sorvik_services_shared::ServerServiceEvent>> ready_ =
      SessionReadyState::make(nullptr);
  ch::Sender<DatagramEvent> inbox_;
  ch::Receiver<SocketSendEvent> acks_;
  std::unique_ptr<sorvik_services_shared::DynamicOnceService> service_;
};

TEST_F(InputRenderingOnXvfb, ZBrushThreeFingerPanHoldsOptionAndTheRightButton) {
  start();
  send(0, pan3(T::Pan3BeginType, 0, 0));
  auto p = settled([](const Pointer& q) { return (q.mask & Button3Mask) != 0; });
  EXPECT_EQ(p.x, 300);
  EXPECT_EQ(p.y, 550);
  EXPECT_TRUE(p.mask & Button3Mask);
  EXPECT_TRUE(p.mask & Mod1Mask) << "Option is Alt_L";
  // Half the frame's width, 200 pixels, stands for 1, so 0.5 moves the pointer from 300 to 400.
  send(1, pan3(T::Pan3MovedType, 0.5f, 0));
  EXPECT_EQ(settled([](const Pointer& q) { return q.x == 400; }).x, 400);
  send(2, pan3(T::Pan3EndedType, 0.5f, 0));
  p = settled([](const Pointer& q) { return (q.mask & (Button3Mask | Mod1Mask)) == 0; });
  EXPECT_FALSE(p.mask & Button3Mask);
  EXPECT_FALSE(p.mask & Mod1Mask);

  Event pen(0, T::PenDownType);
  pen.set_stylus({0.5f, {29, 25}, 1, 0, 0, 0});
  send(3, pen);
  auto forwarded = ready_.first.input_events_rx.recv_timeout(5s);
  ASSERT_TRUE(forwarded);
  // send() numbered its own copy, so this one needs the same number before the comparison. As the
  // pen record is the first to come out of the channel, the pan records before it were not
  // forwarded.
  pen.set_identifier(3);
  EXPECT_EQ(*forwarded, pen) << "a pen record reaches the input event channel unchanged";
  (void)std::move(*service_).stop();
}

TEST_F(InputRenderingOnXvfb, ASessionStoppedMidGestureReleasesButtonAndModifier) {
  start();
  // No Pan3EndedType follows, so the release seen at the end has to come from stopping the
  // service.
  send(0, pan3(T::Pan3BeginType, 0, 0));
  auto p = settled([](const Pointer& q) { return (q.mask & (Button3Mask | Mod1Mask)) == (Button3Mask | Mod1Mask); });
  ASSERT_TRUE(p.mask & Button3Mask);
  ASSERT_TRUE(p.mask & Mod1Mask);
  (void)std::move(*service_).stop();
  service_.reset();
  p = settled([](const Pointer& q) { return (q.mask & (Button3Mask | Mod1Mask)) == 0; });
  EXPECT_FALSE(p.mask & Button3Mask);
  EXPECT_FALSE(p.mask & Mod1Mask);
}

}  // namespace
}  // namespace sorvik_services_server
