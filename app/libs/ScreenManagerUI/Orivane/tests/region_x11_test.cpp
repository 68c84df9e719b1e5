// The region's windows on a real X server: a private Xvfb with openbox and xcompmgr, started here
// and stopped by process id. A person's click (xdotool) passes through the ignoring overlay and is
// taken once it stops ignoring; a screenshot of the root window shows the mask, knobs, ants and
// toolbar over a test pattern, the placeholder's grey, and a level-36 window above both.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_input_sources.h"
#include "app/libs/ScreenManagerUI/Placeholder/qx_orivane_placeholder.h"
#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/dispatch/manual_main_queue.h"
#include "tests/support/window_manager.h"

namespace app::screen_manager_ui {
namespace {

// How long a window may take to be mapped and exposed under the window manager: on a loaded
// machine (a whole test run beside it) Qt's 5 s default has run out.
constexpr int kExposed = 30000;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// A program started for the tests and stopped by its process id.
class Spawned {
 public:
  explicit Spawned(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Two halves: white on the left, pure blue on the right.
class TestPattern final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width() / 2, height()), Qt::white);
    painter.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), QColor(0, 0, 255));
  }
};

class Solid final : public QWidget {
 public:
  explicit Solid(QColor colour) : colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

 private:
  QColor colour_;
};

class PressRecorder final : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class CountingWindowDelegate final : public QXOrivaneWindowDelegate {
 public:
  void orivaneWindowMouseDown(QXOrivaneWindow&, CGPoint) override { ++downs; }
  void orivaneWindowMouseDragged(QXOrivaneWindow&, CGPoint) override {}
  void orivaneWindowMouseUp(QXOrivaneWindow&, CGPoint) override {}
  int downs = 0;
};

// The mouse releases the application delivered, to any widget.
class DeliveredReleases final : public QObject {
 public:
  DeliveredReleases() { QCoreApplication::instance()->installEventFilter(this); }
  ~DeliveredReleases() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) ++count;
    return false;
  }
  int count = 0;
};

class RegionX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Statics made before any X client of the program, so that they go after every client's
    // connection is closed at exit (Xlib ends the process when its server goes first).
    static platform::coregraphics::PrivateXvfb xvfb("1280x800x24");
    if (xvfb.name().empty()) return;
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    static const std::vector<std::string> openboxCommand = test_support::openboxCommand();
    static Spawned openbox([] {
      std::vector<const char*> argv;
      for (const auto& argument : openboxCommand) argv.push_back(argument.c_str());
      return argv;
    }());
    static Spawned compositor({"xcompmgr"});
    if (!test_support::waitForWindowManager()) return;
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "ScreenManagerUI_x11_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
    platform::dispatch::install_main_queue(queue_);
  }
  static void TearDownTestSuite() {
    platform::dispatch::install_main_queue(nullptr);
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "no private X server with a window manager";
  }

  static void xdotoolClick(QPoint global) {
    const std::string command = fmt::format("xdotool mousemove {} {} click 1", global.x(), global.y());
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // The root window as the compositor shows it.
  static QImage screenshot() {
    const std::string path = fmt::format("/tmp/region_x11_{}.png", getpid());
    if (std::system(fmt::format("import -window root {}", path).c_str()) != 0) return {};
    QImage image(QString::fromStdString(path));
    unlink(path.c_str());
    return image.convertToFormat(QImage::Format_RGB32);
  }

  static bool near(QRgb pixel, int r, int g, int b, int tolerance = 4) {
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
  }

  static std::string text(QRgb pixel) { return fmt::format("({}, {}, {})", qRed(pixel), qGreen(pixel), qBlue(pixel)); }

  // Screenshots until `check` holds, for the compositor's paint.
  template <typename Check>
  static QImage settle(Check check) {
    QImage image;
    for (int i = 0; i < 40; ++i) {
      QTest::qWait(100);
      image = screenshot();
      if (!image.isNull() && check(image)) break;
    }
    return image;
  }

  static inline QApplication* app_ = nullptr;
  static inline std::shared_ptr<platform::dispatch::ManualMainQueue> queue_;
};

