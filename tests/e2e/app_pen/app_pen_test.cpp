// A tablet's pen stroke, scroll and key reach a desktop program as a new user would see it:
// tessaron-drennor under an Xvfb of its own with openbox, a test client covering the screen that
// draws what it receives, and `tablet-sim run --browse` approved once. Then the application again
// with its stylus recorded to a file (TESSARON_STYLUS_RECORDING): the pen's frames land there,
// the scroll and the key still reach the client.
#include <linux/input.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/virtual_display.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "app_under_xvfb.h"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
using e2e::occurrences;
using e2e::run;
using framework::foundation::CGPoint;

// What tablet-sim sends: five pen records across y = 0 from x = -0.5 to 0.5, pressure 0.2 to 0.8.
constexpr int kStrokeRecords = 5;
float strokeStep(int i) { return static_cast<float>(i) / static_cast<float>(kStrokeRecords - 1); }

class AppPen : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    // A writable /dev/uinput would take the pen to a real device, out of the client's sight.
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable here";
    setUpWith({"xdotool", "import", "convert", "openbox", "Xvfb"});
    if (IsSkipped()) return;
    startWindowManager();
  }
  void TearDown() override {
    canvas_.reset();
    AppUnderXvfb::TearDown();
  }

  // The stroke's points on the screen: the default region's mapping on this Xvfb's one screen
  // (given here, so the test holds no connection of its own to the display it stops).
  std::vector<CGPoint> strokePoints() const {
    platform::coregraphics::install_screen_display_list(std::make_shared<platform::coregraphics::RecordingDisplayList>(
        std::vector{platform::coregraphics::fake_screen_display(1, {0, 0, 1280, 800})}, 1));
    const auto selection = app::screen_manager_ui::QXScreenSelection::defaultSelection();
    std::vector<CGPoint> points;
    for (int i = 0; selection && i < kStrokeRecords; ++i)
      points.push_back(selection->displayEventPointFromNormalizedPoint({-0.5 + strokeStep(i), 0}));
    platform::coregraphics::install_screen_display_list(nullptr);
    return points;
  }
  void startCanvas() {
    canvas_ = std::make_unique<Child>("/usr/bin/env", std::vector<std::string>{"DISPLAY=" + display_, CANVAS_PATH, (home_ / "canvas.txt").string()},
                                      std::vector<std::string>{});
    ASSERT_TRUE(canvas_->wait_line("ready", 10s));
  }
  // A line "<what> X,Y;" with X and Y within one pixel of the point.
  bool canvasSaw(const std::string& what, CGPoint p) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        const auto line = what + " " + std::to_string(static_cast<int>(std::lround(p.x)) + dx) + "," +
                          std::to_string(static_cast<int>(std::lround(p.y)) + dy) + ";";
        if (canvas_->wait_line(line, 0ms)) return true;
      }
    return false;
  }
  // The canvases' key lines in the order they came, from the copy every canvas of the test appends to.
  std::vector<std::string> canvasKeys() const {
    std::istringstream lines(e2e::read_text(home_ / "canvas.txt"));
    std::vector<std::string> keys;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("key ", 0) == 0) keys.push_back(line);
    return keys;
  }
  // One run of tablet-sim, approving it with Return when the application asks.
  void sendInput(bool approve) {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse"}, tabletEnvironment("tablet-pen"));
    if (approve) {
      const std::string dialog = awaitWindow(".* wants to connect");
      ASSERT_FALSE(dialog.empty()) << log();
      key(dialog, "Return");
    }
    // The approval dialog has gone: the canvas takes the keyboard for the key record.
    if (canvas_) canvas_->write_line("focus");
    ASSERT_EQ(tablet.wait_exit(90s), 0) << log();
    EXPECT_TRUE(tablet.wait_line("input acknowledged: 8", 1s));
  }
  // The darkest grey level of the screen in a rectangle (`inside`) or outside it, 0 black, 1 white.
  double darkest(const std::string& shot, int x0, int y0, int x1, int y1, bool inside) const {
    const std::string region = std::to_string(x1 - x0) + "x" + std::to_string(y1 - y0) + "+" + std::to_string(x0) +
                               "+" + std::to_string(y0);
    const std::string command =
        inside ? "convert " + shot + " -crop " + region + " +repage -colorspace Gray -format '%[fx:minima]' info:"
               : "convert " + shot + " -fill white -draw 'rectangle " + std::to_string(x0) + "," + std::to_string(y0) +
                     " " + std::to_string(x1) + "," + std::to_string(y1) + "' -colorspace Gray -format '%[fx:minima]' info:";
    return std::atof(run(command + " 2>/dev/null").c_str());
  }

  std::unique_ptr<Child> canvas_;
};

