// The first panes tried as a new user would meet them: each in its 920 × 550 window on a private
// Xvfb with openbox, screenshots taken from the X server (kept in the build folder), real clicks
// through xdotool where the click is the point, and the walkthrough movie on the real player.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_accessibility_permissions_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_discovery_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/DrennorWelcome/tr_welcome_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/ScreenPermissions/qx_screen_permissions_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "child_process.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/permissions/recording_permissions.h"
#include "platform/systemconfiguration/recording_wifi_reachability.h"
#include "tests/support/window_manager.h"

namespace app::server_boarding::tessaron_panes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr QXBoardingEdition kDrawing{false, true, false};

// Returns what the command wrote to standard output. The exit status is dropped, and a pipe that
// cannot be opened gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Red must lead green by more than 60 and blue by more than 40: (200, 100, 100) passes, while any
// grey or white fails because its channels are equal.
bool isRed(const QColor& c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 40; }

class FirstPanesX11 : public testing::PanesTest {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    // The shell prints one line for each tool it finds, so the count is 4 only when all four are
    // installed; otherwise the test is skipped.
    if (run("for t in xdotool import openbox ffmpeg; do command -v $t; done | wc -l").find('4') == std::string::npos) {
      GTEST_SKIP() << "needs xdotool, ImageMagick, openbox and ffmpeg";
    }
    display = qgetenv("DISPLAY").toStdString();
    auto command = test_support::openboxCommand();
    // The program path is given on its own, so the first word of the command is left out of the
    // arguments.
    windowManager = std::make_unique<e2e::Child>("/usr/bin/openbox", std::vector<std::string>(command.begin() + 1, command.end()),
                                                 std::vector<std::string>{});
    // Windows shown before the manager runs would not be managed, so the fixture waits for it
    // here.
    ASSERT_TRUE(test_support::waitForWindowManager());
    pump(500ms);
    folder = fs::path(SCREENSHOT_DIR);
    fs::create_directories(folder);
  }
  // Runs after a skipped SetUp too, when no window manager was started; hence the null test. The
  // window goes first, while the manager and the base fixture are still there.
  void TearDown() override {
    window.reset();
    if (windowManager) windowManager->signal(SIGTERM);
    windowManager.reset();
    PanesTest::TearDown();
  }


  // The pane's view in a window of its expected size, with the close button the window closes by.
  void show(QXBoardingViewController& pane, const char* title) {
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QString::fromLatin1(title));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane.view());
    // Stays hidden and outside the layout, but a click made in code still works on a hidden
    // button, so a pane can close this window through it.
    auto* close = new QPushButton(window.get());
    close->hide();
    QObject::connect(close, &QPushButton::clicked, window.get(), &QWidget::close);
    pane.setCloseButton(close);
    window->setFixedSize(920, 550);
    window->move(40, 40);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pump(300ms);
  }

  // Takes the whole root window, so screen coordinates index the image directly. A file that
  // cannot be read gives a null image, which a test must rule out before it reads pixels.
  QImage screenshot(const std::string& name) {
    const fs::path shot = folder / (name + ".png");
    run("import -window root " + shot.string());
    return QImage(QString::fromStdString(shot.string()));
  }

  // Turns a point inside a widget into the matching pixel of a root window screenshot.
  QPoint onScreen(const QWidget* widget, QPoint local) const { return widget->mapToGlobal(local); }

  std::string display;
  std::unique_ptr<e2e::Child> windowManager;
  std::unique_ptr<QWidget> window;
  fs::path folder;
};