TEST_F(RegionX11Test, AClickPassesThroughTheIgnoringOverlayAndIsTakenOnceItStops) {
  PressRecorder beneath;
  beneath.setGeometry(100, 100, 300, 200);
  beneath.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath, kExposed));

  QXOrivaneController controller;
  CountingWindowDelegate overlay;
  controller.setScreen(platform::coregraphics::NSMainScreen());
  controller.setSelectionFrame({{600, 200}, {400, 300}});
  controller.showWindow();
  controller.orivaneWindow()->setEventDelegate(&overlay);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window(), kExposed));
  ASSERT_EQ(controller.window()->geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));

  // The window manager copies the input shape onto its frame when it gets to it: clicks are
  // repeated until one lands, and none may ever reach the wrong window.
  // Where the window manager put the window; the overlay's mask lies over it.
  const QPoint target = beneath.mapToGlobal(QPoint(150, 100));
  ASSERT_LT(target.x(), 600);
  const auto clickUntil = [&](QPoint point, const std::function<bool()>& landed) {
    for (int attempt = 0; attempt < 10 && !landed(); ++attempt) {
      xdotoolClick(point);
      if (QTest::qWaitFor(landed, 500)) break;
    }
    return landed();
  };
  EXPECT_TRUE(clickUntil(target, [&] { return beneath.presses > 0; }));
  EXPECT_EQ(overlay.downs, 0);

  controller.orivaneWindow()->setIgnoresMouseEvents(false);
  const int beneathBefore = beneath.presses;
  EXPECT_TRUE(clickUntil(target + QPoint(5, 0), [&] { return overlay.downs > 0; }));
  EXPECT_EQ(beneath.presses, beneathBefore);
  controller.close();
}

TEST_F(RegionX11Test, TheFrameOverATestPatternShowsMaskKnobsAntsAndToolbar) {
  TestPattern pattern;
  pattern.setGeometry(0, 0, kScreenWidth, kScreenHeight);
  pattern.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern, kExposed));

  QXOrivaneController controller;
  controller.setScreen(platform::coregraphics::NSMainScreen());
  // Bottom-left (300, 200, 600, 400): top-left rows 200 ... 599, columns 300 ... 899.
  const CGRect region{{300, 200}, {600, 400}};
  controller.setSelectionFrame(region);
  controller.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window(), kExposed));

  const QPoint maskOnWhite(100, 700);
  const QPoint maskOnBlue(1200, 700);
  const QImage shot = settle([&](const QImage& image) { return near(image.pixel(maskOnWhite), 114, 112, 111); });
  ASSERT_FALSE(shot.isNull());
  // 0x353331 at 0.7 over white and over blue; inside the region the pattern shows as it is.
  EXPECT_TRUE(near(shot.pixel(maskOnWhite), 114, 112, 111)) << text(shot.pixel(maskOnWhite));
  EXPECT_TRUE(near(shot.pixel(maskOnBlue), 37, 36, 111)) << text(shot.pixel(maskOnBlue));
  EXPECT_TRUE(near(shot.pixel(400, 400), 255, 255, 255)) << text(shot.pixel(400, 400));
  EXPECT_TRUE(near(shot.pixel(800, 400), 0, 0, 255)) << text(shot.pixel(800, 400));

  // Knobs: a white centre with a black border, at the corners.
  for (const auto knob : {QXSelectionKnob::TopLeft, QXSelectionKnob::BottomRight, QXSelectionKnob::Right}) {
    const CGRect frame = QXKnobFrame(knob, region);
    const QPoint origin(int(frame.origin.x), kScreenHeight - int(frame.origin.y) - 24);
    EXPECT_TRUE(near(shot.pixel(origin + QPoint(12, 12)), 255, 255, 255)) << int(knob);
    EXPECT_TRUE(near(shot.pixel(origin + QPoint(7, 12)), 0, 0, 0)) << int(knob);
  }

  // The ants: the row just above the region's top edge is all black and white dashes.
  const int antsRow = kScreenHeight - int(region.origin.y + region.size.height) - 1;
  int black = 0;
  int white = 0;
  for (int x = 340; x < 560; ++x) {
    const QRgb pixel = shot.pixel(x, antsRow);
    black += near(pixel, 0, 0, 0);
    white += near(pixel, 255, 255, 255);
  }
  EXPECT_EQ(black + white, 220);
  EXPECT_GT(black, 60);
  EXPECT_GT(white, 60);

  // The toolbar above the region (room 200 >= 52), its white host centred on the region.
  const auto bar = QXLayoutToolbar({{0, 0}, {kScreenWidth, kScreenHeight}}, region, QXToolbarPosition::Above);
  const QPoint hostTopLeft(int(bar.bar.origin.x + 12), kScreenHeight - int(bar.bar.origin.y + bar.bar.size.height) + 12);
  const QRgb host = shot.pixel(hostTopLeft + QPoint(64, 3));
  EXPECT_GE(qRed(host), 232) << text(host);
  EXPECT_GE(qBlue(host), 232) << text(host);
  // Above the bar the mask again.
  EXPECT_TRUE(near(shot.pixel(hostTopLeft + QPoint(64, -20)), 114, 112, 111));
  controller.close();
}