TEST_F(AppPen, APenStrokeAScrollAndAKeyReachAProgramAndTheStylusRecordingHoldsTheFrames) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; }, 60s)) << log();
  ASSERT_FALSE(awaitWindow("Tessaron Drennor").empty());
  ASSERT_FALSE(awaitOnboardingWindow().empty());
  startCanvas();
  const auto points = strokePoints();
  ASSERT_EQ(points.size(), static_cast<std::size_t>(kStrokeRecords));
  sendInput(true);

  // The key record carries the tablet's HID usage of "a"; Xvfb's default layout is "us", so the
  // client sees that very key, pressed then released.
  ASSERT_TRUE(eventually([&] { return canvas_->wait_line("key ", 0ms).has_value() && canvas_->count_lines("key ", 0ms) >= 2; }, 10s)) << log();
  EXPECT_EQ(canvasKeys(), (std::vector<std::string>{"key a press;", "key a release;"}));
  for (const auto& p : points) EXPECT_TRUE(canvasSaw("motion", p)) << p.x << "," << p.y;
  EXPECT_TRUE(canvasSaw("press 1", points.front()));
  EXPECT_TRUE(canvasSaw("release 1", points.back()));
  EXPECT_EQ(canvas_->count_lines("press 5 ", 0ms), 12u);
  EXPECT_EQ(canvas_->count_lines("release 5 ", 0ms), 12u);
  EXPECT_EQ(canvas_->count_lines("key ", 0ms), 2u);
  EXPECT_EQ(occurrences(log(), "cannot open /dev/uinput for writing"), 1u);

  // The stroke's line between its ends, and nothing elsewhere.
  const std::string shot = (home_ / "stroke.png").string();
  x("import -window root " + shot);
  const int y = static_cast<int>(std::lround(points.front().y));
  const int left = static_cast<int>(std::lround(points.front().x)), right = static_cast<int>(std::lround(points.back().x));
  EXPECT_LT(darkest(shot, left + 2, y - 3, right - 2, y + 4, true), 0.2) << "the line";
  EXPECT_GT(darkest(shot, left - 4, y - 5, right + 4, y + 5, false), 0.99) << "nothing else";

  // Again with the stylus recorded: the application is started anew with the hook.
  app_->signal(SIGTERM);
  ASSERT_EQ(app_->wait_exit(30s), 0);
  const auto recording = home_ / "stylus.txt";
  launch({"TESSARON_STYLUS_RECORDING=" + recording.string()});
  ASSERT_TRUE(eventually([&] { return occurrences(log(), "Server: server manager online") == 2; }, 60s)) << log();
  ASSERT_FALSE(awaitWindow("Tessaron Drennor").empty());
  startCanvas();
  sendInput(false);
  ASSERT_TRUE(eventually([&] { return canvas_->count_lines("key ", 0ms) >= 2; }, 10s)) << log();
  EXPECT_EQ(canvasKeys(), (std::vector<std::string>{"key a press;", "key a release;", "key a press;", "key a release;"}));
  EXPECT_EQ(canvas_->count_lines("press 5 ", 0ms), 12u);
  EXPECT_FALSE(canvas_->wait_line("press 1 ", 0ms)) << "the pen went to the stylus";

  // Event by event: proximity in, each record's pressure and the tilt, touch down and up, and
  // proximity out about 0.05 s after the touch ends.
  ASSERT_TRUE(eventually([&] { return e2e::read_text(recording).find("event 1 320 0 ") != std::string::npos; }, 10s));
  std::istringstream lines(e2e::read_text(recording));
  std::vector<std::string> events;
  double touchUp = -1, proximityOut = -1;
  for (std::string line; std::getline(lines, line);) {
    int type = 0, code = 0, value = 0;
    double at = 0;
    if (std::sscanf(line.c_str(), "event %d %d %d %lf", &type, &code, &value, &at) != 4 || type == EV_SYN) continue;
    if (type == EV_ABS && (code == ABS_X || code == ABS_Y)) continue;
    events.push_back(std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value));
    if (type == EV_KEY && code == BTN_TOUCH && value == 0) touchUp = at;
    if (type == EV_KEY && code == BTN_TOOL_PEN && value == 0) proximityOut = at;
  }
  const auto abs = [](int code, int value) { return std::to_string(EV_ABS) + " " + std::to_string(code) + " " + std::to_string(value); };
  const auto key = [](int code, int value) { return std::to_string(EV_KEY) + " " + std::to_string(code) + " " + std::to_string(value); };
  const std::string tiltX = abs(ABS_TILT_X, static_cast<int>(std::lround(0.3f * 64))),
                    tiltY = abs(ABS_TILT_Y, static_cast<int>(std::lround(-0.2f * 64)));
  // Proximity in, then the tablet-point move that follows it, carrying the tilt.
  std::vector<std::string> expected = {key(BTN_TOOL_PEN, 1), abs(ABS_PRESSURE, 0), abs(ABS_TILT_X, 0),
                                       abs(ABS_TILT_Y, 0), abs(ABS_PRESSURE, 0), tiltX, tiltY};
  for (int i = 0; i < kStrokeRecords - 1; ++i) {
    expected.push_back(abs(ABS_PRESSURE, static_cast<int>(std::lround((0.2f + 0.6f * strokeStep(i)) * 4095))));
    expected.push_back(tiltX);
    expected.push_back(tiltY);
    if (i == 0) expected.push_back(key(BTN_TOUCH, 1));
  }
  for (const auto& e : {abs(ABS_PRESSURE, 0), tiltX, tiltY, key(BTN_TOUCH, 0), abs(ABS_PRESSURE, 0), key(BTN_TOOL_PEN, 0)})
    expected.push_back(e);
  EXPECT_EQ(events, expected) << e2e::read_text(recording);
  // The pen leaves proximity 50 ms after the touch ends; a busy machine runs that timer late, never early.
  EXPECT_GE(proximityOut - touchUp, 0.03);
  EXPECT_LT(proximityOut - touchUp, 0.5);
}

