// The virtual stylus on the recording layer: its set-up calls, the frames of a stroke and of the
// eraser, and the pointer fallback with its one warning when the device cannot be opened. No
// /dev/uinput exists on the machines these tests run on, so the layer is held to the bytes one
// level above the kernel calls: each ioctl's request and payload and each input_event written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/coregraphics/uinput_stylus.h"
#include "sorvik_utils/log.h"

namespace platform::coregraphics {
namespace {

using State = RecordingUinputLayer::State;

// Hands over the events written since the last call and leaves the list empty, so each check sees
// only its own frames. The clear is there because a moved-from vector has no promised content.
std::vector<UinputEvent> takeEvents(State& state) {
  std::lock_guard held(state.lock);
  auto out = std::move(state.events);
  state.events.clear();
  return out;
}

// Ends every frame: a reader takes the events up to SYN_REPORT as one change of the device.
constexpr UinputEvent kSync{EV_SYN, SYN_REPORT, 0};

// Builds a sample from positional arguments. Those left out mean not touching, at the origin,
// without pressure, tilt or button, so a lift or a leave needs only the first few.
StylusSample sample(StylusTool tool, bool inProximity, bool touching = false, double x = 0, double y = 0,
                    double pressure = 0, double tiltX = 0, double tiltY = 0, bool button2 = false) {
  StylusSample s;
  s.tool = tool;
  s.in_proximity = inProximity;
  s.touching = touching;
  s.x = x;
  s.y = y;
  s.pressure = pressure;
  s.tilt_x = tiltX;
  s.tilt_y = tiltY;
  s.button2 = button2;
  return s;
}

TEST(UinputStylusTest, SetsUpTheDeviceThenWritesOneFramePerSample) {
  auto state = std::make_shared<State>();
  auto poster = std::make_shared<RecordingEventPoster>();
  // Collects warnings for the whole test, so that the last check can show that a device which
  // opens normally logs none.
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  {
    // The stylus owns its layer but shares `state` with the test, so the recorded calls can still
    // be read after the block has destroyed both.
    VirtualStylus stylus(std::make_unique<RecordingUinputLayer>(state), poster, 1920, 1080);
    ASSERT_TRUE(stylus.has_device());
    EXPECT_EQ(state->opened, std::vector<std::string>{"/dev/uinput"});
    // The order matters to the kernel: event types, codes and ranges must be declared before
    // UI_DEV_CREATE, since uinput refuses them afterwards. Axis maxima are inclusive, so a screen
    // 1920 pixels wide gives 0 to 1919.
    const std::vector<UinputCall> setup = {
        {UI_SET_PROPBIT, INPUT_PROP_DIRECT},
        {UI_SET_EVBIT, EV_KEY},
        {UI_SET_KEYBIT, BTN_TOOL_PEN},
        {UI_SET_KEYBIT, BTN_TOOL_RUBBER},
        {UI_SET_KEYBIT, BTN_TOUCH},
        {UI_SET_KEYBIT, BTN_STYLUS},
        {UI_SET_KEYBIT, BTN_STYLUS2},
        {UI_SET_EVBIT, EV_ABS},
        {UI_SET_ABSBIT, ABS_X},
        {UI_ABS_SETUP, ABS_X, 0, 1919},
        {UI_SET_ABSBIT, ABS_Y},
        {UI_ABS_SETUP, ABS_Y, 0, 1079},
        {UI_SET_ABSBIT, ABS_PRESSURE},
        {UI_ABS_SETUP, ABS_PRESSURE, 0, 4095},
        {UI_SET_ABSBIT, ABS_TILT_X},
        {UI_ABS_SETUP, ABS_TILT_X, -64, 63},
        {UI_SET_ABSBIT, ABS_TILT_Y},
        {UI_ABS_SETUP, ABS_TILT_Y, -64, 63},
        {UI_DEV_SETUP, BUS_VIRTUAL, 0, 0, "Tessaron virtual stylus"},
        {UI_DEV_CREATE},
    };
    EXPECT_EQ(state->calls, setup);

    // The steps run on one stylus and each builds on the state the one before left. Axes are
    // written with every sample in proximity, but tool, touch and button keys only when they
    // change, which is why the drag frame has no BTN_TOUCH. Pressure scales by 4095 and rounds:
    // 0.5 gives 2047.5, so 2048. Tilt scales by 64: 0.5 gives 32 and -0.25 gives -16, while 1.0
    // would give 64 and is clamped to 63. The last sample names the pen, yet the rubber key is
    // released, because the tool that came in is the one that leaves.
    const struct {
      const char* step;
      StylusSample sample;
      std::vector<UinputEvent> frame;
    } steps[] = {
        {"proximity in",
         sample(StylusTool::Pen, true, false, 100, 200),
         {{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}, {EV_ABS, ABS_PRESSURE, 0},
          {EV_ABS, ABS_TILT_X, 0}, {EV_ABS, ABS_TILT_Y, 0}, kSync}},
        {"down at half pressure",
         sample(StylusTool::Pen, true, true, 100, 200, 0.5),
         {{EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}, {EV_ABS, ABS_PRESSURE, 2048}, {EV_ABS, ABS_TILT_X, 0},
          {EV_ABS, ABS_TILT_Y, 0}, {EV_KEY, BTN_TOUCH, 1}, kSync}},
        {"drag with tilt",
         sample(StylusTool::Pen, true, true, 150, 260, 0.5, 0.5, -0.25),
         {{EV_ABS, ABS_X, 150}, {EV_ABS, ABS_Y, 260}, {EV_ABS, ABS_PRESSURE, 2048}, {EV_ABS, ABS_TILT_X, 32},
          {EV_ABS, ABS_TILT_Y, -16}, kSync}},
        {"up",
         sample(StylusTool::Pen, true, false, 150, 260),
         {{EV_ABS, ABS_X, 150}, {EV_ABS, ABS_Y, 260}, {EV_ABS, ABS_PRESSURE, 0}, {EV_ABS, ABS_TILT_X, 0},
          {EV_ABS, ABS_TILT_Y, 0}, {EV_KEY, BTN_TOUCH, 0}, kSync}},
        {"proximity out", sample(StylusTool::Pen, false), {{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOOL_PEN, 0}, kSync}},
        {"eraser down with the upper button, full tilt clamped",
         sample(StylusTool::Eraser, true, true, 10, 20, 1.0, 1.0, -1.0, true),
         {{EV_KEY, BTN_TOOL_RUBBER, 1}, {EV_ABS, ABS_X, 10}, {EV_ABS, ABS_Y, 20}, {EV_ABS, ABS_PRESSURE, 4095},
          {EV_ABS, ABS_TILT_X, 63}, {EV_ABS, ABS_TILT_Y, -64}, {EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_STYLUS2, 1},
          kSync}},
        {"the eraser leaves, releasing what it held",
         sample(StylusTool::Pen, false),
         {{EV_KEY, BTN_TOUCH, 0}, {EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_STYLUS2, 0}, {EV_KEY, BTN_TOOL_RUBBER, 0},
          kSync}},
    };
    for (const auto& s : steps) {
      SCOPED_TRACE(s.step);
      ASSERT_TRUE(stylus.post(s.sample));
      // Taking the events at each step ties a wrong frame to the step that wrote it.
      EXPECT_EQ(takeEvents(*state), s.frame);
    }
    EXPECT_TRUE(stylus.post(sample(StylusTool::Pen, false)));
    EXPECT_TRUE(takeEvents(*state).empty()) << "staying out of proximity writes nothing";
  }
  // Destroying the stylus has to close the device.
  EXPECT_TRUE(state->closed);
  // With a working device nothing may also go to the pointer, or a stroke would be drawn twice.
  EXPECT_TRUE(poster->events().empty());
  EXPECT_TRUE(capture.records().empty());
}

// Keeps just the calls that tell one device from the next: the X range, the Y range and the
// create. That makes three entries per device, so a size of 3 below means one device and 6 means
// two.
std::vector<UinputCall> rangesAndCreates(State& state) {
  std::lock_guard held(state.lock);
  std::vector<UinputCall> out;
  for (const auto& call : state.calls)
    if ((call.request == UI_ABS_SETUP && (call.code == ABS_X || call.code == ABS_Y)) || call.request == UI_DEV_CREATE)
      out.push_back(call);
  return out;
}

// The X screen grows when a monitor is added: the device is made again over the new size between
// strokes, so the same pixel keeps its value in the new range; a size that cannot be read (or reads
// 0 x 0) is read again at the next sample, and nothing is made over it.
TEST(UinputStylusTest, TheDeviceFollowsTheScreenBetweenStrokes) {
  auto state = std::make_shared<State>();
  auto poster = std::make_shared<RecordingEventPoster>();
  // The stylus reads this through a lambda that captures it by reference, so assigning to it acts
  // as a change of the screen. Empty stands for a size that could not be read.
  std::optional<std::pair<int, int>> size;
  VirtualStylus stylus(std::make_unique<RecordingUinputLayer>(state), poster, [&] { return size; });
  EXPECT_FALSE(stylus.has_device());
  size = std::pair{0, 0};
  // Zero by zero counts as unread too: a range of size minus one would end at -1.
  EXPECT_FALSE(stylus.device_for_next_sample());
  EXPECT_TRUE(rangesAndCreates(*state).empty()) << "no device over an unread size";
  // The size is settled before the device node is opened, so a failed reading leaves no open
  // device behind.
  EXPECT_TRUE(state->opened.empty());

  size = std::pair{1920, 1080};
  // No screen_changed call comes before this. A stylus still without a device reads the size again
  // by itself when a sample arrives, makes the device and then writes the sample to it.
  ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, false, 100, 100)));
  EXPECT_TRUE(stylus.has_device());
  EXPECT_EQ(rangesAndCreates(*state),
            (std::vector<UinputCall>{{UI_ABS_SETUP, ABS_X, 0, 1919}, {UI_ABS_SETUP, ABS_Y, 0, 1079}, {UI_DEV_CREATE}}));
  ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, true, 100, 100, 0.5)));
  // The frames so far are not under test here; dropping them keeps the later comparison to the new
  // device's frame.
  takeEvents(*state);

  // Mid-stroke the device stays, up to the lift.
  size = std::pair{3840, 1080};
  // Only announces the change. Making a new device now would cut the stroke in two, as the old one
  // would vanish with the pen down.
  stylus.screen_changed();
  ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, true, 120, 100, 0.5)));
  // The lift still goes to the old device, so that the touch it was told about is also released
  // there.
  ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, false, 120, 100)));
  // Still three entries, so neither the drag nor the lift made a second device.
  EXPECT_EQ(rangesAndCreates(*state).size(), 3u);
  EXPECT_FALSE(state->closed);
  takeEvents(*state);

  // The next sample comes in on a device of the new range, at the same pixel.
  ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, false, 100, 100)));
  // The old device is closed as the new one is made, and the second open goes through the same
  // layer and the same `state`.
  EXPECT_TRUE(state->closed);
  EXPECT_EQ(state->opened.size(), 2u);
  EXPECT_EQ(rangesAndCreates(*state),
            (std::vector<UinputCall>{{UI_ABS_SETUP, ABS_X, 0, 1919}, {UI_ABS_SETUP, ABS_Y, 0, 1079}, {UI_DEV_CREATE},
                                     {UI_ABS_SETUP, ABS_X, 0, 3839}, {UI_ABS_SETUP, ABS_Y, 0, 1079}, {UI_DEV_CREATE}}));
  // The pen never left proximity in the samples, yet the frame starts with BTN_TOOL_PEN, because
  // the new device has not been told of any tool. X stays 100 although the range now ends at 3839:
  // values are pixels, not fractions of the range.
  EXPECT_EQ(takeEvents(*state), (std::vector<UinputEvent>{{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 100},
                                                          {EV_ABS, ABS_Y, 100}, {EV_ABS, ABS_PRESSURE, 0},
                                                          {EV_ABS, ABS_TILT_X, 0}, {EV_ABS, ABS_TILT_Y, 0}, kSync}));

  // A change to the same size, or one whose size cannot be read, keeps the device.
  stylus.screen_changed();
  // The size read again is still 3840 by 1080, so the device is kept rather than made anew.
  ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, false, 100, 100)));
  size.reset();
  stylus.screen_changed();
  // An unreadable size is no reason to give up a working device; the sample is written to the old
  // range.
  ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, false, 100, 100)));
  // Six entries are the two devices made above, with no third.
  EXPECT_EQ(rangesAndCreates(*state).size(), 6u);
  EXPECT_TRUE(stylus.has_device());
  EXPECT_TRUE(poster->events().empty());
}

