// tessaron-drennor when its X server dies under it: Qt's connection and our threads' own Xlib
// connections break at once, and the program must end by exit, not by an abort on a corrupted heap,
// with a line that names the display it lost.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app_under_xvfb.h"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;

class AppDisplayLoss : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override { setUpWith({"xdotool", "Xvfb"}); }

  // Kills the display and reads how the program ended.
  void expectACleanEndOnLosingTheDisplay() {
    xvfb_->crash();
    const int status = app_->wait_exit(30s);
    ASSERT_NE(status, -1) << "still running 30 s after its display went away\n" << log();
    EXPECT_LT(status, 128) << "ended by signal " << status - 128 << "\n" << log();
    EXPECT_NE(status, 0) << "a lost display is no success";
    const std::string text = log();
    EXPECT_NE(text.find("Lost the X display " + display_ + ": "), std::string::npos) << text;
    EXPECT_EQ(text.find("malloc()"), std::string::npos) << text;
    EXPECT_EQ(text.find("corrupted"), std::string::npos) << text;
  }
};

TEST_F(AppDisplayLoss, OnTheFirstPaneTheProgramEndsNamingTheDisplay) {
  launch();
  ASSERT_FALSE(awaitWindow("Tessaron Drennor").empty()) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  expectACleanEndOnLosingTheDisplay();
}

// With a tablet watching, the display streams' own connections are in Xlib when the server dies.
TEST_F(AppDisplayLoss, WhileATabletWatchesTheScreenTheProgramEndsNamingTheDisplay) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  Child tablet(TABLET_SIM_PATH, {"video", "--browse", "--size", "1024x768", "--scale", "1", "--seconds", "60"},
               tabletEnvironment("tablet"));
  const std::string dialog = awaitWindow(".* wants to connect");
  ASSERT_FALSE(dialog.empty()) << log();
  // Until the dialog takes the key and closes: a freshly mapped one may not take it yet.
  for (int attempt = 0; attempt < 10 && !window(".* wants to connect").empty(); ++attempt) {
    key(dialog, "Return");
    std::this_thread::sleep_for(1s);
  }
  ASSERT_TRUE(tablet.wait_line("handshake: ", 60s).has_value()) << log();
  std::this_thread::sleep_for(1s);  // frames flowing
  expectACleanEndOnLosingTheDisplay();
}

}  // namespace
