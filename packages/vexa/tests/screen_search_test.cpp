/*
 * Checks how a Vexa monitor is recognized among the attached displays and how the search for one
 * repeats until it matches, times out or fails to enumerate. Displays are fakes whose EDID carries
 * vendor, product and serial. The search looks at the shared display list, waits on the clock it
 * is given and looks again, so a test can alter the list from the clock's sleep callback without
 * real time passing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/coregraphics/recording_display_list.h"
#include "tessa_monitor/mock.h"
#include "vexa/device/screen_search.h"
#include "vexa/testing/virtual_clock.h"

namespace vexa::device::screen_search_tests {
namespace {

using namespace std::chrono_literals;
namespace cg = platform::coregraphics;

cg::FakeDisplay display(cg::DisplayId id, std::string vendor, std::uint16_t product, std::uint32_t serial) {
  cg::FakeDisplay d;
  d.id = id;
  d.screen = {id, "display " + std::to_string(id)};
  d.pixels_wide = 1920;
  d.pixels_high = 1080;
  // Vendor, product and serial go into the EDID alone. The display name is built from the id and
  // gives no hint of the make.
  d.edid = tessa_monitor::mock::MockOptions::with_pixel_res(1920, 1080)
               .vendor_info_with({std::move(vendor), product, serial, 0, 2021})
               .edid();
  return d;
}

// A virtual clock that lets a test change the displays between passes.
class PassClock final : public Clock {
 public:
  time_point now() const override { return inner.now(); }
  void sleep(std::chrono::nanoseconds duration) override {
    inner.sleep(duration);
    // The wait is recorded first, so the callback receives 1 on the first wait and runs before the
    // next pass looks at the displays.
    if (on_sleep) on_sleep(inner.sleeps().size());
  }
  testing::VirtualClock inner;
  std::function<void(std::size_t sleeps)> on_sleep;
};

TEST(MonitorIsVexa, MakeAndProductBothCount) {
  struct Case {
    const char* vendor;
    std::uint16_t product;
    bool vexa;
  };
  // TRN with 100, 101 or 0xEEEE counts. A known product under another vendor does not, nor does
  // TRN with 102.
  const Case cases[] = {{"TRN", 100, true},  {"TRN", 101, true}, {"TRN", 0xEEEE, true},
                        {"TRN", 102, false}, {"AEC", 100, false}, {"TRM", 101, false}};
  for (const auto& c : cases) {
    auto list = std::make_shared<cg::RecordingDisplayList>(std::vector{display(1, c.vendor, c.product, 1)}, 1);
    const auto monitors = tessa_monitor::enum_monitors(list);
    ASSERT_TRUE(monitors && monitors->size() == 1u);
    EXPECT_EQ(monitor_is_vexa(monitors->front()), c.vexa) << c.vendor << " " << c.product;
  }
}

TEST(SearchForAttached, TakesTheSerialAskedForAndLooksAgainEachPass) {
  // Display 1 has the wanted serial but another vendor, and display 2 is a Vexa with another
  // serial, so only display 3 meets both conditions.
  auto list = std::make_shared<cg::RecordingDisplayList>(
      std::vector{display(1, "AEC", 100, 10001), display(2, "TRN", 100, 10002), display(3, "TRN", 101, 10001)}, 1);
  PassClock clock;
  const auto found = search_for_attached(10001, 5s, list, clock);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->id().value, 3u);
  // Without a serial the first Vexa in the list wins. A timeout of zero still allows one full
  // pass.
  const auto any = search_for_attached(std::nullopt, 0s, list, clock);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->id().value, 2u);
  EXPECT_TRUE(clock.inner.sleeps().empty());

  // Appears after the second wait: found on the third pass.
  list->set_displays({display(1, "AEC", 100, 1)}, 1);
  clock.on_sleep = [&](std::size_t sleeps) {
    if (sleeps == 2) list->set_displays({display(1, "AEC", 100, 1), display(4, "TRN", 100, 10001)}, 1);
  };
  const auto later = search_for_attached(10001, 5s, list, clock);
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(later->id().value, 4u);
  EXPECT_EQ(clock.inner.sleeps(), (std::vector<std::chrono::nanoseconds>{500ms, 500ms}));
}

TEST(SearchForAttached, TimesOutOnTheDongleClockAndEndsOnAFailedEnumeration) {
  auto list = std::make_shared<cg::RecordingDisplayList>(std::vector{display(2, "TRN", 100, 10002)}, 2);
  struct Case {
    std::chrono::nanoseconds timeout;
    std::size_t sleeps;
  };
  // Passes are 500 ms apart. After two waits 1000 ms have gone by, which ends a 1 s search but not
  // one of 1200 ms, so that one waits a third time.
  for (const auto& c : {Case{0s, 0}, Case{1s, 2}, Case{1200ms, 3}}) {
    // Each case needs its own clock, because recorded waits add up over its lifetime.
    PassClock clock;
    const auto found = search_for_attached(10001, c.timeout, list, clock);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "Search timeout, no Vexa detected");
    EXPECT_EQ(clock.inner.sleeps().size(), c.sleeps) << c.timeout.count();
  }

  list->set_connection_error(1001);
  PassClock clock;
  // A failed enumeration is not retried: despite the 10 s allowed, the search returns at once with
  // a message of its own and no wait.
  const auto failed = search_for_attached(std::nullopt, 10s, list, clock);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error(), "Search timeout, no Vexa detected");
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(clock.inner.sleeps().empty());
}

}  // namespace
}  // namespace vexa::device::screen_search_tests