TEST_F(RegionX11Test, APlaceholderOverWhiteAndALevel36WindowAboveBoth) {
  Solid white(Qt::white);
  white.setGeometry(0, 0, kScreenWidth, kScreenHeight);
  white.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&white, kExposed));

  Solid alert(QColor(0, 255, 0));
  QXPrepareRegionTopLevel(alert, false);
  QXSetWindowLevel(alert, platform::windowing::kAboveRegionWindowLevel);
  alert.setGeometry(50, 50, 120, 80);
  alert.show();
  QXApplyStickyAbove(alert);
  QXOrderFront(alert);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert, kExposed));

  QXOrivanePlaceholder placeholder(platform::coregraphics::NSMainScreen());
  placeholder.showWindow();
  QXOrivaneController controller;
  controller.setScreen(platform::coregraphics::NSMainScreen());
  controller.setSelectionFrame({{700, 100}, {400, 300}});
  controller.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(placeholder.window(), kExposed));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window(), kExposed));

  // The placeholder's grey over white, seen through the overlay's region.
  const QPoint greyPoint(800, 600);
  const QImage shot = settle([&](const QImage& image) { return near(image.pixel(greyPoint), 114, 112, 111); });
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(near(shot.pixel(greyPoint), 114, 112, 111)) << text(shot.pixel(greyPoint));
  EXPECT_TRUE(near(shot.pixel(100, 90), 0, 255, 0)) << text(shot.pixel(100, 90));

  // The windows of level 26 raised again do not cover it.
  QXOrderFront(*placeholder.window());
  QXOrderFront(*controller.window());
  const QImage again = settle([&](const QImage& image) { return near(image.pixel(100, 90), 0, 255, 0); });
  EXPECT_TRUE(near(again.pixel(100, 90), 0, 255, 0)) << text(again.pixel(100, 90));
  // The window manager keeps the overlay on every desktop (openbox says so by the desktop number,
  // not by a sticky state) and above.
  const std::string state = fmt::format(
      "xprop -id {} _NET_WM_STATE _NET_WM_DESKTOP | tr '\\n' ' ' | grep -q '_NET_WM_STATE_ABOVE.*= 4294967295'",
      controller.window()->winId());
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::system(state.c_str()) == 0; }, 5000));
  controller.close();
  placeholder.close();
}

// A shown overlay on the whole screen that takes clicks, with the region (300, 200, 400, 300), and
// this process's own XTest poster, the one the renderer posts the tablet's mouse through.
class SelectionViewTest : public RegionX11Test {
 protected:
  static constexpr CGRect kRegion{{300, 200}, {400, 300}};