// Input posting works on this display but the pen device path does not exist, so the pane must
// report success and still show the pressure field with its rules file.
TEST_F(FirstPanesX11, ThePostingPaneShowsThePressureFix) {
  ScopedBoardingEdition edition(kDrawing);
  QXAccessibilityEnvironment env;
  env.permissions.panes = paneEnvironment();
  env.permissions.permissions = platform::permissions::x11_permissions(display, "/nonexistent/uinput");
  // No player is needed here; a factory returning null leaves the movie out of this test.
  env.makePlayer = [](const fs::path&, QWidget*) { return nullptr; };
  auto pane = std::make_shared<QXAccessibilityPermissionsViewController>(env);
  ASSERT_TRUE(pane->shouldShow()) << "XTest is there, the pen device is not";
  show(*pane, "posting");
  EXPECT_TRUE(pane->succeeded());
  EXPECT_TRUE(pane->pressureField()->isVisible());
  EXPECT_NE(pane->pressureField()->stringValue().toStdString().find("70-tessaron-uinput.rules"), std::string::npos);
  const QImage image = screenshot("posting-pressure-fix");
  ASSERT_FALSE(image.isNull());
  const QPoint tick = onScreen(pane->successImage(), pane->successImage()->rect().center());
  const QColor c = image.pixelColor(tick);
  // Judged on the picture's centre pixel: green must exceed red by more than 40, which a white or
  // grey background cannot do.
  EXPECT_GT(c.green(), c.red() + 40) << "the success picture is on screen";
}

TEST_F(FirstPanesX11, TheCapturePaneShowsWithoutMitShm) {
  // A second X server started without the extension. Only the permission check asks it; the pane
  // itself is shown on the fixture's display.
  platform::coregraphics::PrivateXvfb plain("800x600x24", {"-extension", "MIT-SHM"});
  ASSERT_FALSE(plain.name().empty());
  QXPermissionsEnvironment env;
  env.panes = paneEnvironment();
  env.permissions = platform::permissions::x11_permissions(plain.name());
  auto pane = std::make_shared<QXScreenPermissionsViewController>(env);
  EXPECT_TRUE(pane->shouldShow()) << "no MIT-SHM on " << plain.name();
  // The counter-check: the same pane asked about the fixture's own display must not want to show,
  // so the result above comes from the absent extension.
  EXPECT_FALSE(QXScreenPermissionsViewController(QXPermissionsEnvironment{
                   paneEnvironment(), platform::permissions::x11_permissions(display)})
                   .shouldShow())
      << "this display captures";
  show(*pane, "capture");
  pane->enableClicked();
  // Time for the directions to appear before the screenshot is taken.
  pump(700ms);
  EXPECT_TRUE(pane->directionsContainer()->isVisible());
  const QImage image = screenshot("capture-directions");
  ASSERT_FALSE(image.isNull());
  // A point 4 pixels inside the box's left edge. The colour is compared exactly, so a
  // half-finished fade or anything drawn over the box fails the test.
  const QColor box = image.pixelColor(onScreen(pane->privacyBoxView(), QPoint(4, 300)));
  EXPECT_EQ(box.name().toStdString(), "#d4e2e0") << "the privacy box over the hero";
}

TEST_F(FirstPanesX11, TheRingAtStepFifty) {
  ScopedBoardingEdition edition(kDrawing);
  auto pane = std::make_shared<QXDiscoveryViewController>(studioDiscoveryEnvironment());
  show(*pane, "discovery");
  QXRadioSignalView* ring = pane->radioSignalView();
  // Restarted so that the 2000 ms below are counted from here, not from the time spent in show.
  ring->stopAnimation();
  ring->startAnimation();
  // The queue's clock is moved by hand, so the step does not depend on the machine's speed: 50
  // steps in 2000 ms is 40 ms a step.
  queue->advance(2000ms);
  ASSERT_EQ(ring->animationStep(), 50);
  const QRectF square = ring->ringRect();
  const QPoint centre = onScreen(ring, square.center().toPoint());
  // A loaded machine may show the frame a little later; the ring stays at step 50 meanwhile.
  QImage image;
  // At most ten tries with a 200 ms wait in each, about 2 s plus the screenshots. The loop ends at
  // the first red pixel, and the checks after it judge the last image taken.
  for (int attempt = 0; attempt < 10; ++attempt) {
    ring->repaint();
    QTest::qWait(200);
    image = screenshot("discovery-ring-step-50");
    if (!image.isNull() && isRed(image.pixelColor(centre + QPoint(31, 0)))) break;
  }
  ASSERT_FALSE(image.isNull());
  // Probes 31 pixels to the right and 31 above the centre must be red and one 45 to the right must
  // not, which bounds the ring's reach at this step.
  EXPECT_TRUE(isRed(image.pixelColor(centre + QPoint(31, 0)))) << image.pixelColor(centre + QPoint(31, 0)).name().toStdString();
  EXPECT_TRUE(isRed(image.pixelColor(centre - QPoint(0, 31))));
  EXPECT_FALSE(isRed(image.pixelColor(centre + QPoint(45, 0)))) << "nothing 45 points out";
  pane->shutdown();
}

