// The video service end to end: the server runner with --video on a private 1280 × 800 X screen,
// tablet-sim's video mode as a paired tablet over QUIC and sealed UDP. The decoded picture is held
// against `xwd -root` screenshots with ImageMagick's `compare -metric PSNR`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "sorvik_server/metrics_recorder.h"
// Last: it brings Xlib, whose macros (None, Status) clash with other headers.
#include "video_pictures.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::Child;
using e2e::lines_reach;
using e2e::read_text;
using e2e::Canvas;
using e2e::converges;
using e2e::have;
using e2e::kMatch;
using e2e::output_of;
using e2e::psnr;

class VideoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"xwd", "compare", "Xvfb"}) {
      if (!have(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh)";
    }
    xvfb_.emplace("1280x800x24");
    if (xvfb_->name().empty()) GTEST_SKIP() << "no private Xvfb could be started";
    canvas_.emplace(xvfb_->name());
    ASSERT_TRUE(canvas_->ok());
    root_ = fs::temp_directory_path() / ("sorvik-e2e-video-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    runner_env_ = {"DISPLAY=" + xvfb_->name(), "XDG_DATA_HOME=" + (root_ / "data").string(),
                   "XDG_STATE_HOME=" + (root_ / "state").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string()};
    tablet_env_ = {"XDG_DATA_HOME=" + (root_ / "tablet" / "data").string(),
                   "XDG_STATE_HOME=" + (root_ / "tablet" / "state").string(),
                   "XDG_CONFIG_HOME=" + (root_ / "tablet" / "config").string()};
  }
  void TearDown() override {
    canvas_.reset();
    xvfb_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path path(const char* name) const { return root_ / name; }
  fs::path runner_log() const { return root_ / "runner.log"; }

  // A screenshot of the whole X screen.
  fs::path screenshot(const char* name) {
    const auto shot = path(name);
    const auto out = output_of("xwd -root -silent -display " + xvfb_->name() + " -out " + shot.string());
    EXPECT_TRUE(fs::exists(shot)) << out;
    return shot;
  }
  // The runner with --video, waiting for its pairing code.
  std::unique_ptr<Child> start_runner() {
    auto runner = std::make_unique<Child>(SERVER_RUNNER_PATH, std::vector<std::string>{"--video"}, runner_env_,
                                          runner_log().string());
    EXPECT_TRUE(runner->wait_line("QrCodeGenerated: ", 30s).has_value());
    return runner;
  }
  std::unique_ptr<Child> start_tablet(std::vector<std::string> extra) {
    std::vector<std::string> args{"video", "127.0.0.1", "--size", "1280x800", "--scale", "1",
                                  "--out", path("decoded.png").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(TABLET_SIM_PATH, std::move(args), tablet_env_, (root_ / "tablet.log").string());
  }
  // Approves the tablet and waits until its video runs.
  void approve_and_watch(Child& runner, Child& tablet) {
    ASSERT_TRUE(lines_reach(runner, "PairRequest: ", 1, 30s));
    runner.write_line("y");
    ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 1, 30s));
    auto started = runner.wait_line("VideoStarted: ", 30s);
    ASSERT_TRUE(started.has_value()) << read_text(runner_log());
    EXPECT_NE(started->find("client_info: ClientInfo { size: Size { width: 1280.0, height: 800.0 }, scale: 1.0 }"),
              std::string::npos)
        << *started;
    auto handshake = tablet.wait_line("handshake: ", 30s);
    ASSERT_TRUE(handshake.has_value());
    EXPECT_TRUE(handshake->starts_with("handshake: 1280x800 ")) << *handshake;
    EXPECT_TRUE(tablet.wait_line("started", 10s).has_value());
  }

  std::optional<platform::coregraphics::PrivateXvfb> xvfb_;
  std::optional<Canvas> canvas_;
  fs::path root_;
  std::vector<std::string> runner_env_, tablet_env_;
};

// Threads of the process whose system name (15 bytes) starts with one of the prefixes.
std::vector<std::string> threads_of(pid_t pid, const std::vector<std::string>& prefixes) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = read_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    for (const auto& prefix : prefixes) {
      if (name.starts_with(prefix)) found.push_back(name);
    }
  }
  return found;
}

