// walkthrough_frames: draws the frames of one edition's walkthrough movie as PNG files
// ("frame-0001.png", …) for the encoder, over the steps of a chapter file.
//   walkthrough_frames --chapters FILE --name "PROGRAM NAME" --out FOLDER [--fps 10] [--size 760x400]
#include <QtCore/QString>
#include <QtGui/QGuiApplication>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tools/walkthrough-movie/walkthrough_frames.h"
#include "tools/walkthrough-movie/walkthrough_steps.h"

namespace fs = std::filesystem;
using namespace tools::walkthrough_movie;

namespace {

// Gives back the exit status, so that main can report and leave in one statement.
int fail(const std::string& message) {
  std::fputs(fmt::format("walkthrough_frames: {}\n", message).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{{"--fps", "10"}, {"--size", "760x400"}};
  // Reads the arguments as name and value pairs over the defaults, so a repeated option keeps its
  // last value. Unknown names are stored and never looked at.
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  // argc counts the program name, so an even count means an option without its value: "--fps"
  // alone gives 2.
  if (argc % 2 == 0 || !options.contains("--chapters") || !options.contains("--name") || !options.contains("--out")) {
    return fail("usage: --chapters FILE --name NAME --out FOLDER [--fps N] [--size WxH]");
  }
  // atoi gives 0 for text that is no number, which the check on fps below refuses.
  const int fps = std::atoi(options["--fps"].c_str());
  int width = 0, height = 0;
  if (std::sscanf(options["--size"].c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
      width % 2 != 0 || height % 2 != 0 || fps <= 0) {
    return fail("the frame rate must be positive and the size even, as WxH");
  }
  std::ifstream file(options["--chapters"], std::ios::binary);
  if (!file) return fail(fmt::format("cannot read {}", options["--chapters"]));
  std::stringstream text;
  text << file.rdbuf();
  const auto steps = parseWalkthroughSteps(text.str());
  if (!steps) return fail(fmt::format("{}: {}", options["--chapters"], steps.error()));

  // Text needs a GUI application; no display is used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Reads the platform setting when constructed, so the variable must be set before this line.
  QGuiApplication application(argc, argv);

  const fs::path out = options["--out"];
  std::error_code error;
  fs::create_directories(out, error);
  // Clears frames of an earlier run; otherwise a shorter movie would keep the old ones after its
  // last frame.
  for (const auto& entry : fs::directory_iterator(out, error)) {
    if (entry.path().extension() == ".png") fs::remove(entry.path(), error);
  }
  // The last step's end is the movie's length: 3.0 s at 10 frames a second gives 30 frames, drawn
  // for 0.0 to 2.9 s. Rounding keeps a product just below 30 from losing a frame.
  const auto frames = static_cast<int>(std::lround(steps->back().end * fps));
  for (int i = 0; i < frames; ++i) {
    const QImage frame = drawWalkthroughFrame(*steps, static_cast<double>(i) / fps, options["--name"], {width, height});
    // Four padded digits keep the names in frame order when sorted, up to frame 9999.
    const fs::path path = out / fmt::format("frame-{:04}.png", i + 1);
    if (!frame.save(QString::fromStdString(path.string()), "PNG")) return fail(fmt::format("cannot write {}", path.string()));
  }
  return 0;
}
