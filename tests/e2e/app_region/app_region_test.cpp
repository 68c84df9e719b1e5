// Picking the mirrored region as a new user would: tessaron-drennor under a 1920 × 1080 Xvfb of its
// own with openbox and xcompmgr, a client drawing numbered coloured tiles over the whole screen,
// and tablet-sim's video approved once. Activating the application dims the screen round the
// frame; dragging the frame's top ants line and its bottom-right knob gives the region the rules
// make of it; a click in the clear area reaches the client below; the tablet's picture is that
// part of the screen; the zoom button shows the whole screen and a second press returns; focusing
// the client takes the overlay away.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"
#include "app_under_xvfb.h"
#include "platform/coregraphics/pointer.h"
#include "platform/coregraphics/xrandr_display_list.h"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
using e2e::read_text;
using e2e::run;
using framework::foundation::CGRect;

constexpr int kWidth = 1920, kHeight = 1080;

// A region frame (bottom-left) as the state key carries it: {"height":H.0,"width":W.0,"x":X.0,"y":Y.0}.
std::string frameText(const CGRect& r) {
  const auto n = [](double v) { return std::to_string(static_cast<long>(std::lround(v))) + ".0"; };
  return "{\"height\":" + n(r.size.height) + ",\"width\":" + n(r.size.width) + ",\"x\":" + n(r.origin.x) +
         ",\"y\":" + n(r.origin.y) + "}";
}

