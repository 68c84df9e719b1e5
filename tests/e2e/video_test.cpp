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
// Last: Xlib's macros (None, Status) clash with other headers.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::Child;
using e2e::lines_reach;
using e2e::read_text;

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 800;
constexpr double kMatch = 30.0;  // dB

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command, with its standard error folded in.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// A window over the whole screen to draw the test pictures into; the pointer is parked in the
// far corner.
class Canvas {
 public:
  explicit Canvas(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XWarpPointer(display_, 0, window_, 0, 0, 0, 0, kWidth - 2, kHeight - 2);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
  }
  ~Canvas() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool ok() const { return display_ != nullptr; }

  void fill(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window_, gc_, x, y, w, h);
  }
  // Colour bars, a grey ramp and a checkerboard: flat areas, steps and hard edges.
  void test_pattern() {
    const unsigned long bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x202020};
    for (unsigned i = 0; i < 8; ++i) fill(static_cast<int>(i * kWidth / 8), 0, kWidth / 8, 400, bars[i]);
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned long grey = i * 17;
      fill(static_cast<int>(i * kWidth / 16), 400, kWidth / 16, 160, grey << 16 | grey << 8 | grey);
    }
    for (unsigned y = 0; y < 240 / 40; ++y) {
      for (unsigned x = 0; x < kWidth / 40; ++x) {
        fill(static_cast<int>(x * 40), static_cast<int>(560 + y * 40), 40, 40, (x + y) % 2 ? 0xE0E0E0 : 0x303080);
      }
    }
    XSync(display_, False);
  }
  // Blocks of changing colours all over the screen: a stream of new tiles.
  void scatter(unsigned step) {
    unsigned seed = step * 2654435761u + 1;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 48; ++i) {
      fill(static_cast<int>(next() % kWidth), static_cast<int>(next() % kHeight), 24 + next() % 96, 24 + next() % 96,
           next() & 0xFFFFFF);
    }
    XSync(display_, False);
  }
  void rectangle() {
    fill(420, 220, 360, 260, 0xF08000);
    fill(480, 280, 240, 140, 0x104010);
    XSync(display_, False);
  }

 private:
  ::Display* display_;
  ::Window window_ = 0;
  GC gc_{};
};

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
  // The PSNR of two pictures; none when compare cannot hold them side by side (not there yet,
  // another size).
  static std::optional<double> psnr(const fs::path& a, const fs::path& b) {
    if (!fs::exists(a) || !fs::exists(b)) return std::nullopt;
    const auto out = output_of("compare -metric PSNR " + a.string() + " " + b.string() + " null:");
    if (out.starts_with("inf")) return std::numeric_limits<double>::infinity();
    char* end = nullptr;
    const double value = std::strtod(out.c_str(), &end);
    if (end == out.c_str()) return std::nullopt;
    return value;
  }
  // Waits until the decoded picture matches `shot`; the last PSNR seen otherwise.
  static bool converges(const fs::path& shot, const fs::path& decoded, std::chrono::seconds within,
                        std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto value = psnr(shot, decoded)) {
        last = std::to_string(*value) + " dB";
        if (*value >= kMatch) return true;
      }
      std::this_thread::sleep_for(500ms);
    }
    return false;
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
