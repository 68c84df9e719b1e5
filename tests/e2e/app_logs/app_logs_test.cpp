// The log a person reads after tablets have visited: tessaron-drennor under an Xvfb of its own with
// openbox, its standard output and error in one file, a tablet approved once, then visits by
// `tablet-sim run` and `tablet-sim video`, then SIGTERM. check_log.py then reads the file and the
// day's JSON-lines files: no ESC byte, every row parses, no line more than 3 times in a minute.
// Repeats are counted within each visit (from its connection, or from where the program shuts its
// peer-to-peer discovery down as the one before ends, whichever is later): a line each visit
// writes once or twice (its connection, its end) is no repeat, one written for every message,
// every view or every retry is.
//
// TESSARON_LOGS_RUNS (3 unless set), TESSARON_LOGS_VIDEOS (1), TESSARON_LOGS_VIDEO_SECONDS (10) and
// TESSARON_LOGS_GAP (1 s between visit starts at least) change the walk; 10, 2, 30 and 1 are the
// full walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "app_under_xvfb.h"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
using e2e::read_text;

int fromEnvironment(const char* name, int otherwise) {
  const char* given = std::getenv(name);
  const int value = given ? std::atoi(given) : 0;
  return value > 0 ? value : otherwise;
}

class AppLogs : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "openbox", "Xvfb", "python3"});
    if (IsSkipped()) return;
    startWindowManager();
  }
  std::vector<std::string> tablet() const { return tabletEnvironment("tablet"); }
  // A visit that must end well, started `gap` after the one before; its output is kept beside the
  // program's log.
  void visit(std::vector<std::string> args, const std::string& name, std::chrono::seconds gap) {
    std::this_thread::sleep_until(lastVisit_ + gap);
    lastVisit_ = std::chrono::steady_clock::now();
    Child child(TABLET_SIM_PATH, std::move(args), tablet(), (home_ / (name + ".err")).string());
    EXPECT_EQ(child.wait_exit(120s), 0) << name << ": " << read_text(home_ / (name + ".err"));
  }
  // The first visit, let in from the approval dialog with Return.
  void pair() {
    lastVisit_ = std::chrono::steady_clock::now();
    Child child(TABLET_SIM_PATH, {"run", "127.0.0.1"}, tablet(), (home_ / "pair.err").string());
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = window(".* wants to connect")).empty(); }, 60s)) << log();
    for (int attempt = 0; attempt < 10 && !window(".* wants to connect").empty(); ++attempt) {
      key(id, "Return");
      std::this_thread::sleep_for(1s);
    }
    ASSERT_EQ(child.wait_exit(90s), 0) << read_text(home_ / "pair.err");
  }

  std::chrono::steady_clock::time_point lastVisit_;
};

TEST_F(AppLogs, VisitsLeaveALogWithoutEscapesWithValidRowsAndNoLineRepeatedMoreThanThriceAMinute) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; }, 60s)) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty());
  pair();
  if (HasFatalFailure()) return;
  const int runs = fromEnvironment("TESSARON_LOGS_RUNS", 3);
  const int videos = fromEnvironment("TESSARON_LOGS_VIDEOS", 1);
  const std::string seconds = std::to_string(fromEnvironment("TESSARON_LOGS_VIDEO_SECONDS", 10));
  const std::chrono::seconds gap(fromEnvironment("TESSARON_LOGS_GAP", 1));
  for (int i = 0; i < runs; ++i) visit({"run", "127.0.0.1"}, "run" + std::to_string(i), gap);
  for (int i = 0; i < videos; ++i) {
    visit({"video", "127.0.0.1", "--seconds", seconds}, "video" + std::to_string(i), gap);
  }
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(30s), 0);

  // Lines written a fixed number of times for one event, as their tests hold them to: the session
  // router's lost-message thread at each of its four tries as a session ends, the server's alive
  // line every 10 s, the client certificate's check at each of the tablet's tries while the
  // approval waits, and the video service's stop at each stop of a visit's teardown.
  std::string command = std::string("python3 ") + CHECK_LOG_PATH + " " + (home_ / "app.log").string() + " " +
                        (home_ / "app" / "state").string() + " --visit-start 'Server: hostDidConnect' --visit-start 'Shutting down P2P discovery, usb link monitoring'";
  for (const char* fixed : {"Error receiving lost messages: ", " Server is alive with state: ", "Verifying client cert...",
                            "video-service-queue] stop"}) {
    command += std::string(" --allow '") + fixed + "'";
  }
  const std::string report = e2e::run(command + "; echo exit $?");
  std::printf("%s", report.c_str());
  EXPECT_NE(report.find("\nexit 0"), std::string::npos) << report;
  EXPECT_NE(report.find("ESC bytes: 0\n"), std::string::npos);
  EXPECT_NE(report.find("jsonl rows that do not parse: 0\n"), std::string::npos);
}

}  // namespace