class AppRegion : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "xwd", "convert", "compare", "openbox", "xcompmgr", "Xvfb"}, "1920x1080x24");
    if (IsSkipped()) return;
    startClients();
  }
  // The tile client over the whole screen, then the window manager and the compositor.
  void startClients() {
    // Mapped before the window manager starts, which then takes it over as it stands.
    tiles_ = std::make_unique<Child>("/usr/bin/env", std::vector<std::string>{"DISPLAY=" + display_, TILE_CLIENT_PATH},
                                     std::vector<std::string>{});
    ASSERT_TRUE(tiles_->wait_line("ready", 20s)) << "exit " << tiles_->wait_exit(0ms);
    startWindowManager(true);
  }
  void TearDown() override {
    tablet_.reset();
    tiles_.reset();
    AppUnderXvfb::TearDown();
  }

  void startTablet(const std::string& out, double seconds) {
    tablet_ = std::make_unique<Child>(TABLET_SIM_PATH,
                                      std::vector<std::string>{"video", "--browse", "--size", "1024x768", "--out", out, "--get",
                                                               "orivane.selected_frame", "--seconds", std::to_string(seconds)},
                                      tabletEnvironment("tablet-region"));
  }
  // The program up and online, and a first tablet's video approved and started.
  void launchWithAnApprovedTablet(const std::string& picture, double seconds) {
    launch();
    ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; }, 60s)) << log();
    ASSERT_FALSE(awaitWindow("Tessaron Drennor").empty());
    startTablet((home_ / picture).string(), seconds);
    const std::string dialog = awaitWindow(".* wants to connect");
    ASSERT_FALSE(dialog.empty()) << log();
    key(dialog, "Return");
    ASSERT_TRUE(tablet_->wait_line("started", 60s)) << log();
  }
  // The printed key of a finished run.
  std::string selectedFrame() {
    EXPECT_EQ(tablet_->wait_exit(120s), 0) << log();
    const auto line = tablet_->wait_line("orivane.selected_frame = ", 1s);
    return line ? line->substr(std::string("orivane.selected_frame = ").size()) : std::string();
  }
  bool overlayShown() const { return !x("xdotool search --onlyvisible --name '^Orivane$'").empty(); }
  // An activation the window manager lost on a busy machine is asked again, as a person clicks again.
  bool activateUntilTheOverlayShows() const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      activateApplication();
      if (eventually([&] { return overlayShown(); }, 10s)) return true;
      std::printf("activation %d showed no overlay; the active window: %s\n", attempt + 1,
                  x("xdotool getactivewindow getwindowname").c_str());
      std::fflush(stdout);
    }
    return false;
  }
  void activateApplication() const {
    const std::string status = window("Tessaron Drennor");
    // Bounded: xdotool waits for good when the window manager drops the activation on a busy machine.
    x("timeout 10 xdotool windowactivate --sync " + status);
  }
  // A drag with button 1 in small steps, the tracking having seen the pointer at its start.
  void drag(int x0, int y0, int dx, int dy) const {
    x("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0));
    std::this_thread::sleep_for(300ms);
    x("xdotool mousedown 1");
    for (int i = 1; i <= 10; ++i) {
      x("xdotool mousemove " + std::to_string(x0 + dx * i / 10) + " " + std::to_string(y0 + dy * i / 10));
      std::this_thread::sleep_for(30ms);
    }
    x("xdotool mouseup 1");
    std::this_thread::sleep_for(500ms);
  }
  void clickAt(int px, int py) const {
    x("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py));
    std::this_thread::sleep_for(300ms);
    x("xdotool click 1");
  }
  // The zoom button's centre (global top-left) for a region frame (bottom-left) on this screen.
  static std::pair<int, int> zoomButton(const CGRect& frame) {
    using namespace app::screen_manager_ui;
    const CGRect bounds{{0, 0}, {kWidth, kHeight}};
    const auto layout = QXLayoutToolbar(bounds, frame, QXToolbarPositionFor(bounds, frame));
    const double hostLeft = layout.bar.origin.x + layout.host.origin.x;
    const double hostTop = kHeight - (layout.bar.origin.y + layout.host.origin.y + layout.host.size.height);
    // The zoom button sits third in the window-control cluster: 8 + 40 + 7 across, 12 + 7 down.
    return {static_cast<int>(hostLeft + 55), static_cast<int>(hostTop + 19)};
  }
  double psnr(const std::string& a, const std::string& b) const {
    const std::string out = run("compare -metric PSNR " + a + " " + b + " null: 2>&1");
    return std::atof(out.c_str());
  }
  // The screen's colour at a point, as "r,g,b" from 0 to 255.
  std::string pixel(const std::string& shot, int px, int py) const {
    return run("convert " + shot + " -format '%[fx:int(255*p{" + std::to_string(px) + "," + std::to_string(py) +
               "}.r)],%[fx:int(255*p{" + std::to_string(px) + "," + std::to_string(py) + "}.g)],%[fx:int(255*p{" +
               std::to_string(px) + "," + std::to_string(py) + "}.b)]' info: 2>/dev/null");
  }
  std::string shoot(const std::string& name) const {
    const std::string path = (home_ / name).string();
    x("xwd -root -silent -out " + path + ".xwd");
    run("convert " + path + ".xwd " + path + ".png");
    return path + ".png";
  }

  std::unique_ptr<Child> tiles_, tablet_;
};

TEST_F(AppRegion, APersonPicksTheRegionAndTheTabletShowsOnlyThat) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; }, 60s)) << log();
  ASSERT_FALSE(awaitWindow("Tessaron Drennor").empty());

  const std::string region = (home_ / "region.png").string();
  startTablet(region, 40);
  const std::string dialog = awaitWindow(".* wants to connect");
  ASSERT_FALSE(dialog.empty()) << log();
  key(dialog, "Return");
  ASSERT_TRUE(tablet_->wait_line("started", 60s)) << log();

  // The default region: 1024 × 768 in the middle of the screen.
  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  std::this_thread::sleep_for(1s);
  const std::string dimmed = shoot("dimmed");
  const std::string outside = pixel(dimmed, 40, 1040), inside = pixel(dimmed, 520, 880);
  tiles_->write_line("focus");
  ASSERT_TRUE(eventually([&] { return !overlayShown(); }, 10s)) << "focusing the client takes the overlay away";
  std::this_thread::sleep_for(500ms);
  const std::string plain = shoot("plain");
  EXPECT_NE(outside, pixel(plain, 40, 1040)) << "dimmed outside the frame";
  EXPECT_EQ(inside, pixel(plain, 520, 880)) << "clear inside the frame";

  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  std::this_thread::sleep_for(500ms);
  // The top ants line of the 1024 × 768 frame at (448, 156), clear of its middle knob, then the
  // bottom-right knob.
  drag(648, 156, -300, -100);
  drag(148 + 1024, 56 + 768, -224, 0);
  const CGRect expected{{148, 424}, {800, 600}};

  tiles_->wait_line("press ", 0ms);
  const std::size_t pressesBefore = tiles_->count_lines("press 1 ", 0ms);
  clickAt(1700, 1000);
  EXPECT_TRUE(e2e::lines_reach(*tiles_, "press 1 1700,1000;", 1, 5s)) << "the click reaches the client";
  EXPECT_EQ(tiles_->count_lines("press 1 ", 0ms), pressesBefore + 1);
  // Shot while the tablet is still there: on its leaving the onboarding window changes its pane.
  std::this_thread::sleep_for(1s);
  const std::string screen = shoot("screen");
  EXPECT_EQ(selectedFrame(), frameText(expected)) << log();

  // The tablet's picture (it may come at the region's own size) and the screen, all at 1024 × 768.
  const std::string picture = (home_ / "region-1024.png").string(), crop = (home_ / "crop.png").string(),
                    whole = (home_ / "whole.png").string();
  run("convert " + region + " -resize 1024x768! " + picture);
  run("convert " + screen + " -crop 800x600+148+56 +repage -resize 1024x768! " + crop);
  run("convert " + screen + " -resize 1024x768! " + whole);
  const double againstCrop = psnr(picture, crop), againstWhole = psnr(picture, whole);
  EXPECT_GE(againstCrop, 30) << region;
  EXPECT_GE(againstCrop - againstWhole, 10) << againstWhole;
  // Kept in the test's working folder, as the run's own folder goes when it passes.
  const auto keep = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(region, "app_region_tablet.png", keep);
  std::filesystem::copy_file(screen, "app_region_screen.png", keep);
  std::printf("kept app_region_tablet.png and app_region_screen.png (PSNR %.1f dB against the region, %.1f dB against "
              "the whole screen)\n", againstCrop, againstWhole);

  // Zoom: the whole screen, then back to the same frame.
  startTablet((home_ / "zoomed.png").string(), 12);
  ASSERT_TRUE(tablet_->wait_line("started", 60s)) << log();
  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  std::this_thread::sleep_for(500ms);
  const auto [zx, zy] = zoomButton(expected);
  clickAt(zx, zy);
  const CGRect full{{0, -180}, {1920, 1440}};
  EXPECT_EQ(selectedFrame(), frameText(full)) << log();

  startTablet((home_ / "back.png").string(), 12);
  ASSERT_TRUE(tablet_->wait_line("started", 60s)) << log();
  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  std::this_thread::sleep_for(500ms);
  const auto [bx, by] = zoomButton(full);
  clickAt(bx, by);
  std::this_thread::sleep_for(1s);
  tiles_->write_line("focus");
  EXPECT_TRUE(eventually([&] { return !overlayShown(); }, 10s)) << "focusing the client takes the overlay away";
  EXPECT_EQ(selectedFrame(), frameText(expected)) << log();
}

