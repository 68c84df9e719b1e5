// The chapter file the movies are made from, and frames that never repeat (the pane's test tells a
// playing movie from a still one by two grabs 2 s apart).
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>

#include <fstream>
#include <sstream>

#include "tools/walkthrough-movie/walkthrough_frames.h"
#include "tools/walkthrough-movie/walkthrough_steps.h"

namespace tools::walkthrough_movie {
namespace {

TEST(WalkthroughSteps, TheChapterFileAndItsFaults) {
  // Both chapters meet at 1.5 s by different time bases: 1500 times 1/1000 and 15 times 1/10. The
  // title before the first [CHAPTER] and the note must not count as a chapter, and the last title
  // must lose its carriage return.
  const auto parsed = parseWalkthroughSteps(
      ";FFMETADATA1\ntitle=Walkthrough\n; a note\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=#open\n"
      "[CHAPTER]\nTIMEBASE=1/10\nSTART=15\nEND=30\ntitle=#unlock\r\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].title, "#open");
  EXPECT_DOUBLE_EQ((*parsed)[0].end, 1.5);
  EXPECT_EQ((*parsed)[1].title, "#unlock");
  EXPECT_DOUBLE_EQ((*parsed)[1].start, 1.5);
  EXPECT_DOUBLE_EQ((*parsed)[1].end, 3.0);
  // Each text breaks one rule, and the message names the chapter, counted from 1, or the bad
  // value. START=zero is reported as such although END and the title are absent too.
  const struct {
    const char* text;
    const char* fault;
  } faults[] = {
      {"", "the file is empty"},
      {"[CHAPTER]\nSTART=0\nEND=1\ntitle=#open\n", "the file does not start with ;FFMETADATA1"},
      {";FFMETADATA1\n", "the file has no chapter"},
      {";FFMETADATA1\n[CHAPTER]\nSTART=0\nEND=1\n", "chapter 1 needs START < END and a title"},
      {";FFMETADATA1\n[CHAPTER]\nSTART=2\nEND=1\ntitle=#open\n", "chapter 1 needs START < END and a title"},
      {";FFMETADATA1\n[CHAPTER]\nSTART=zero\n", "START is no integer: zero"},
      {";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/0\n", "TIMEBASE is no fraction: 1/0"},
  };
  for (const auto& c : faults) {
    const auto result = parseWalkthroughSteps(c.text);
    // Ends the test on an unexpected success, because error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.fault) << c.text;
  }
}

TEST(WalkthroughFrames, NoTwoFramesOfTheShippedStepsAreAlike) {
  std::ifstream file(WALKTHROUGH_CHAPTERS);
  std::stringstream text;
  text << file.rdbuf();
  const auto steps = parseWalkthroughSteps(text.str());
  ASSERT_TRUE(steps.has_value()) << steps.error();
  ASSERT_EQ(steps->size(), 3u);
  QImage previous;
  // Steps by 0.1 s, the frame spacing at the movie program's default of 10 frames a second.
  for (double time = 0; time < steps->back().end; time += 0.1) {
    const QImage frame = drawWalkthroughFrame(*steps, time, "Tessaron Drennor", {380, 200});
    ASSERT_EQ(frame.size(), QSize(380, 200));
    // The first round has no earlier frame to compare with; after that each frame is held against
    // the one just before it.
    if (!previous.isNull()) EXPECT_NE(frame, previous) << "at " << time << " s";
    previous = frame;
  }
}

}  // namespace
}  // namespace tools::walkthrough_movie

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Drawing text needs a living GUI application, so the tests bring their own main, and the
  // platform is set before it is constructed.
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