  void SetUp() override {
    RegionX11Test::SetUp();
    if (IsSkipped()) return;
    auto poster = platform::coregraphics::xtest_event_poster();
    ASSERT_TRUE(poster) << poster.error().message;
    poster_ = std::move(*poster);
    controller_.setScreen(platform::coregraphics::NSMainScreen());
    controller_.setSelectionFrame(kRegion);
    controller_.showWindow();
    controller_.orivaneWindow()->setIgnoresMouseEvents(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_.window(), kExposed));
  }
  void TearDown() override { controller_.close(); }

  QPoint knobCentre(QXSelectionKnob knob) const {
    const CGRect frame = QXKnobFrame(knob, controller_.selectionFrame());
    return {int(frame.origin.x) + 12, kScreenHeight - int(frame.origin.y) - 12};
  }
  void post(platform::coregraphics::MouseEventKind kind, QPoint at) {
    ASSERT_TRUE(poster_->post(platform::coregraphics::PostedMouse{kind, 0, double(at.x()), double(at.y())}));
  }
  // Our own press, drag and release, given time to be delivered.
  void postDrag(QPoint from, QPoint to) {
    using platform::coregraphics::MouseEventKind;
    const int before = releases_.count;
    post(MouseEventKind::LeftMouseDown, from);
    post(MouseEventKind::LeftMouseDragged, (from + to) / 2);
    post(MouseEventKind::LeftMouseDragged, to);
    post(MouseEventKind::LeftMouseUp, to);
    ASSERT_TRUE(QTest::qWaitFor([&] { return releases_.count > before; }, 5000));
    QTest::qWait(100);
  }
  static void xdotoolDrag(QPoint from, QPoint to) {
    const std::string command = fmt::format("xdotool mousemove {} {} mousedown 1 mousemove {} {} mousemove {} {} mouseup 1",
                                            from.x(), from.y(), (from.x() + to.x()) / 2, (from.y() + to.y()) / 2,
                                            to.x(), to.y());
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  QXOrivaneController controller_;
  std::unique_ptr<platform::coregraphics::EventPoster> poster_;
  DeliveredReleases releases_;
};

TEST_F(SelectionViewTest, KnobDragsResizeAndIgnoreOurOwnPostedClicks) {
  // A person's drag of the top-left knob 30 left and 30 up; repeated while the window manager has
  // not yet taken the overlay's input shape.
  for (int attempt = 0; attempt < 10 && controller_.selectionFrame() == kRegion; ++attempt) {
    const QPoint knob = knobCentre(QXSelectionKnob::TopLeft);
    xdotoolDrag(knob, knob + QPoint(-30, -30));
    (void)QTest::qWaitFor([&] { return controller_.selectionFrame() != kRegion; }, 1000);
  }
  const CGRect dragged = controller_.selectionFrame();
  ASSERT_NE(dragged, kRegion);
  // The bottom-right corner stays; the width grew by 30 and the height followed it (4 : 3).
  EXPECT_EQ(dragged.origin.x + dragged.size.width, kRegion.origin.x + kRegion.size.width);
  EXPECT_EQ(dragged.origin.y, kRegion.origin.y);
  EXPECT_EQ(dragged.size.width, 430);
  EXPECT_EQ(dragged.size.height, std::ceil(430 * 768.0 / 1024));

  // The same drag posted by this process, as the tablet's mouse is: the knob is not grabbed.
  const QPoint knob = knobCentre(QXSelectionKnob::TopLeft);
  postDrag(knob, knob + QPoint(-40, -40));
  EXPECT_EQ(controller_.selectionFrame(), dragged);
  const QPoint right = knobCentre(QXSelectionKnob::Right);
  postDrag(right, right + QPoint(50, 0));
  EXPECT_EQ(controller_.selectionFrame(), dragged);
}

TEST_F(SelectionViewTest, TheWindowDropsPostedEventsAndStartsIgnoringThePointer) {
  // Made ignoring: a new overlay lets the pointer through until the screen manager says otherwise.
  QXOrivaneWindow fresh(QRect(0, 0, 200, 100));
  EXPECT_TRUE(fresh.ignoresMouseEvents());
  EXPECT_EQ(QXWindowLevel(*controller_.window()), platform::windowing::kRegionWindowLevel);

  // The ants line above the region's top edge moves the region; the mask outside it is the window.
  CountingWindowDelegate overlay;
  controller_.orivaneWindow()->setEventDelegate(&overlay);
  const QPoint mask(100, 100);
  for (int attempt = 0; attempt < 10 && overlay.downs == 0; ++attempt) {
    xdotoolClick(mask + QPoint(attempt, 0));
    (void)QTest::qWaitFor([&] { return overlay.downs > 0; }, 500);
  }
  ASSERT_GT(overlay.downs, 0);
  const int downs = overlay.downs;
  postDrag(mask + QPoint(40, 40), mask + QPoint(80, 60));
  EXPECT_EQ(overlay.downs, downs);
  // And a person's click after ours is taken again.
  xdotoolClick(mask + QPoint(60, 20));
  EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.downs > downs; }, 2000));
  controller_.orivaneWindow()->setEventDelegate(controller_.selectionView());
}

}  // namespace
}  // namespace app::screen_manager_ui
