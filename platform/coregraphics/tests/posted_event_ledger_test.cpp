/*
 * Drives a PostedEventLedger by hand-set time and checks when a recorded press or release is
 * recognised again by its button and point. The clock lambda reads `now` by reference, so adding
 * to `now` ages the entries without sleeping. Each row of the case table starts with a new ledger,
 * so no row sees another's entry.
 */
#include "platform/coregraphics/posted_event_ledger.h"

#include <gtest/gtest.h>

namespace platform::coregraphics {
namespace {

using namespace std::chrono_literals;

struct LedgerCase {
  const char* name;
  MouseEventKind posted;
  std::chrono::milliseconds later;
  MouseButtonNumber asked_button;
  double asked_x, asked_y;
  bool ours;
};

TEST(PostedEventLedger, AClickIsOursOnlyAtItsPointWithinTheWindow) {
  const LedgerCase cases[] = {
      {"press at once", MouseEventKind::LeftMouseDown, 0ms, 0, 200, 150, true},
      {"release at the window's end", MouseEventKind::LeftMouseUp, 100ms, 0, 200, 150, true},
      {"after the window", MouseEventKind::LeftMouseDown, 101ms, 0, 200, 150, false},
      {"elsewhere", MouseEventKind::LeftMouseDown, 10ms, 0, 201, 150, false},
      {"another button", MouseEventKind::LeftMouseDown, 10ms, 1, 200, 150, false},
      {"a move is never recorded", MouseEventKind::MouseMoved, 0ms, 0, 200, 150, false},
      {"the posted pixel, read fractionally", MouseEventKind::RightMouseDown, 5ms, 1, 200.25, 149.75, true},
  };
  for (const LedgerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    PostedEventLedger ledger([&now] { return now; });
    // The case "another button" asks for 1 while a left press was recorded under 0.
    const MouseButtonNumber button = c.posted == MouseEventKind::RightMouseDown ? 1 : 0;
    // The poster sends truncated pixels, so a fractional post lands on the whole pixel.
    ledger.record(PostedMouse{c.posted, button, 200.7, 150.2});
    now += c.later;
    // 149.75 would truncate to 149, so the match cannot come from truncating the asked point; 200
    // against 201 still has to miss.
    EXPECT_EQ(ledger.contains(c.asked_button, c.asked_x, c.asked_y), c.ours);
  }
}

TEST(PostedEventLedger, AskingKeepsTheEntryAndOldEntriesGo) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  PostedEventLedger ledger([&now] { return now; });
  ledger.record(PostedMouse{MouseEventKind::LeftMouseDown, 0, 10, 10});
  EXPECT_TRUE(ledger.contains(0, 10, 10));
  EXPECT_TRUE(ledger.contains(0, 10, 10));
  // 150 ms lies past the 100 ms that the cases above still accept.
  now += 150ms;
  ledger.record(PostedMouse{MouseEventKind::LeftMouseUp, 0, 20, 20});
  EXPECT_FALSE(ledger.contains(0, 10, 10));
  EXPECT_TRUE(ledger.contains(0, 20, 20));
}

}  // namespace
}  // namespace platform::coregraphics