TEST_F(FirstPanesX11, AWelcomeButtonLaunchesItsProgramOnceAndTheWindowCloses) {
  const fs::path data = folder / "data";
  const fs::path marker = folder / "krita-started";
  // A marker left by an earlier run would count as a launch.
  fs::remove(marker);
  fs::create_directories(data / "applications");
  // The entry appends a line at each start, so a second launch would leave two lines and not
  // overwrite the first.
  std::ofstream(data / "applications" / "org.kde.krita.desktop")
      << "[Desktop Entry]\nType=Application\nName=Krita (test)\nExec=sh -c 'echo started >> " << marker.string()
      << "'\n";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  QXWelcomeEnvironment env;
  env.panes = paneEnvironment();
  auto pane = std::make_shared<TRWelcomeViewController>(env);
  show(*pane, "welcome");
  QAbstractButton* krita = pane->appButton(0);
  // xdotool works in root window coordinates, so the button's centre is mapped to the screen
  // first.
  const QPoint at = onScreen(krita, krita->rect().center());
  screenshot("welcome");
  run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
  // Waits up to about 10 s, since the click arrives through the X server and is handled only while
  // events are pumped.
  for (int i = 0; i < 100 && window->isVisible(); ++i) pump(100ms);
  EXPECT_FALSE(window->isVisible()) << "closed through its close button";
  std::string lines;
  // The launched program writes in its own time, so the marker is polled for up to 10 s more.
  for (int i = 0; i < 100 && lines.empty(); ++i) {
    std::ifstream file(marker);
    // With a null character as delimiter getline reads the whole file, newlines included.
    std::getline(file, lines, '\0');
    if (lines.empty()) std::this_thread::sleep_for(100ms);
  }
  // Gives a second launch time to write its line before the file is read again.
  pump(500ms);
  std::ifstream again(marker);
  std::getline(again, lines, '\0');
  EXPECT_EQ(lines, "started\n") << "launched once";
}

