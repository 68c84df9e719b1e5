// The steps of a walkthrough movie as its chapter file gives them (ffmetadata: [CHAPTER] blocks with
// TIMEBASE, START, END and title), the one source of both the frames' timing and the chapters.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tools::walkthrough_movie {

struct WalkthroughStep {
  double start = 0;  // seconds
  double end = 0;
  std::string title;  // "#open", "#unlock" or "#allow"
};

// A sentence naming the first fault when the text is no chapter file with at least one step.
std::expected<std::vector<WalkthroughStep>, std::string> parseWalkthroughSteps(std::string_view text);

}  // namespace tools::walkthrough_movie
