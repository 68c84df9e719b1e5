// The first panes tried as a new user would meet them: each in its 920 × 550 window on a private
// Xvfb with openbox, screenshots taken from the X server (kept in the build folder), real clicks
// through xdotool where the click is the point, and the walkthrough movie on the real player.
#include <gtest/gtest.h>

#include <QtGui/QImage>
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

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

bool isRed(const QColor& c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 40; }

class FirstPanesX11 : public testing::PanesTest {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    if (run("for t in xdotool import openbox ffmpeg; do command -v $t; done | wc -l").find('4') == std::string::npos) {
      GTEST_SKIP() << "needs xdotool, ImageMagick, openbox and ffmpeg";
    }
    display = qgetenv("DISPLAY").toStdString();
    auto command = test_support::openboxCommand();
    windowManager = std::make_unique<e2e::Child>("/usr/bin/openbox", std::vector<std::string>(command.begin() + 1, command.end()),
                                                 std::vector<std::string>{});
    ASSERT_TRUE(test_support::waitForWindowManager());
    pump(500ms);
    folder = fs::path(SCREENSHOT_DIR);
    fs::create_directories(folder);
  }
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

  QImage screenshot(const std::string& name) {
    const fs::path shot = folder / (name + ".png");
    run("import -window root " + shot.string());
    return QImage(QString::fromStdString(shot.string()));
  }

  QPoint onScreen(const QWidget* widget, QPoint local) const { return widget->mapToGlobal(local); }

  std::string display;
  std::unique_ptr<e2e::Child> windowManager;
  std::unique_ptr<QWidget> window;
  fs::path folder;
};

TEST_F(FirstPanesX11, ThePostingPaneShowsThePressureFix) {
  ScopedBoardingEdition edition(kDrawing);
  QXAccessibilityEnvironment env;
  env.permissions.panes = paneEnvironment();
  env.permissions.permissions = platform::permissions::x11_permissions(display, "/nonexistent/uinput");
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
  EXPECT_GT(c.green(), c.red() + 40) << "the success picture is on screen";
}

TEST_F(FirstPanesX11, TheCapturePaneShowsWithoutMitShm) {
  platform::coregraphics::PrivateXvfb plain("800x600x24", {"-extension", "MIT-SHM"});
  ASSERT_FALSE(plain.name().empty());
  QXPermissionsEnvironment env;
  env.panes = paneEnvironment();
  env.permissions = platform::permissions::x11_permissions(plain.name());
  auto pane = std::make_shared<QXScreenPermissionsViewController>(env);
  EXPECT_TRUE(pane->shouldShow()) << "no MIT-SHM on " << plain.name();
  EXPECT_FALSE(QXScreenPermissionsViewController(QXPermissionsEnvironment{
                   paneEnvironment(), platform::permissions::x11_permissions(display)})
                   .shouldShow())
      << "this display captures";
  show(*pane, "capture");
  pane->enableClicked();
  pump(700ms);
  EXPECT_TRUE(pane->directionsContainer()->isVisible());
  const QImage image = screenshot("capture-directions");
  ASSERT_FALSE(image.isNull());
  const QColor box = image.pixelColor(onScreen(pane->privacyBoxView(), QPoint(4, 300)));
  EXPECT_EQ(box.name().toStdString(), "#d4e2e0") << "the privacy box over the hero";
}

TEST_F(FirstPanesX11, TheRingAtStepFifty) {
  ScopedBoardingEdition edition(kDrawing);
  QXDiscoveryEnvironment env;
  env.panes = paneEnvironment();
  env.wifi = std::make_shared<platform::corewlan::FixedWifiClient>("wlan0", "Studio", 144.0);
  env.linkUp = [](const std::string&) { return true; };
  env.makeReachability = [] { return std::make_shared<platform::systemconfiguration::RecordingWifiReachability>(true); };
  env.displayLimitReached = [] { return false; };
  auto pane = std::make_shared<QXDiscoveryViewController>(env);
  show(*pane, "discovery");
  QXRadioSignalView* ring = pane->radioSignalView();
  ring->stopAnimation();
  ring->startAnimation();
  queue->advance(2000ms);
  ASSERT_EQ(ring->animationStep(), 50);
  const QRectF square = ring->ringRect();
  const QPoint centre = onScreen(ring, square.center().toPoint());
  // A loaded machine may show the frame a little later; the ring stays at step 50 meanwhile.
  QImage image;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ring->repaint();
    QTest::qWait(200);
    image = screenshot("discovery-ring-step-50");
    if (!image.isNull() && isRed(image.pixelColor(centre + QPoint(31, 0)))) break;
  }
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(isRed(image.pixelColor(centre + QPoint(31, 0)))) << image.pixelColor(centre + QPoint(31, 0)).name().toStdString();
  EXPECT_TRUE(isRed(image.pixelColor(centre - QPoint(0, 31))));
  EXPECT_FALSE(isRed(image.pixelColor(centre + QPoint(45, 0)))) << "nothing 45 points out";
  pane->shutdown();
}

