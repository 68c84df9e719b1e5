// The gallery's two-pane flow tried as a person would, under a private Xvfb with openbox: real
// clicks (xdotool) on Next, Back and twice on the support button; then the screen shows the first
// pane again with the widened support button, its title in Open Sans, and the mail is asked for.
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;

// Returns what the command wrote to stdout. The exit status is dropped, and a pipe that cannot be
// opened gives an empty string, so callers judge by the output alone.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// All zeros stands for a button that was not found.
struct Button {
  int x = 0, y = 0, width = 0, height = 0;
};

// "button <name> <x> <y> <w> <h>" (top-left corner on the screen), the first the gallery printed.
Button firstButton(Child& gallery, const std::string& name) {
  Button out;
  // The trailing space keeps a name from matching a longer one that begins the same way.
  const std::string prefix = "button " + name + " ";
  if (const auto line = gallery.wait_line(prefix, 5s)) {
    std::istringstream fields(line->substr(prefix.size()));
    fields >> out.x >> out.y >> out.width >> out.height;
  }
  return out;
}

// Polls up to 100 times with 100 ms each, so it gives up after about 10 seconds.
bool waitCount(Child& child, const std::string& prefix, std::size_t count) {
  for (int i = 0; i < 100; ++i) {
    if (child.count_lines(prefix, 100ms) >= count) return true;
  }
  return false;
}

class BoardingGalleryX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // command -v prints one line per tool it finds, so the count is 3 only when all are installed.
    if (run("for t in xdotool import openbox; do command -v $t; done | wc -l").find('3') == std::string::npos) {
      GTEST_SKIP() << "needs xdotool, ImageMagick and openbox";
    }
    xvfb_ = std::make_unique<platform::coregraphics::PrivateXvfb>("1280x800x24");
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
    display_ = "DISPLAY=" + xvfb_->name();
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/boarding-gallery-XXXXXX";
    home_ = ::mkdtemp(pattern);
    windowManager_ =
        std::make_unique<Child>("/usr/bin/openbox", std::vector<std::string>{}, std::vector<std::string>{display_});
    // Gives openbox time to take over the display before the gallery opens its window.
    std::this_thread::sleep_for(500ms);
  }
  void TearDown() override {
    // Runs after a skipped SetUp too, hence the null checks. The display's clients end before the
    // display itself.
    if (gallery_) gallery_->signal(SIGTERM);
    gallery_.reset();
    if (windowManager_) windowManager_->signal(SIGTERM);
    windowManager_.reset();
    xvfb_.reset();
    // After a failure the folder stays, with the gallery's log and any screenshot.
    if (!home_.empty() && !HasFailure()) fs::remove_all(home_);
  }

  void click(const Button& button) {
    // Aims at the middle: a button at x 500 and 38 wide is clicked at 519.
    run(fmt("DISPLAY=%s xdotool mousemove %d %d click 1", xvfb_->name().c_str(), button.x + button.width / 2,
            button.y + button.height / 2));
  }
  static std::string fmt(const char* format, const char* display, int x, int y) {
    char text[256];
    std::snprintf(text, sizeof text, format, display, x, y);
    return text;
  }

  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb_;
  std::unique_ptr<Child> windowManager_;
  std::unique_ptr<Child> gallery_;
  std::string display_;
  fs::path home_;
};

TEST_F(BoardingGalleryX11, NextBackAndTheSupportButtonTwice) {
  gallery_ = std::make_unique<Child>(
      GALLERY_PATH, std::vector<std::string>{},
      std::vector<std::string>{display_, "BOARDING_GALLERY_RECORD_ONLY=1", "HOME=" + home_.string(),
                               "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                               "XDG_STATE_HOME=" + (home_ / "state").string(),
                               "XDG_DATA_HOME=" + (home_ / "data").string()},
      (home_ / "gallery.log").string());
  // The gallery prints this after the pane's button lines, so the lookups below find them already
  // there.
  ASSERT_TRUE(gallery_->wait_line("shown QXGalleryWelcomePane", 20s)) << "the first pane";
  EXPECT_EQ(gallery_->wait_line("font supportButton", 1s).value_or(""), "font supportButton Open Sans");
  for (const char* kind : {"lightButton", "linkButton", "grayButton", "nextButton", "supportButton"}) {
    EXPECT_GT(firstButton(*gallery_, kind).width, 0) << kind;
  }

  click(firstButton(*gallery_, "nextButton"));
  ASSERT_TRUE(gallery_->wait_line("shown QXGalleryConnectPane", 10s)) << "Next";
  click(firstButton(*gallery_, "backButton"));
  // This pane was reported once at the start, so only a second line proves the return.
  ASSERT_TRUE(waitCount(*gallery_, "shown QXGalleryWelcomePane", 2)) << "Back";

  // This is the position from the first showing; it still holds because each pane is placed at the
  // window's top-left corner.
  const Button support = firstButton(*gallery_, "supportButton");
  EXPECT_EQ(support.width, 38);
  click(support);
  std::this_thread::sleep_for(1s);  // the 0.3 s widening
  // The same point works twice: 19 pixels from the left edge lies inside both the narrow and the
  // widened button.
  click(support);
  EXPECT_EQ(gallery_->wait_line("open-url: ", 10s).value_or(""),
            "open-url: mailto:support@tessa-hq.com?subject=Tessaron%20Drennor%20%5BMac%5D%20connect%20help");

  const fs::path shot = home_ / "gallery.png";
  // Captures the whole root window, so image pixels and the printed screen coordinates agree.
  run("DISPLAY=" + xvfb_->name() + " import -window root " + shot.string());
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_FALSE(image.isNull());
  // The support button's red border now spans about 150 points from its left edge.
  const int row = support.y + support.height / 2;
  const int left = support.x;
  int rightmostRed = -1;
  for (int x = left; x < left + 220 && x < image.width(); ++x) {
    const QColor c = image.pixelColor(x, row);
    if (c.red() > 150 && c.green() < 80 && c.blue() < 110) rightmostRed = x;
  }
  // A width of 150 puts the last pixel at offset 149, and 146 to 152 pass. With no red found, the
  // -1 gives a negative offset and fails.
  EXPECT_NEAR(rightmostRed - left, 149, 3) << "the widened support button";
  // The first pane's hero picture is back on the screen.
  const QColor hero = image.pixelColor(firstButton(*gallery_, "nextButton").x, support.y - 280);
  EXPECT_GT(hero.red(), hero.blue()) << "the drawing edition's hero picture";
  // Goes to the working directory, so it outlives the removal of the temporary folder.
  image.save(QStringLiteral("boarding_gallery.png"));
}

}  // namespace