TEST(UinputStylusTest, AnUnwritableDeviceFallsBackToPointerEventsAfterOneWarning) {
  auto state = std::make_shared<State>();
  // Makes the layer refuse the open, which leads the stylus to the pointer fallback.
  state->refuse_open = true;
  auto poster = std::make_shared<RecordingEventPoster>();
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  VirtualStylus stylus(std::make_unique<RecordingUinputLayer>(state), poster, 800, 600);
  EXPECT_FALSE(stylus.has_device());
  // Five samples give four pointer events: a hover moves, first contact presses, movement in
  // contact drags and the lift releases. Leaving proximity has no pointer counterpart and posts
  // nothing, yet post still returns true.
  for (const StylusSample& s : {sample(StylusTool::Pen, true, false, 5, 6),
                                sample(StylusTool::Pen, true, true, 5, 6, 0.5),
                                sample(StylusTool::Pen, true, true, 7, 8, 0.9, 0.5, -0.25),
                                sample(StylusTool::Pen, true, false, 7, 8), sample(StylusTool::Pen, false)})
    ASSERT_TRUE(stylus.post(s));
  EXPECT_EQ(poster->events(), (std::vector<PostedEvent>{
                                  PostedMouse{MouseEventKind::MouseMoved, 0, 5, 6, 0, 0},
                                  PostedMouse{MouseEventKind::LeftMouseDown, 0, 5, 6, 1, 0},
                                  PostedMouse{MouseEventKind::LeftMouseDragged, 0, 7, 8, 1, 0},
                                  PostedMouse{MouseEventKind::LeftMouseUp, 0, 7, 8, 1, 0},
                              }));
  // The refused open comes before the first set-up call, so none may be recorded.
  EXPECT_TRUE(state->calls.empty());
  const auto records = capture.records();
  // One warning stands for the failed open and all five samples; a warning for each sample would
  // flood the log during a stroke.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Warn);
  // The rule where an installation holds it, and the commands that apply it; never the source tree.
  EXPECT_NE(records[0].message.find("/usr/lib/udev/rules.d/70-tessaron-uinput.rules"), std::string::npos)
      << records[0].message;
  EXPECT_EQ(records[0].message.find("resources/"), std::string::npos) << records[0].message;
  // The message has to be enough for a user to act on: it names the command that loads the module
  // and the tag that grants access.
  EXPECT_NE(records[0].message.find("sudo modprobe uinput"), std::string::npos);
  EXPECT_NE(records[0].message.find("TAG+=\"uaccess\""), std::string::npos);
}