// The region moved, the program quit and started again: the tablet's picture is that same region.
TEST_F(AppRegion, TheRegionPickedIsTheTabletsPictureAgainAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(launchWithAnApprovedTablet("before.png", 20));
  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  std::this_thread::sleep_for(500ms);
  // The top ants line of the default frame (448, 156) top-left, dragged 300 left and 100 up.
  drag(648, 156, -300, -100);
  const CGRect moved{{148, 1080 - 56 - 768}, {1024, 768}};
  EXPECT_EQ(selectedFrame(), frameText(moved)) << log();

  app_->signal(SIGTERM);
  ASSERT_EQ(app_->wait_exit(60s), 0) << log();
  launch();
  ASSERT_TRUE(eventually([&] { return e2e::occurrences(log(), "Server: server manager online") == 2; }, 60s)) << log();
  // Known now: the tablet is let in without asking.
  const std::string after = (home_ / "after.png").string();
  startTablet(after, 12);
  ASSERT_TRUE(tablet_->wait_line("started", 60s)) << log();
  // The client focused, so the frame (its ants move) is off the screen the tablet sees at the end.
  std::this_thread::sleep_for(2s);
  tiles_->write_line("focus");
  EXPECT_TRUE(eventually([&] { return !overlayShown(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  const std::string screen = shoot("screen-after");
  EXPECT_EQ(selectedFrame(), frameText(moved)) << log();
  EXPECT_NE(log().find("prefSelection: "), std::string::npos) << log();
  const std::string picture = (home_ / "after-1024.png").string(), crop = (home_ / "crop-after.png").string(),
                    centred = (home_ / "centred.png").string();
  run("convert " + after + " -resize 1024x768! " + picture);
  run("convert " + screen + " -crop 1024x768+148+56 +repage " + crop);
  // Where a region not restored would be: the default, in the middle of the screen.
  run("convert " + screen + " -crop 1024x768+448+156 +repage " + centred);
  const double againstMoved = psnr(picture, crop), againstCentred = psnr(picture, centred);
  EXPECT_GE(againstMoved, 30) << after;
  EXPECT_GE(againstMoved - againstCentred, 10) << againstCentred;
  std::printf("after the restart: PSNR %.1f dB against the moved region, %.1f dB against the default one\n",
              againstMoved, againstCentred);
}

// The tablet's own mouse (its records posted through this process's XTest poster) pressing and
// dragging the frame's knobs and ants leaves the region as it was; a person's drag of the same
// knob (xdotool) resizes it.
TEST_F(AppRegion, TheTabletsMouseOnTheKnobsLeavesTheRegionAndAPersonsDragMovesIt) {
  // The region as stored before (approving the tablet on the way).
  ASSERT_NO_FATAL_FAILURE(launchWithAnApprovedTablet("before-mouse.png", 4));
  const std::string before = selectedFrame();

  // The default region 1024 × 768 at (448, 156) top-left: its top-left corner is the normalised
  // (−1, 1), its right edge's middle (1, 0), its top ants line (0, 1).
  e2e::Child mouse(TABLET_SIM_PATH,
                   {"run", "--browse", "--mouse-drag", "-1,1:-0.8,0.8", "--mouse-drag", "1,0:0.8,0", "--mouse-drag",
                    "0,1:0.2,0.8"},
                   tabletEnvironment("tablet-region"), (home_ / "mouse.log").string());
  ASSERT_TRUE(mouse.wait_line("input acknowledged", 60s)) << log();
  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  EXPECT_EQ(mouse.wait_exit(90s), 0) << read_text((home_ / "mouse.log").string()) << log();
  EXPECT_EQ(mouse.count_lines("mouse drag: ", 0ms), 3u);
  startTablet((home_ / "after-mouse.png").string(), 4);
  ASSERT_TRUE(tablet_->wait_line("started", 60s)) << log();
  EXPECT_EQ(selectedFrame(), before) << "the tablet's own clicks moved the region\n" << log();
  const CGRect unchanged{{448, 1080 - 156 - 768}, {1024, 768}};

  // A person drags the top-left knob 100 right (and the height follows, 4 : 3).
  startTablet((home_ / "after-person.png").string(), 15);
  ASSERT_TRUE(tablet_->wait_line("started", 60s)) << log();
  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  std::this_thread::sleep_for(500ms);
  drag(448, 156, 100, 0);
  const std::string frame = selectedFrame();
  EXPECT_NE(frame, frameText(unchanged)) << log();
  EXPECT_EQ(frame, frameText({{548, 1080 - 156 - 768}, {924, 693}})) << log();
}

}  // namespace

// A desk of two displays of different heights on the test services' dummy-driver Xorg: the main
// 1920 × 1080 output with a 1280 × 1440 one right of it (the screen grown to 3200 × 1440), so the
// second reaches 360 px lower than the main one. The region's toolbar on the main display takes
// the zoom button's click, and clicks below the toolbar (100 px, and the 360 px of the heights'
// difference) go through to the client underneath; the pointer reaches the taller display's lower part.
class AppRegionOnADesk : public AppRegion {
 protected:
  static constexpr const char* kTallMode = "desk-1280x1440";

  void SetUp() override {
    const char* xorg = std::getenv("SORVIK_TEST_XORG_DISPLAY");
    if (xorg == nullptr || *xorg == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
    setUpWith({"xdotool", "xwd", "convert", "compare", "openbox", "xcompmgr", "xrandr", "Xvfb"}, "64x64x24");
    if (IsSkipped()) return;
    display_ = xorg;
    // The dummy driver connects a second output once a mode is set on it.
    x(std::string("xrandr --newmode ") + kTallMode + " 156.75 1280 1376 1512 1744 1440 1443 1453 1500 -hsync +vsync");
    x(std::string("xrandr --addmode DUMMY1 ") + kTallMode);
    x(std::string("xrandr --fb 3200x1440 --output DUMMY0 --primary --mode 1920x1080 --pos 0x0") +
      " --output DUMMY1 --mode " + kTallMode + " --pos 1920x0");
    arranged_ = true;
    const std::string monitors = x("xrandr --listmonitors");
    ASSERT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
    ASSERT_NE(monitors.find("1280/"), std::string::npos) << monitors;
    ASSERT_NE(monitors.find("x1440/"), std::string::npos) << monitors;
    startClients();
  }
  void TearDown() override {
    tablet_.reset();
    tiles_.reset();
    app_.reset();
    if (arranged_) {
      // The shared server as the other tests expect it: one 1920 × 1080 output.
      x("xrandr --output DUMMY1 --off --fb 1920x1080");
      x(std::string("xrandr --delmode DUMMY1 ") + kTallMode);
      x(std::string("xrandr --rmmode ") + kTallMode);
    }
    AppRegion::TearDown();
  }

  bool arranged_ = false;
};

TEST_F(AppRegionOnADesk, TheToolbarTakesItsButtonsClickAndTheBandBelowLetsClicksThrough) {
  ASSERT_NO_FATAL_FAILURE(launchWithAnApprovedTablet("desk.png", 30));
  tiles_->wait_line("press ", 0ms);
  // The application's own windows, in the middle of the main display, onto the taller one: the
  // program underneath the region is then the client.
  for (const auto& [name, where] :
       {std::pair{"Tessaron Drennor", " 2100 1100"}, {"Tessaron Drennor Onboarding", " 2300 200"}}) {
    const std::string id = window(name);
    if (!id.empty()) x("timeout 10 xdotool windowmove --sync " + id + where);
  }

  // XTest motion reaches the taller display below the main one's bottom, and a click there the client.
  clickAt(2500, 1300);
  EXPECT_EQ(x("xdotool getmouselocation --shell | head -2 | tr '\\n' ' '"), "X=2500 Y=1300 ");
  EXPECT_TRUE(e2e::lines_reach(*tiles_, "press 1 2500,1300;", 1, 5s))
      << "the client takes clicks on the taller display";
  // The program's display list and pointer see that desk: two displays, the pointer below the
  // main one's bottom (bottom-left, about the main display's height).
  namespace cg = platform::coregraphics;
  const auto list = std::make_shared<cg::XrandrDisplayList>(display_);
  const auto screens = list->screens();
  ASSERT_EQ(screens.size(), 2u);
  ASSERT_TRUE(screens[1].id);
  EXPECT_EQ(list->bounds(*screens[1].id), (cg::Rect{1920, 0, 1280, 1440}));
  const auto at = cg::x11_pointer(display_, list)->mouse_location();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 2500);
  EXPECT_EQ(at->y, 1080 - 1300);

  ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
  std::this_thread::sleep_for(500ms);
  // The default region, 1024 × 768 in the middle of the main display (bottom-left frame).
  const CGRect region{{448, 156}, {1024, 768}};
  using namespace app::screen_manager_ui;
  const CGRect bounds{{0, 0}, {kWidth, kHeight}};
  const auto layout = QXLayoutToolbar(bounds, region, QXToolbarPositionFor(bounds, region));
  const int barLeft = static_cast<int>(layout.bar.origin.x + layout.host.origin.x);
  const int barBottom = static_cast<int>(kHeight - layout.bar.origin.y);
  for (const int below : {100, 360}) {
    const int px = barLeft + 60, py = barBottom + below;
    const std::string press = "press 1 " + std::to_string(px) + "," + std::to_string(py) + ";";
    clickAt(px, py);
    EXPECT_TRUE(e2e::lines_reach(*tiles_, press, 1, 5s))
        << "a click " << below << " px below the toolbar (" << px << "," << py << ") reaches the client; shot "
        << shoot("below-" + std::to_string(below));
    // The client, focused by the click, takes the overlay away: the application is brought back.
    ASSERT_TRUE(activateUntilTheOverlayShows()) << log();
    std::this_thread::sleep_for(500ms);
  }

  const auto [zx, zy] = zoomButton(region);
  const std::size_t pressesBefore = tiles_->count_lines("press 1 ", 0ms);
  clickAt(zx, zy);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tiles_->count_lines("press 1 ", 0ms), pressesBefore) << "the toolbar's click went through to the client";
  const CGRect full{{0, -180}, {1920, 1440}};
  EXPECT_EQ(selectedFrame(), frameText(full)) << "the zoom button took the click\n" << log();
}