// The stylus on the test services' dummy-driver Xorg, whose screen can grow: a stroke, then the
// screen grown by the virtual display that Extend mode makes (its monitor right of the first, made
// here through the same factory), then the same stroke. The recording holds a device for each size, and the second stroke's pixels are the
// first's, now in the range of the wider screen.
class AppPenOnAGrowingScreen : public AppPen {
 protected:
  void SetUp() override {
    const char* xorg = std::getenv("SORVIK_TEST_XORG_DISPLAY");
    if (xorg == nullptr || *xorg == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable here";
    setUpWith({"xdotool", "xrandr", "xdpyinfo", "Xvfb"}, "64x64x24");
    if (IsSkipped()) return;
    display_ = xorg;
    const std::string size = x("xdpyinfo | awk '/dimensions:/ { print $2 }'");
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &width_, &height_), 2) << size;
  }
  void TearDown() override {
    extended_.reset();
    AppPen::TearDown();
  }
  // Per device made, in order: its ABS_X maximum and the ABS_X values written to it.
  struct Device {
    int maximum = -1;
    std::vector<int> xs;
  };
  std::vector<Device> devices(const std::filesystem::path& recording) const {
    std::istringstream lines(e2e::read_text(recording));
    std::vector<Device> out;
    for (std::string line; std::getline(lines, line);) {
      int code = 0, minimum = 0, maximum = 0, type = 0, value = 0;
      if (std::sscanf(line.c_str(), "abs_setup %d %d %d", &code, &minimum, &maximum) == 3 && code == ABS_X) {
        out.push_back({maximum, {}});
      } else if (std::sscanf(line.c_str(), "event %d %d %d", &type, &code, &value) == 3 && type == EV_ABS &&
                 code == ABS_X && !out.empty()) {
        out.back().xs.push_back(value);
      }
    }
    return out;
  }

  int width_ = 0, height_ = 0;
  std::unique_ptr<platform::coregraphics::VirtualDisplay> extended_;
};

TEST_F(AppPenOnAGrowingScreen, AStrokeAfterTheScreenGrewLandsAtTheSamePixelsInTheNewRange) {
  const auto recording = home_ / "stylus.txt";
  launch({"TESSARON_STYLUS_RECORDING=" + recording.string()});
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; }, 60s)) << log();
  sendInput(true);
  ASSERT_TRUE(eventually([&] { return e2e::read_text(recording).find("event 1 320 0 ") != std::string::npos; }, 10s));
  auto before = devices(recording);
  ASSERT_EQ(before.size(), 1u) << e2e::read_text(recording);
  EXPECT_EQ(before[0].maximum, width_ - 1);
  ASSERT_FALSE(before[0].xs.empty());

  // Extend mode's display: the screen grows to the right for its monitor.
  const int grown = width_ + 1366;
  auto factory = platform::coregraphics::x11_virtual_display_factory(display_,
                                                                     std::make_shared<platform::dispatch::ManualMainQueue>());
  auto made = factory->create({"Tessaron Display", 1366, 1024, 262.85, 197.04, 0xEEEF, 0xEEEE, 1},
                              {true, {{1366, 1024, 60}}}, [](const std::string&) {});
  ASSERT_TRUE(made) << made.error().reason;
  extended_ = std::move(*made);
  ASSERT_EQ(x("xdpyinfo | awk '/dimensions:/ { print $2 }'"), std::to_string(grown) + "x" + std::to_string(height_) + "\n");
  // The reconfiguration report reaches the application's event thread.
  std::this_thread::sleep_for(1s);
  sendInput(false);
  ASSERT_TRUE(eventually([&] { return devices(recording).size() == 2 && devices(recording)[1].xs.size() >= before[0].xs.size(); }, 10s))
      << e2e::read_text(recording);
  const auto after = devices(recording);
  EXPECT_EQ(after[1].maximum, grown - 1);
  EXPECT_EQ(after[1].xs, before[0].xs) << "the same screen points";
}

}  // namespace