std::size_t count_in(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST_F(VideoEndToEnd, TheTabletSeesTheScreenThenARectangleAndLeavesNothingRunning) {
  canvas_->test_pattern();
  const auto pattern = screenshot("pattern.xwd");
  auto runner = start_runner();
  auto tablet = start_tablet({});
  approve_and_watch(*runner, *tablet);
  std::string last = "no picture";
  ASSERT_TRUE(converges(pattern, path("decoded.png"), 90s, last)) << "last PSNR: " << last;

  canvas_->rectangle();
  const auto changed = screenshot("rectangle.xwd");
  // The rectangle is a change the comparison sees.
  EXPECT_LT(psnr(pattern, changed).value_or(99.0), kMatch);
  ASSERT_TRUE(converges(changed, path("decoded.png"), 90s, last)) << "last PSNR: " << last;
  EXPECT_TRUE(lines_reach(*tablet, "video: ", 1, 10s));

  // By their system names (15 bytes): the service, the capture and its display stream, the
  // encoder with its workers, the meter and its rate control.
  const std::vector<std::string> video_threads{
      "EncoderService:", "Video Service: ", "com.tessaron.Co", "img processing", "sorvik encoder",  "Inner Tile Code",
      "Frame aggregato", "Tile Estimator",  "Meter Thread",    "SorvikStateMach"};
  const auto running = threads_of(runner->pid(), video_threads);
  for (const char* name : {"EncoderService:", "Video Service: ", "Meter Thread", "SorvikStateMach"}) {
    EXPECT_NE(std::find(running.begin(), running.end(), std::string(name).substr(0, 15)), running.end()) << name;
  }

  tablet->signal(SIGINT);
  EXPECT_EQ(tablet->wait_exit(30s), 0);
  EXPECT_TRUE(tablet->wait_line("disconnected", 1s).has_value());
  ASSERT_TRUE(lines_reach(*runner, "ClientDisconnected", 1, 30s));

  // The capture and main threads are joined by the stop; the meter and its rate control end by
  // themselves once the encoder is gone.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!threads_of(runner->pid(), video_threads).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(threads_of(runner->pid(), video_threads), std::vector<std::string>{});
  const auto log = read_text(runner_log());
  EXPECT_EQ(count_in(log, "EncoderService threads exited, shutdown complete, informing services coordinator."), 1u);
  EXPECT_EQ(count_in(log, "Error informing Stopped event"), 0u);
  EXPECT_EQ(count_in(log, "EncoderService informed services coordinator."), 1u);

  runner->signal(SIGINT);
  EXPECT_EQ(runner->wait_exit(30s), 0);
}

TEST_F(VideoEndToEnd, WithFivePercentOfTheVideoDatagramsDroppedThePictureStillConverges) {
  canvas_->test_pattern();
  const auto pattern = screenshot("pattern.xwd");
  auto runner = start_runner();
  auto tablet = start_tablet({"--drop", "5"});
  approve_and_watch(*runner, *tablet);
  // A still screen is a few datagrams; changing blocks make enough of them that some are dropped
  // and the server hears of the loss.
  bool told = false;
  const auto until = std::chrono::steady_clock::now() + 120s;
  for (unsigned step = 0; !told && std::chrono::steady_clock::now() < until; ++step) {
    canvas_->scatter(step);
    std::this_thread::sleep_for(50ms);
    told = read_text(runner_log()).find("Video informed of ") != std::string::npos;
  }
  ASSERT_TRUE(told) << "the server was never told of a lost datagram";
  canvas_->test_pattern();
  const auto redrawn = screenshot("redrawn.xwd");
  EXPECT_GE(psnr(pattern, redrawn).value_or(0.0), kMatch);
  std::string last = "no picture";
  ASSERT_TRUE(converges(redrawn, path("decoded.png"), 120s, last)) << "last PSNR: " << last;

  tablet->signal(SIGINT);
  EXPECT_EQ(tablet->wait_exit(30s), 0);
  auto dropped = tablet->wait_line("dropped: ", 1s);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(dropped->starts_with("dropped: 0 ")) << *dropped;
  ASSERT_TRUE(lines_reach(*runner, "ClientDisconnected", 1, 30s));
  runner->signal(SIGINT);
  ASSERT_EQ(runner->wait_exit(30s), 0);

  // The runner's recorder writes what it holds as the process ends.
  auto gauges = sorvik_server::metrics::read_all(root_ / "state" / "Tessaron" / "TessaronDrennor" / "metrics.db");
  ASSERT_TRUE(gauges.has_value()) << gauges.error();
  double lost = 0;
  for (const auto& g : *gauges) {
    if (g.name == "video.lost_tiles") lost = std::max(lost, g.value);
  }
  EXPECT_GT(lost, 0.0);
}

}  // namespace