TEST(UinputStylusTest, TabletPointEventsGoToTheDeviceAndTheRestToThePointer) {
  auto state = std::make_shared<State>();
  auto pointer = std::make_shared<RecordingEventPoster>();
  // The routing poster owns the stylus, and both hold the same pointer poster. The pointer list
  // therefore shows what the router passed on as well as whatever the stylus would post in its
  // fallback.
  StylusRoutingPoster routing(pointer, std::make_unique<VirtualStylus>(std::make_unique<RecordingUinputLayer>(state),
                                                                       pointer, 640, 480));
  takeEvents(*state);
  // A drag with no proximity or press before it. The stylus has to bring the pen in and put it
  // down within the same frame, so both BTN_TOOL_PEN and BTN_TOUCH appear. Pressure 0.25 times
  // 4095 is 1023.75, written as 1024.
  const PostedCGEvent drag{MouseEventKind::LeftMouseDragged, 30, 40, 0, 0,
                           {{cgfield::Subtype, kCGSubtypeTabletPoint}, {cgfield::Pressure, 0.25}}};
  // Same kind and same point as the drag above, but without the tablet subtype, which is what
  // decides the route.
  const PostedCGEvent plain{MouseEventKind::LeftMouseDragged, 30, 40, 0, 0, {{cgfield::ClickState, 1}}};
  ASSERT_TRUE(routing.post(drag));
  ASSERT_TRUE(routing.post(plain));
  ASSERT_TRUE(routing.post(PostedScroll{1, 0}));
  EXPECT_EQ(takeEvents(*state), (std::vector<UinputEvent>{{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 30},
                                                          {EV_ABS, ABS_Y, 40}, {EV_ABS, ABS_PRESSURE, 1024},
                                                          {EV_ABS, ABS_TILT_X, 0}, {EV_ABS, ABS_TILT_Y, 0},
                                                          {EV_KEY, BTN_TOUCH, 1}, kSync}));
  // What is not tablet input passes through unchanged and in the order posted.
  EXPECT_EQ(pointer->events(), (std::vector<PostedEvent>{plain, PostedScroll{1, 0}}));
}

