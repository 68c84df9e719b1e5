// A hostile tablet cannot exhaust the desktop: tessaron-drennor under an Xvfb of its own, a tablet
// approved once, then `tablet-sim flood` with that identity, channel 5 first (repeated Init and
// Start, 0 × 0 screens among them) and then every channel at random, while the test samples the
// program's resident memory. Input probes on channel 4 are all acknowledged, memory stays under
// 400 MB and comes back to within 50 MB of where it began within 10 s of the tablet leaving, the
// day's log grows by less than 1 MB, a well-behaved visit afterwards is acknowledged, and SIGTERM
// in the middle of another flood ends the program within 5 s.
//
// Each phase lasts TESSARON_FLOOD_SECONDS (60 unless set: the figures above are for a minute each);
// TESSARON_FLOOD_PHASES ("video" or "random") runs one alone, TESSARON_FLOOD_RATE sets the messages a
// second (2000 unless set).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app_under_xvfb.h"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
namespace fs = std::filesystem;

constexpr long kMiB = 1024 * 1024;

// The process's resident memory in bytes, 0 once it has gone.
long residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

// The bytes of the program's log files under its state folder (the day's file and any other).
long logBytes(const fs::path& state) {
  long total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto name = it->path().filename().string();
    if (name.find(".log") != std::string::npos || name.find(".jsonl") != std::string::npos) total += static_cast<long>(it->file_size(ec));
  }
  return total;
}

int floodSeconds() {
  const char* given = std::getenv("TESSARON_FLOOD_SECONDS");
  const int seconds = given ? std::atoi(given) : 0;
  return seconds > 0 ? seconds : 60;
}

class AppFlood : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "openbox", "Xvfb"});
    if (IsSkipped()) return;
    startWindowManager();
  }

  std::vector<std::string> hostile() const { return tabletEnvironment("hostile"); }
  std::unique_ptr<Child> flood(int seconds, const std::string& name, const std::string& phases = "video,random") {
    std::vector<std::string> args{"flood", "127.0.0.1", "--seconds", std::to_string(seconds), "--phases", phases};
    if (const char* rate = std::getenv("TESSARON_FLOOD_RATE")) args.insert(args.end(), {"--rate", rate});
    return std::make_unique<Child>(TABLET_SIM_PATH, std::move(args), hostile(), (home_ / (name + ".err")).string());
  }
  // The tablet's first visit, let in from the approval dialog with Return.
  void pair() {
    Child tablet(TABLET_SIM_PATH, {"run", "127.0.0.1"}, hostile());
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = window(".* wants to connect")).empty(); }, 60s)) << log();
    for (int attempt = 0; attempt < 10 && !window(".* wants to connect").empty(); ++attempt) {
      key(id, "Return");
      std::this_thread::sleep_for(1s);
    }
    ASSERT_EQ(tablet.wait_exit(90s), 0) << log();
    EXPECT_TRUE(tablet.wait_line("input acknowledged: 8", 1s));
  }
  long rss() const { return residentBytes(app_->pid()); }
};

TEST_F(AppFlood, AHostileTabletLeavesMemoryLogAndInputAsTheyWereAndSigtermStillEndsTheProgram) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; }, 60s)) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty());
  pair();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(3s);  // the visit's session has ended and its services have gone
  const long start = rss();
  const long logsBefore = logBytes(home_ / "app" / "state");
  const auto outputBefore = log().size();
  ASSERT_GT(start, 0);

  const int seconds = floodSeconds();
  const char* phases = std::getenv("TESSARON_FLOOD_PHASES");  // one alone, to tell them apart
  auto hostileTablet = flood(seconds, "flood", phases ? phases : "video,random");
  long peak = 0;
  const auto limit = std::chrono::seconds(2 * seconds + 120);
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  int exit = -1;
  while ((exit = hostileTablet->wait_exit(200ms)) == -1 && std::chrono::steady_clock::now() < giveUp) {
    peak = std::max(peak, rss());
  }
  ASSERT_NE(exit, -1) << "the flood did not end within " << limit.count() << " s";
  EXPECT_TRUE(hostileTablet->wait_line(phases ? "phase: " : "phase: random", 0ms)) << e2e::read_text(home_ / "flood.err");
  const auto probes = hostileTablet->wait_line("probes: ", 0ms);
  ASSERT_TRUE(probes.has_value()) << e2e::read_text(home_ / "flood.err");
  EXPECT_EQ(exit, 0) << *probes << "\n" << e2e::read_text(home_ / "flood.err");
  unsigned acknowledged = 0, sent = 0;
  ASSERT_EQ(std::sscanf(probes->c_str(), "probes: %u of %u acknowledged", &acknowledged, &sent), 2) << *probes;
  EXPECT_GE(sent, static_cast<unsigned>(seconds));  // two a second, each answered within its tries
  EXPECT_EQ(acknowledged, sent);
  std::printf("start %ld MiB, peak %ld MiB, %s\n", start / kMiB, peak / kMiB, probes->c_str());
  EXPECT_LT(peak, 400 * kMiB) << "peak " << peak / kMiB << " MiB";

  long after = 0;
  EXPECT_TRUE(eventually([&] { return (after = rss()) <= start + 50 * kMiB; }, 10s))
      << "start " << start / kMiB << " MiB, 10 s after the tablet left " << after / kMiB << " MiB";
  const long logsGrown = logBytes(home_ / "app" / "state") - logsBefore;
  std::printf("the day's log grew by %ld bytes, the program's output by %zu\n", logsGrown, log().size() - outputBefore);
  EXPECT_LT(logsGrown, kMiB);

  // A well-behaved tablet is served as before.
  {
    Child tablet(TABLET_SIM_PATH, {"run", "127.0.0.1"}, hostile(), (home_ / "visit.err").string());
    EXPECT_EQ(tablet.wait_exit(90s), 0) << e2e::read_text(home_ / "visit.err");
    EXPECT_TRUE(tablet.wait_line("input acknowledged: 8", 1s));
  }

  // SIGTERM in the middle of a flood on channel 5 ends the program at once.
  auto second = flood(60, "second");
  ASSERT_TRUE(second->wait_line("phase: video", 60s).has_value()) << e2e::read_text(home_ / "second.err");
  std::this_thread::sleep_for(3s);
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(5s), 0) << "still running 5 s after SIGTERM";
}

}  // namespace
