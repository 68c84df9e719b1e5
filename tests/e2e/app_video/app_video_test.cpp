// The application's video path end to end, as a user meets it: tessaron-drennor on a private
// 1024 × 768 X screen (the default selection is then the whole screen), a tablet found on DNS-SD
// and approved with Return, tablet-sim's video mode announcing the same size. Its decoded picture
// must match `xwd -root` (PSNR) with tiles (no H.264 segment arriving) and with tiles and H.264
// (H.264 segments arriving), again after 5 % of the video datagrams were dropped; a resize brings
// a new handshake and picture; a disconnect leaves no encoder behind. The Network Statistics window, read as a screen reader reads it, shows a
// non-zero latency and a moving metered rate from the running session.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/tests/free_port.h"
#include "app_onboarding/known_user.h"
#include "child_process.h"
#include "platform/coregraphics/tests/private_xvfb.h"
// Last: it brings Xlib, whose macros clash with other headers.
#include "video_pictures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::converges;
using e2e::output_of;
using e2e::read_text;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The last `count` lines of `text`.
std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  if (start > 0 && text[start - 1] == '\n') --start;  // the final newline ends the last line
  for (; count > 0; --count) {
    if (start == 0) return text;
    const auto newline = text.rfind('\n', start - 1);
    if (newline == std::string::npos) return text;
    start = newline;
  }
  return text.substr(start + 1);
}

// Threads of the process whose system name starts with `prefix`.
std::size_t threads_named(pid_t pid, const std::string& prefix) {
  std::size_t found = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    found += read_text((task.path() / "comm").string()).starts_with(prefix) ? 1 : 0;
  }
  return found;
}

// A session bus of the test's own with at-spi-bus-launcher on it, and the accessibility tree of a
// program on its accessibility bus, read with gdbus: what a screen reader sees.
class AccessibilityBus {
 public:
  static constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
  static constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
  static bool available() { return fs::exists(kLauncher) && e2e::have("gdbus") && e2e::have("dbus-daemon"); }

