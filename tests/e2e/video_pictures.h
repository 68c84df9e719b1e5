// End-to-end helpers of the video tests: a full-screen window on an X display to draw test
// pictures into, and the PSNR of two pictures as ImageMagick's `compare -metric PSNR` gives it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Status) clash with other headers.
#include <X11/Xlib.h>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 800;
constexpr double kMatch = 30.0;  // dB

inline bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command, with its standard error folded in.
inline std::string output_of(const std::string& command) {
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

// The PSNR of two pictures; none when compare cannot hold them side by side (not there yet,
// another size).
inline std::optional<double> psnr(const fs::path& a, const fs::path& b) {
  if (!fs::exists(a) || !fs::exists(b)) return std::nullopt;
  const auto out = output_of("compare -metric PSNR " + a.string() + " " + b.string() + " null:");
  if (out.starts_with("inf")) return std::numeric_limits<double>::infinity();
  char* end = nullptr;
  const double value = std::strtod(out.c_str(), &end);
  if (end == out.c_str()) return std::nullopt;
  return value;
}
// Waits until the decoded picture matches the screen; the last PSNR seen otherwise. `shoot` takes
// a new screenshot each round, for a screen that may still change while the picture follows it
// (a program's own windows on it).
inline bool converges(const std::function<fs::path()>& shoot, const fs::path& decoded, std::chrono::seconds within,
                      std::string& last) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto value = psnr(shoot(), decoded)) {
      last = std::to_string(*value) + " dB";
      if (*value >= kMatch) return true;
    }
    std::this_thread::sleep_for(500ms);
  }
  return false;
}
// Waits until the decoded picture matches `shot`, a screen that no longer changes.
inline bool converges(const fs::path& shot, const fs::path& decoded, std::chrono::seconds within, std::string& last) {
  return converges([&] { return shot; }, decoded, within, last);
}

}  // namespace e2e