// The edition's movie as the program finds it, on the real player: the movie area shows moving
// pictures, the highlight leaves step 1 for step 2 as playback enters "#unlock", and the movie
// starts again from zero at its end.
TEST_F(FirstPanesX11, TheRealPlayerMovesTheHighlightAndLoops) {
  ScopedBoardingEdition edition(kDrawing);
  auto permissions = std::make_shared<platform::permissions::RecordingPermissions>();
  // Input posting is reported as denied, so the pane has a permission to walk the user through.
  permissions->set(platform::permissions::RecordingPermissions::Kind::InputPosting, false);
  QXAccessibilityEnvironment env;
  env.permissions.panes = paneEnvironment();
  env.permissions.permissions = permissions;
  auto pane = std::make_shared<QXAccessibilityPermissionsViewController>(env);
  show(*pane, "walkthrough");
  ASSERT_NE(pane->player(), nullptr) << "the movie was not found or Qt Multimedia has no backend here";
  // Chapters arrive while events are pumped; the wait is at most 100 × 50 ms, or 5 s.
  for (int i = 0; i < 100 && !pane->chaptersLoaded(); ++i) pump(50ms);
  ASSERT_EQ(pane->movieChapters().size(), 3u);
  const double unlockStart = pane->movieChapters()[1].start;
  ASSERT_EQ(pane->movieChapters()[1].title, "#unlock");
  pane->enableClicked();
  // Names the step whose target frame equals the highlight's geometry exactly. While the highlight
  // is moving between two frames no tag fits and the result is empty.
  const auto stepNow = [&]() -> std::string {
    for (const char* tag : {"#open", "#unlock", "#allow"}) {
      if (pane->highlightView() && pane->highlightView()->geometry() == pane->highlightFrameForChapterTag(tag)) return tag;
    }
    return "";
  };
  // Waits on the player's clock, at most `limit` of real time; false when it never got there.
  const auto pumpUntilMovieTime = [&](double time, std::chrono::seconds limit = 20s) {
    // The limit runs on the steady clock, so a stalled player ends the wait with false and does
    // not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pane->player()->currentTime() < time) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(20ms);
    }
    return true;
  };
  QWidget* area = pane->movieView();
  // Grabs the area from the screen rather than from the widget, so the comparison sees what is
  // really displayed there.
  const auto grabArea = [&] {
    const QPoint origin = area->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), area->width(), area->height()).toImage();
  };
  ASSERT_TRUE(pumpUntilMovieTime(0.5)) << "the movie does not play";
  const double firstAt = pane->player()->currentTime();
  const QImage first = grabArea();
  EXPECT_EQ(stepNow(), "#open");
  // Measured from the first grab's own time, so the two pictures lie at least 2 s of movie apart
  // even if the first wait overshot.
  ASSERT_TRUE(pumpUntilMovieTime(firstAt + 2.0));
  const QImage second = grabArea();
  ASSERT_EQ(first.size(), second.size());
  // Counts the pixels that differ between the grabs and the nearly white ones, with grey above
  // 250, in the second.
  int changed = 0, white = 0;
  for (int y = 0; y < first.height(); ++y) {
    for (int x = 0; x < first.width(); ++x) {
      changed += first.pixel(x, y) != second.pixel(x, y) ? 1 : 0;
      white += qGray(second.pixel(x, y)) > 250 ? 1 : 0;
    }
  }
  const int pixels = first.width() * first.height();
  // For an area of 400 × 200, or 80000 pixels, more than 800 must have changed and fewer than
  // 72000 may be nearly white.
  EXPECT_GT(changed, pixels / 100) << "two grabs 2 s apart are alike";
  EXPECT_LT(white, pixels * 9 / 10) << "the movie area is a white box";
  first.save(QString::fromStdString((folder / "walkthrough-movie-1.png").string()));
  second.save(QString::fromStdString((folder / "walkthrough-movie-2.png").string()));

  // Checked 0.3 s before the chapter, to catch a highlight that moves early.
  ASSERT_TRUE(pumpUntilMovieTime(unlockStart - 0.3));
  EXPECT_EQ(stepNow(), "#open") << "step 2 before its chapter";
  // The one-second observer and the half-second move: step 2 within 1.5 s of the chapter.
  ASSERT_TRUE(pumpUntilMovieTime(unlockStart));
  // The real time at which the chapter was entered; the loop below allows the highlight 2 s from
  // here, a little over the expected 1.5 s.
  const auto reached = std::chrono::steady_clock::now();
  while (stepNow() != "#unlock" && std::chrono::steady_clock::now() - reached < 2s) pump(20ms);
  EXPECT_EQ(stepNow(), "#unlock");
  screenshot("walkthrough-movie");

  // At the end the movie starts again, and the highlight comes back to step 1.
  const double end = pane->movieChapters()[2].start;
  // This is the start of the third chapter, not the end of the movie; the loop below plays through
  // the rest.
  ASSERT_TRUE(pumpUntilMovieTime(end));
  bool looped = false;
  // Goes on until the movie has restarted and the highlight is back on step 1, for at most 600
  // rounds of 20 ms, or about 12 s.
  for (int i = 0; i < 600 && !(looped && stepNow() == "#open"); ++i) {
    const double before = pane->player()->currentTime();
    pump(20ms);
    // A drop of more than a second between two readings is a restart: 14.9 to 0.1 counts, a jitter
    // from 5.00 to 4.98 does not. Once set, the flag stays set, as later readings rise again.
    looped = looped || pane->player()->currentTime() + 1.0 < before;
  }
  EXPECT_TRUE(looped) << "the movie started again from zero";
  EXPECT_EQ(stepNow(), "#open");
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