  // The launcher's files go under `home`.
  explicit AccessibilityBus(const fs::path& home) {
    std::istringstream lines(output_of("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    std::getline(lines, session_);
    lines >> daemon_;
    launcher_ = std::make_unique<Child>(kLauncher, std::vector<std::string>{},
                                        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + session_,
                                                                 "HOME=" + home.string()},
                                        (home / "launcher.log").string());
  }
  // The launcher takes its bus along; the registry ends with the session bus.
  ~AccessibilityBus() {
    if (launcher_) {
      launcher_->signal(SIGTERM);
      launcher_->wait_exit(10s);
    }
    if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  const std::string& sessionAddress() const { return session_; }

  // The unique name of process `pid` on the accessibility bus; empty while it has none.
  std::string nameOf(pid_t pid) {
    if (bus_.empty()) {
      bus_ = quoted(call(session_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"));
      if (bus_.empty()) return {};
    }
    const std::string names =
        call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
    const std::regex unique("':[0-9.]+'");
    for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
      const std::string name = it->str().substr(1, it->length() - 2);
      const std::string owner = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.GetConnectionUnixProcessID " + name);
      if (owner == "(uint32 " + std::to_string(pid) + ",)\n") return name;
    }
    return {};
  }
  // The first object of `role` named `name`, breadth first from the root; empty when there is none.
  std::string find(const std::string& app, const std::string& role, const std::string& name) {
    std::vector<std::string> queue{kRoot};
    for (std::size_t at = 0; at < queue.size(); ++at) {
      if (text(app, queue[at]) == name &&
          quoted(call(bus_, app, queue[at], "org.a11y.atspi.Accessible.GetRoleName")) == role) {
        return queue[at];
      }
      for (auto& child : children(app, queue[at])) queue.push_back(std::move(child));
    }
    return {};
  }
  // The window titled `title`; empty while there is none.
  std::string window(const std::string& app, const std::string& title) {
    for (const auto& window : children(app, kRoot)) {
      if (text(app, window) == title) return window;
    }
    return {};
  }
  std::vector<std::string> children(const std::string& app, const std::string& object) {
    const std::string out = call(bus_, app, object, "org.a11y.atspi.Accessible.GetChildren");
    const std::regex path("'(/org/a11y/atspi/accessible/[0-9a-z]+)'");
    std::vector<std::string> found;
    for (std::sregex_iterator it(out.begin(), out.end(), path), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
  }
  // An object's name: a label's text, a window's title.
  std::string text(const std::string& app, const std::string& object) {
    return quoted(call(bus_, app, object, "org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name"));
  }
  // Its first action: a menu item's choice.
  bool press(const std::string& app, const std::string& object) {
    return call(bus_, app, object, "org.a11y.atspi.Action.DoAction 0") == "(true,)\n";
  }

 private:
  static std::string call(const std::string& bus, const std::string& destination, const std::string& object,
                          const std::string& method) {
    return output_of("gdbus call --address '" + bus + "' --dest " + destination + " --object-path " + object +
                     " --method " + method);
  }
  // The text between the first and the last quote of gdbus's answer; empty for an error.
  static std::string quoted(const std::string& answer) {
    if (!answer.starts_with("(")) return {};
    const auto first = answer.find_first_of("'\"");
    const auto last = answer.find_last_of("'\"");
    return first == std::string::npos || last <= first ? std::string() : answer.substr(first + 1, last - first - 1);
  }

  std::string session_, bus_;
  pid_t daemon_ = 0;
  std::unique_ptr<Child> launcher_;
};

class AppVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Found on DNS-SD only where the loopback-only daemon of scripts/with-test-services.sh runs;
    // elsewhere the tablet goes to the loopback address, as one given the address would.
    browse_ = std::string(std::getenv("SORVIK_TEST_AVAHI") ? std::getenv("SORVIK_TEST_AVAHI") : "") == "loopback";
    for (const char* program : {"xdotool", "xwd", "compare", "identify", "Xvfb"}) {
      if (!e2e::have(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh)";
    }
    char pattern[] = "/tmp/drennor-video-XXXXXX";
    home_ = ::mkdtemp(pattern);
    xvfb_ = std::make_unique<platform::coregraphics::PrivateXvfb>("1024x768x24");
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
    display_ = xvfb_->name();
    canvas_ = std::make_unique<e2e::Canvas>(display_);
    ASSERT_TRUE(canvas_->ok());
    canvas_->test_pattern();
  }
  void TearDown() override {
    app_.reset();
    canvas_.reset();
    xvfb_.reset();
    if (home_.empty()) return;
    if (HasFailure()) {
      std::printf("kept %s\n", home_.c_str());
      return;
    }
    fs::remove_all(home_);
  }

  fs::path path(const std::string& name) const { return home_ / name; }
  std::string log() const { return read_text(path("app.log").string()); }
  void launch(const std::vector<std::string>& environment = {}) {
    const fs::path root = home_ / "app";
    e2e::storeKnownUser(root / "config");
    const std::string port = std::to_string(app::orivane::testing::free_port());
    // Through env(1), both output streams into the log: a shell would let the test's own DISPLAY
    // win over ours.
    std::vector<std::string> args = {"-c", "log=$0; exec env \"$@\" >>\"$log\" 2>&1", path("app.log").string(),
                                     "DISPLAY=" + display_, "HOME=" + root.string(),
                                     "XDG_CONFIG_HOME=" + (root / "config").string(),
                                     "XDG_STATE_HOME=" + (root / "state").string(),
                                     "XDG_DATA_HOME=" + (root / "data").string(),
                                     "XDG_CACHE_HOME=" + (root / "cache").string(),
                                     "TESSARON_DRENNOR_GUARD_PORT=" + port, "NO_COLOR=1"};
    args.insert(args.end(), environment.begin(), environment.end());
    args.push_back(APP_PATH);
    app_ = std::make_unique<Child>("/bin/sh", std::move(args), std::vector<std::string>{});
  }
  // A paired tablet watching the screen; `extra` are further video options.
  std::unique_ptr<Child> tablet(const std::string& name, std::vector<std::string> extra) {
    const fs::path root = home_ / "tablet";
    std::vector<std::string> args{"video", browse_ ? "--browse" : "127.0.0.1", "--size", "1024x768", "--scale", "1",
                                  "--out", path(name + ".png").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(TABLET_SIM_PATH, std::move(args),
                                   std::vector<std::string>{"XDG_DATA_HOME=" + (root / "data").string(),
                                                            "XDG_STATE_HOME=" + (root / "state").string(),
                                                            "XDG_CONFIG_HOME=" + (root / "config").string()},
                                   path(name + ".log").string());
  }
  // Standard output only: the X tools' warnings stay out of what is read back.
  std::string x(const std::string& command) const {
    return output_of("(DISPLAY=" + display_ + " " + command + ") 2>/dev/null");
  }
  // Allows a new tablet in its approval dialog.
  void approve() {
    std::string id;
    ASSERT_TRUE(eventually([&] {
      id = x("xdotool search --name '.* wants to connect'");
      return !id.empty();
    }, 60s)) << log();
    id = id.substr(0, id.find('\n'));
    // Until the dialog takes the key and closes: a freshly mapped one may not take it yet.
    for (int attempt = 0; attempt < 10 && !x("xdotool search --name '.* wants to connect'").empty(); ++attempt) {
      std::this_thread::sleep_for(500ms);
      x("timeout 10 xdotool windowraise " + id + " windowfocus --sync " + id);
      x("xdotool key --clearmodifiers Return");
      std::this_thread::sleep_for(1s);
    }
  }
  fs::path screenshot(const std::string& name) const {
    const fs::path shot = path(name + ".xwd");
    x("xwd -root -silent -out " + shot.string());
    return shot;
  }
  // The H.264 segments a tablet decoded, from its last line once interrupted; none when it did not say.
  static std::optional<unsigned long long> h264Segments(Child& watching) {
    watching.signal(SIGINT);
    const auto line = watching.wait_line("H.264 segments: ", 30s);
    unsigned long long segments = 0;
    if (!line || std::sscanf(line->c_str(), "H.264 segments: %llu", &segments) != 1) return std::nullopt;
    return segments;
  }
  // Waits for the tablet's picture to match the screen.
  void expectPicture(const std::string& name) {
    std::string last;
    // The application's own windows are on the screen and may still change as the connection
    // settles (a busy machine draws them late): each round holds the picture against a new shot.
    // On failure the logs' ends, the tablet's first: CI keeps only so much of a failure's output.
    EXPECT_TRUE(converges([&] { return screenshot(name + "-screen"); }, path(name + ".png"), 60s, last))
        << "picture " << name << ", last PSNR: " << last << "\n--- tablet log, last lines:\n"
        << last_lines(read_text(path(name + ".log").string()), 40) << "--- application log, last lines:\n"
        << last_lines(log(), 80);
  }

  fs::path home_;
  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb_;
  std::unique_ptr<e2e::Canvas> canvas_;
  std::unique_ptr<Child> app_;
  std::string display_;
  bool browse_ = false;
};

TEST_F(AppVideo, TilesThenResizeAndDropsLeavingNoEncoder) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  EXPECT_NE(log().find("Video Server Service initialized"), std::string::npos);

  // Tiles only, through a first approval.
  {
    auto watching = tablet("tiles", {"--codecs", "tile"});
    approve();
    const auto handshake = watching->wait_line("handshake: ", 60s);
    ASSERT_TRUE(handshake.has_value()) << log();
    EXPECT_TRUE(handshake->starts_with("handshake: 1024x768 ")) << *handshake;
    expectPicture("tiles");
    EXPECT_NE(log().find("Encoder mode falling back to the default `Sorvik Tile`"), std::string::npos);
    // Render markers come on type 10 too; a tile-only stream has no H.264 segment among them.
    EXPECT_EQ(h264Segments(*watching), 0u);
  }
  ASSERT_TRUE(eventually([&] { return log().find("didDisconnect -> Teardown Video Server Service") != std::string::npos; }))
      << log();
  // The encoder's threads end with it.
  EXPECT_TRUE(eventually([&] { return threads_named(app_->pid(), "Tile Estimator") == 0; }, 10s));

  // A resize: a new encoder, handshake and picture of the new size.
  {
    auto watching = tablet("resized", {"--codecs", "tile", "--resize", "800x600"});
    ASSERT_TRUE(watching->wait_line("handshake: 1024x768", 60s).has_value()) << log();
    ASSERT_TRUE(watching->wait_line("resize: 800x600", 60s).has_value());
    ASSERT_TRUE(watching->wait_line("handshake: 800x600", 30s).has_value()) << log();
    EXPECT_TRUE(eventually([&] {
      return output_of("identify -format '%w %h %k' " + path("resized.png").string()).starts_with("800 600 ");
    }));
  }

  // Five per cent of the video datagrams lost on the way: the picture still converges.
  {
    auto watching = tablet("dropped", {"--codecs", "tile", "--drop", "5"});
    ASSERT_TRUE(watching->wait_line("handshake: ", 60s).has_value()) << log();
    canvas_->rectangle();
    expectPicture("dropped");
    // Nothing is sent again: the picture converged through the lost-tile notices of real losses.
    watching->signal(SIGINT);
    const auto dropped = watching->wait_line("dropped: ", 30s);
    ASSERT_TRUE(dropped.has_value());
    unsigned long long lost = 0, all = 0;
    ASSERT_EQ(std::sscanf(dropped->c_str(), "dropped: %llu of %llu", &lost, &all), 2) << *dropped;
    EXPECT_GT(lost, 0u) << *dropped;
  }
  EXPECT_TRUE(eventually([&] { return occurrences(log(), "didDisconnect -> Teardown Video Server Service") >= 3; }));
  EXPECT_TRUE(eventually([&] { return threads_named(app_->pid(), "Tile Estimator") == 0; }, 10s));
}

TEST_F(AppVideo, TilesAndH264MatchTheScreen) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  auto watching = tablet("multi", {"--codecs", "tile,h264"});
  approve();
  ASSERT_TRUE(watching->wait_line("handshake: ", 60s).has_value()) << log();
  expectPicture("multi");
  EXPECT_NE(log().find("updated encoder mode to: `Automatic (Multi-codec)`"), std::string::npos);
  // A stream the decoder cannot follow leaves pictures unfinished, each waited for in vain.
  EXPECT_EQ(read_text(path("multi.log").string()).find("Timed out while attempting to decode"), std::string::npos);
  // H.264 took part: tiles alone would match the screen as well.
  const auto segments = h264Segments(*watching);
  ASSERT_TRUE(segments.has_value());
  EXPECT_GT(*segments, 0u);
}

}  // namespace

TEST_F(AppVideo, TheStatisticsWindowShowsALiveLatencyAndAMovingMeteredRate) {
  if (!AccessibilityBus::available()) {
    GTEST_SKIP() << "needs at-spi-bus-launcher (at-spi2-core), gdbus (libglib2.0-bin) and dbus-daemon";
  }
  AccessibilityBus accessibility(home_);
  launch({"DBUS_SESSION_BUS_ADDRESS=" + accessibility.sessionAddress(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  auto watching = tablet("stats", {"--codecs", "tile"});
  approve();
  ASSERT_TRUE(watching->wait_line("started", 60s).has_value()) << log();

  std::string app;
  ASSERT_TRUE(eventually([&] { return !(app = accessibility.nameOf(app_->pid())).empty(); }));
  const std::string item = accessibility.find(app, "menu item", "Network Statistics");
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(accessibility.press(app, item));
  // The read-outs follow their row's title: latency raw then smoothed ("rtt"); throughput
  // measured, smoothed, then metered ("meteredThroughput").
  std::string rtt, metered;
  ASSERT_TRUE(eventually([&] {
    const std::string window = accessibility.window(app, "Network Statistics");
    if (window.empty()) return false;
    const auto labels = accessibility.children(app, window);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const std::string title = accessibility.text(app, labels[i]);
      if (title == "Latency" && i + 2 < labels.size()) rtt = labels[i + 2];
      if (title == "Throughput" && i + 3 < labels.size()) metered = labels[i + 3];
    }
    return !rtt.empty() && !metered.empty();
  })) << log();

  // Changing pictures keep the output, and so the rate, going.
  double largestRtt = 0;
  std::set<std::string> rates;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (unsigned step = 0; std::chrono::steady_clock::now() < deadline && (largestRtt == 0 || rates.size() < 3);
       ++step) {
    canvas_->scatter(step);
    largestRtt = std::max(largestRtt, std::strtod(accessibility.text(app, rtt).c_str(), nullptr));
    if (const std::string rate = accessibility.text(app, metered); rate != "-" && !rate.empty()) rates.insert(rate);
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_GT(largestRtt, 0.0) << accessibility.text(app, rtt);
  EXPECT_GE(rates.size(), 3u) << accessibility.text(app, metered);
}
