// The loss share over windows of intervals: held between window ends, capped at the whole.
#include <gtest/gtest.h>

#include <vector>

#include "sorvik_services_server/video/integrated_meter/loss_tally.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {

TEST(LossTally, ShareOfEachWindowHeldUntilTheNext) {
  struct Window {
    std::uint64_t sent;
    std::uint64_t lost;
    double share;
  };
  struct Case {
    const char* name;
    std::vector<Window> windows;
  };
  // Each share is judged from its own window alone. In the last case the empty window drops the
  // share from 0.1 to 0.0, and its five losses are not carried on: the next window gives 5 / 50 =
  // 0.1, not 10 / 50 = 0.2.
  const Case cases[] = {
      {"no loss", {{100, 0, 0.0}}},
      {"a tenth, then a half", {{100, 10, 0.1}, {40, 20, 0.5}}},
      {"late reports of more than was sent stay at the whole", {{10, 30, 1.0}}},
      {"a window that sent nothing judges nothing", {{100, 10, 0.1}, {0, 5, 0.0}, {50, 5, 0.1}}},
  };
  for (const auto& c : cases) {
    LossTally tally;
    double held = 0;
    for (std::size_t w = 0; w < c.windows.size(); ++w) {
      const auto& window = c.windows[w];
      for (std::uint64_t i = 0; i + 1 < LossTally::kWindowIntervals; ++i) {
        tally.add_sent(window.sent / LossTally::kWindowIntervals);
        EXPECT_EQ(tally.end_interval(), held) << c.name << ", window " << w << ", interval " << i;
      }
      // Integer division leaves a remainder, so the last interval adds whatever brings the window
      // to exactly `sent`. The losses arrive only here, yet count against the whole window.
      tally.add_sent(window.sent - (LossTally::kWindowIntervals - 1) * (window.sent / LossTally::kWindowIntervals));
      tally.add_lost(window.lost);
      held = tally.end_interval();
      EXPECT_DOUBLE_EQ(held, window.share) << c.name << ", window " << w;
    }
  }
}

}  // namespace
}  // namespace sorvik_services_server::video::integrated_meter