// A pen's proximity enters and leaves the device with its tool; a cursor's proximity, and the
// tablet points after it until a pen comes near, stay on the pointer.
TEST(UinputStylusTest, ProximityAndTiltReachTheDeviceAndACursorStaysOnThePointer) {
  auto state = std::make_shared<State>();
  auto pointer = std::make_shared<RecordingEventPoster>();
  StylusRoutingPoster routing(pointer, std::make_unique<VirtualStylus>(std::make_unique<RecordingUinputLayer>(state),
                                                                       pointer, 640, 480));
  takeEvents(*state);
  // Builds a proximity event for a given pointer type. In the checks below, type 3 arrives as the
  // rubber tool and type 2 is the cursor, which the device never hears of.
  const auto proximity = [](double pointerType, bool enter) {
    return PostedCGEvent{MouseEventKind::TabletProximity, 10, 20, 0, 0,
                         {{cgfield::PointerType, pointerType}, {cgfield::EnterProximity, enter ? 1.0 : 0.0}}};
  };
  // Carries no pointer type, so the tool can come only from the proximity event before it.
  const PostedCGEvent down{MouseEventKind::LeftMouseDown, 10, 20, 0, 0,
                           {{cgfield::Subtype, kCGSubtypeTabletPoint}, {cgfield::Pressure, 0.5},
                            {cgfield::TiltX, 0.5}, {cgfield::TiltY, -0.25}}};
  ASSERT_TRUE(routing.post(proximity(3, true)));
  ASSERT_TRUE(routing.post(down));
  // Leaves without a mouse-up in between, so this one event must also lift the touch and clear the
  // pressure.
  ASSERT_TRUE(routing.post(proximity(3, false)));
  // Three frames, one for each post. The middle one has no tool key, because the rubber is already
  // in, and the last releases touch before tool, so no contact is left without a tool.
  EXPECT_EQ(takeEvents(*state),
            (std::vector<UinputEvent>{{EV_KEY, BTN_TOOL_RUBBER, 1}, {EV_ABS, ABS_X, 10}, {EV_ABS, ABS_Y, 20},
                                      {EV_ABS, ABS_PRESSURE, 0}, {EV_ABS, ABS_TILT_X, 0}, {EV_ABS, ABS_TILT_Y, 0}, kSync,
                                      {EV_ABS, ABS_X, 10}, {EV_ABS, ABS_Y, 20}, {EV_ABS, ABS_PRESSURE, 2048},
                                      {EV_ABS, ABS_TILT_X, 32}, {EV_ABS, ABS_TILT_Y, -16}, {EV_KEY, BTN_TOUCH, 1}, kSync,
                                      {EV_KEY, BTN_TOUCH, 0}, {EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOOL_RUBBER, 0},
                                      kSync}));
  EXPECT_TRUE(pointer->events().empty());

  const PostedCGEvent move{MouseEventKind::MouseMoved, 10, 20, 0, 0, {{cgfield::Subtype, kCGSubtypeTabletPoint}}};
  // The entering cursor turns the route to the pointer: the move after it has the tablet subtype
  // and would otherwise go to the device.
  ASSERT_TRUE(routing.post(proximity(2, true)));
  ASSERT_TRUE(routing.post(move));
  EXPECT_TRUE(takeEvents(*state).empty());
  // The pointer list was empty up to here, so these two are everything the cursor part produced.
  EXPECT_EQ(pointer->events(), (std::vector<PostedEvent>{proximity(2, true), move}));
}