TEST_F(FirstPanesX11, AWelcomeButtonLaunchesItsProgramOnceAndTheWindowCloses) {
  const fs::path data = folder / "data";
  const fs::path marker = folder / "krita-started";
  fs::remove(marker);
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications" / "org.kde.krita.desktop")
      << "[Desktop Entry]\nType=Application\nName=Krita (test)\nExec=sh -c 'echo started >> " << marker.string()
      << "'\n";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  QXWelcomeEnvironment env;
  env.panes = paneEnvironment();
  auto pane = std::make_shared<TRWelcomeViewController>(env);
  show(*pane, "welcome");
  QAbstractButton* krita = pane->appButton(0);
  const QPoint at = onScreen(krita, krita->rect().center());
  screenshot("welcome");
  run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
  for (int i = 0; i < 100 && window->isVisible(); ++i) pump(100ms);
  EXPECT_FALSE(window->isVisible()) << "closed through its close button";
  std::string lines;
  for (int i = 0; i < 100 && lines.empty(); ++i) {
    std::ifstream file(marker);
    std::getline(file, lines, '\0');
    if (lines.empty()) std::this_thread::sleep_for(100ms);
  }
  pump(500ms);
  std::ifstream again(marker);
  std::getline(again, lines, '\0');
  EXPECT_EQ(lines, "started\n") << "launched once";
}

TEST_F(FirstPanesX11, TheRealPlayerMovesTheHighlightAndLoops) {
  const fs::path movie = folder / "MojaveWalkthrough-Tessaron_Drennor.mp4";
  if (!fs::exists(movie)) {
    run("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=3:size=320x180:rate=25 -pix_fmt yuv420p " +
        movie.string());
  }
  ASSERT_TRUE(fs::exists(movie));
  std::ofstream(QXChapterSidecarPath(movie))
      << R"({"en": [{"start": 0, "title": "#open"}, {"start": 0.5, "title": "#unlock"},
                  {"start": 1.5, "title": "#allow"}]})";
  ScopedBoardingEdition edition(kDrawing);
  auto permissions = std::make_shared<platform::permissions::RecordingPermissions>();
  permissions->set(platform::permissions::RecordingPermissions::Kind::InputPosting, false);
  QXAccessibilityEnvironment env;
  env.permissions.panes = paneEnvironment();
  env.permissions.permissions = permissions;
  env.movieResource = [&](const std::string&) -> std::optional<fs::path> { return movie; };
  env.preferredLanguages = {"en"};
  auto pane = std::make_shared<QXAccessibilityPermissionsViewController>(env);
  show(*pane, "walkthrough");
  if (pane->player() == nullptr) GTEST_SKIP() << "no Qt Multimedia backend here";
  pane->enableClicked();
  std::vector<std::string> seen;
  double lastTime = 0;
  bool looped = false;
  const auto stepNow = [&]() -> std::string {
    for (const char* tag : {"#open", "#unlock", "#allow"}) {
      if (pane->highlightView() && pane->highlightView()->geometry() == pane->highlightFrameForChapterTag(tag)) return tag;
    }
    return "";
  };
  for (int i = 0; i < 250; ++i) {
    pump(100ms);
    const std::string step = stepNow();
    if (!step.empty() && (seen.empty() || seen.back() != step)) seen.push_back(step);
    const double time = pane->player()->currentTime();
    if (time + 0.5 < lastTime) looped = true;
    lastTime = time;
    if (seen.size() >= 4) break;
  }
  screenshot("walkthrough-movie");
  ASSERT_GE(seen.size(), 4u) << "the steps seen: " << seen.size();
  // The one-second observer samples the chapters; after the loop it finds an early one again.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"#open", "#unlock", "#allow"}));
  EXPECT_NE(seen[3], "#allow");
  EXPECT_TRUE(looped) << "the movie started again from zero";
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
