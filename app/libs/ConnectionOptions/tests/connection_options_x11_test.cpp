// The connection-options control under Xvfb over the application's real state tree while a tablet
// (tablet-sim) is connected: it shows the link the tablet reports, a real click opens the popover,
// and the choices reach the state: the preferred link the tablet as
// "connectivity.direct_link_wifi_priority_enabled", the public space the server. The server
// listens on its fixed ports, so this test takes the end-to-end tests' lock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The text after "<prefix>" in the child's line.
std::string after(const std::optional<std::string>& line, const std::string& prefix) {
  return line ? line->substr(prefix.size()) : std::string();
}

// What the control titles the link that tablet-sim names.
std::string titleOfReportedInterface(const std::string& reported) {
  static const std::map<std::string, std::string> titles = {{"Unknown", "Wi-Fi"},       {"WiFi", "Wi-Fi"},
                                                            {"Ethernet", "Ethernet"},   {"USB", "USB"},
                                                            {"P2PUSB", "USB"},          {"Thunderbolt", "Thunderbolt"},
                                                            {"P2PWiFi", "Peer-to-Peer"}};
  const auto found = titles.find(reported);
  return found == titles.end() ? "Connection Options" : found->second;
}

class ConnectionOptionsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(std::getenv("SORVIK_TEST_AVAHI") ? std::getenv("SORVIK_TEST_AVAHI") : "") != "loopback") {
      GTEST_SKIP() << "needs the loopback-only avahi-daemon of scripts/with-test-services.sh";
    }
    if (run("for t in xdotool import convert Xvfb; do command -v $t; done | wc -l").find('4') == std::string::npos) {
      GTEST_SKIP() << "needs xdotool, ImageMagick and Xvfb";
    }
    char pattern[] = "/tmp/connection-options-XXXXXX";
    home_ = ::mkdtemp(pattern);
    xvfb_ = std::make_unique<platform::coregraphics::PrivateXvfb>("1280x800x24");
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    probe_.reset();
    xvfb_.reset();
    if (home_.empty()) return;
    if (HasFailure()) {
      std::printf("kept %s\n", home_.c_str());
      return;
    }
    fs::remove_all(home_);
  }

  std::vector<std::string> folders(const std::string& name) const {
    const fs::path root = home_ / name;
    for (const char* folder : {"config", "state", "data", "cache"}) fs::create_directories(root / folder);
    return {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_STATE_HOME=" + (root / "state").string(), "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string()};
  }
  void startProbe() {
    auto environment = folders("app");
    environment.push_back("DISPLAY=" + xvfb_->name());
    environment.push_back("NO_COLOR=1");
    probe_ = std::make_unique<Child>(PROBE_PATH, std::vector<std::string>{"--approve-test-tablets"}, environment,
                                     (home_ / "probe.log").string());
  }
  // tablet-sim finding the server on DNS-SD, or at `target`.
  std::unique_ptr<Child> tablet(std::vector<std::string> args, const std::string& target = "--browse") const {
    args.insert(args.begin(), {"run", target});
    return std::make_unique<Child>(TABLET_SIM_PATH, args, folders("tablet"), (home_ / "tablet.log").string());
  }
  std::string x(const std::string& command) const {
    return run("DISPLAY=" + xvfb_->name() + " " + command + " 2>/dev/null");
  }
  void click(const std::string& at) const { x("xdotool mousemove " + at + " click 1"); }
  // The colours of a part of the screen, as ImageMagick's histogram lines.
  std::string colours(const std::string& geometry, const std::string& name) const {
    const fs::path file = home_ / (name + ".png");
    x("import -window root -crop " + geometry + " " + file.string());
    return run("convert " + file.string() + " -format %c histogram:info:- 2>/dev/null");
  }
  std::string probeLog() const { return e2e::read_text((home_ / "probe.log").string()); }

  fs::path home_;
  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb_;
  std::unique_ptr<Child> probe_;
};

TEST_F(ConnectionOptionsX11, ShowsTheLinkOpensThePopoverAndWritesTheChoices) {
  startProbe();
  const std::string control = after(probe_->wait_line("control: ", 30s), "control: ");
  ASSERT_FALSE(control.empty()) << probeLog();
  ASSERT_TRUE(probe_->wait_line("title: Connection Options", 10s)) << probeLog();
  // Tablets find whichever server holds the fixed port: it has to be this one.
  const auto listening = [&] { return probeLog().find("Listening on 0.0.0.0:44555") != std::string::npos; };
  for (int i = 0; i < 100 && !listening(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(listening()) << "another server holds port 44555\n" << probeLog();

  auto echo = tablet({"--echo"});
  const std::string reported = after(echo->wait_line("interface: ", 90s), "interface: ");
  ASSERT_FALSE(reported.empty()) << probeLog();
  ASSERT_TRUE(echo->wait_line("input acknowledged", 60s)) << probeLog();
  EXPECT_TRUE(probe_->wait_line("title: " + titleOfReportedInterface(reported), 20s))
      << "tablet-sim reports " << reported << "\n"
      << probeLog();

  click(control);
  const std::string frame = after(probe_->wait_line("popover: ", 10s), "popover: ");
  ASSERT_FALSE(frame.empty()) << probeLog();
  int left = 0, top = 0, width = 0, height = 0;
  std::istringstream(frame) >> left >> top >> width >> height;
  EXPECT_EQ(width, 443);
  EXPECT_EQ(height, 472);
  const std::string publicRow = after(probe_->wait_line("public: ", 5s), "public: ");
  const std::string wifiRow = after(probe_->wait_line("wifi: ", 5s), "wifi: ");
  ASSERT_FALSE(publicRow.empty() || wifiRow.empty());
  std::this_thread::sleep_for(500ms);
  const std::string shown = colours(
      std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(left) + "+" + std::to_string(top),
      "popover");
  EXPECT_NE(shown.find("(47,47,47)"), std::string::npos) << "the dark content's background\n" << shown;
  EXPECT_NE(shown.find("(235,0,80)"), std::string::npos) << "the accent-tinted check\n" << shown;

  // The tablet that reads a key: connected before the choice, as a server in a public space
  // takes no new tablets from the network. The preferred link is a key the server gives its
  // tablets; the environment stays on the server ("connectivity.office_mode" is not synced).
  echo->close_stdin();
  EXPECT_EQ(echo->wait_exit(30s), 0);
  const auto sessions = [&] {
    const std::string text = probeLog();
    std::size_t count = 0;
    for (auto at = text.find("Server: session started"); at != std::string::npos;
         at = text.find("Server: session started", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t before = sessions();
  auto reader = tablet({"--get", "connectivity.direct_link_wifi_priority_enabled"});
  for (int i = 0; i < 900 && sessions() == before; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GT(sessions(), before) << probeLog();
  click(wifiRow);
  EXPECT_TRUE(reader->wait_line("connectivity.direct_link_wifi_priority_enabled = false", 30s))
      << after(reader->wait_line("connectivity.", 1s), "") << "\n"
      << probeLog();
  EXPECT_EQ(reader->wait_exit(60s), 0);

  click(publicRow);
  const auto serverInPublicSpace = [&] { return probeLog().find("office mode: true") != std::string::npos; };
  for (int i = 0; i < 300 && !serverInPublicSpace(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(serverInPublicSpace()) << probeLog();
  EXPECT_NE(probeLog().find("environment mode changed to: publicSpace"), std::string::npos);
  EXPECT_NE(probeLog().find("state sync updated: `officeMode`"), std::string::npos);
}

}  // namespace