TEST(UinputStylusTest, TheFileRecordingLayerWritesCallsAndEventsAsLines) {
  // Both blocks below record to this one path.
  const std::string path = ::testing::TempDir() + "stylus-recording.txt";
  {
    // The block destroys the stylus and its layer before the file is read back.
    auto pointer = std::make_shared<RecordingEventPoster>();
    VirtualStylus stylus(file_recording_uinput_layer(path), pointer, 640, 480);
    ASSERT_TRUE(stylus.has_device());
    ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, true, 1, 2, 1.0)));
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  // An event line has one more field after type, code and value. It is cut off at the last space
  // so that the rest can be compared exactly; other lines are kept whole.
  for (std::string line; std::getline(in, line);) lines.push_back(line.starts_with("event") ? line.substr(0, line.rfind(' ')) : line);
  ASSERT_GE(lines.size(), 4u);
  // The same first call as in the set-up list of the first test: a request number followed by its
  // argument, here INPUT_PROP_DIRECT, which is 1.
  EXPECT_EQ(lines.front(), "set_bit 1074025838 1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "dev_setup 6 Tessaron virtual stylus"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "dev_create"), lines.end());
  // EV_ABS is 3 and ABS_PRESSURE is 24, so this is the full pressure of 1.0 on the 0 to 4095
  // scale.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "event 3 24 4095"), lines.end());
  // The recording ends with the sync of the one frame, so destroying the stylus while it touches
  // adds no line.
  EXPECT_EQ(lines.back(), "event 0 0 0");

  // A device made again (the screen grew) is appended to the same file.
  {
    auto pointer = std::make_shared<RecordingEventPoster>();
    std::pair<int, int> size{640, 480};
    // Captures `size` by reference, so the assignment below is what the next reading returns.
    VirtualStylus stylus(file_recording_uinput_layer(path), pointer, [&] { return std::optional(size); });
    ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, false, 1, 2)));
    size = {1280, 480};
    // The pen only hovers here, so the next sample may already come on a new device.
    stylus.screen_changed();
    ASSERT_TRUE(stylus.post(sample(StylusTool::Pen, true, false, 1, 2)));
  }
  std::ifstream again(path);
  std::string text((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  // Fields are axis, minimum and maximum, with ABS_X being 0. The newline in the searched text
  // keeps 639 from matching the start of a longer number.
  EXPECT_NE(text.find("abs_setup 0 0 639\n"), std::string::npos);
  EXPECT_NE(text.find("abs_setup 0 0 1279\n"), std::string::npos);
  // The smaller range must come first, which shows that the second device was added after the
  // first and did not replace its lines.
  EXPECT_LT(text.find("abs_setup 0 0 639\n"), text.find("abs_setup 0 0 1279\n"));
}

}  // namespace
}  // namespace platform::coregraphics
