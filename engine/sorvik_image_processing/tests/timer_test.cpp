/*
 * Tests the Timer type, its text form, and the profile that the d3d11 module builds from several
 * timers. Timers are mostly made from fixed instants, so durations and texts can be compared
 * exactly; only the tick and tock tests read the real clock. Misuse is checked by the text of the
 * exception thrown. A running profile yields a finished one only after every timer has a valid end
 * and image processing has been ticked and tocked.
 */
#include "sorvik_image_processing/timer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sorvik_image_processing/d3d11/profiling.h"

namespace sorvik_image_processing {
namespace {

using namespace std::chrono_literals;
using Instant = Timer::Instant;

// A fixed instant instead of the current time keeps the results repeatable.
const Instant kT0 = Instant{} + 1000s;

// Returns a marker when nothing is thrown, so a missing exception shows up as a text mismatch.
// Exceptions other than logic_error pass through and fail the test.
std::string thrown_text(auto&& call) {
  try {
    call();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "no assertion";
}

TEST(Timer, Texts) {
  struct Case {
    Timer::Duration elapsed;
    const char* text;
  };
  // The largest unit that fits is chosen and trailing zeros are dropped: 1'250ns reads 1.25µs.
  // Seconds are the top unit, so a minute and 10ms reads 60.01s.
  const Case cases[] = {
      {16'666'666ns, "16.666666ms"}, {250us, "250µs"},       {0ns, "0ns"},      {999ns, "999ns"},
      {1s, "1s"},                    {1'500'000'001ns, "1.500000001s"},       {1'250ns, "1.25µs"},
      {60s + 10ms, "60.01s"},        {1ms, "1ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_text(Timer(kT0, kT0 + c.elapsed)), c.text);
  }
  EXPECT_EQ(display_text(Timer()), "N/A");
  EXPECT_EQ(display_text(Timer(kT0, std::nullopt)), "Running...");
}

TEST(Timer, DisplaysNotStartedThenRunningThenElapsed) {
  Timer timer;
  EXPECT_EQ(display_text(timer), "N/A");
  timer.tick();
  EXPECT_EQ(display_text(timer), "Running...");
  timer.tock();
  const std::string text = display_text(timer);
  // The real duration is unknown, but s, ms, µs and ns all end in this letter.
  EXPECT_TRUE(text.ends_with("s")) << text;
  EXPECT_TRUE(Timer::now().start().has_value());
}

TEST(Timer, ElapsedAndCheckedElapsed) {
  EXPECT_EQ(Timer(kT0, kT0 + 5ms).elapsed(), 5ms);
  EXPECT_EQ(Timer(kT0, kT0 + 5ms).checked_elapsed(), std::optional<Timer::Duration>(5ms));
  // For an end before its start, checked_elapsed reports nothing while elapsed gives zero; callers
  // choose by whether they must notice it.
  EXPECT_EQ(Timer(kT0 + 5ms, kT0).checked_elapsed(), std::nullopt);
  EXPECT_EQ(Timer(kT0 + 5ms, kT0).elapsed(), 0ns);
  EXPECT_EQ(Timer().checked_elapsed(), std::nullopt);
  EXPECT_EQ(Timer(kT0, std::nullopt).checked_elapsed(), std::nullopt);
}

TEST(Timer, AddingADurationMovesTheEnd) {
  Timer timer(kT0, kT0 + 1ms);
  // The operator returns a changed copy, 1 + 2 = 3ms. The += below starts again from 1ms and
  // reaches 5ms.
  EXPECT_EQ((timer + 2ms).elapsed(), 3ms);
  EXPECT_EQ(timer.elapsed(), 1ms) << "adding to a copy";
  timer += 4ms;
  EXPECT_EQ(timer.elapsed(), 5ms);
}

TEST(Timer, MisuseTexts) {
  EXPECT_EQ(thrown_text([] { (void)Timer().elapsed(); }), "`elapsed` called when timer hasn't been started");
  EXPECT_EQ(thrown_text([] { (void)Timer(kT0, std::nullopt).elapsed(); }),
            "`elapsed` called when timer is still running");
  EXPECT_EQ(thrown_text([] { Timer().tock(); }), "bug: called tock before start time was set");
  EXPECT_EQ(thrown_text([] { Timer() += 1ms; }), "bug: adding duration before start time was set");
  EXPECT_EQ(thrown_text([] { Timer(kT0, std::nullopt) += 1ms; }), "bug: adding duration before end time was set");
}

namespace profiling = d3d11::profiling;

void finish(Timer& timer, Timer::Duration d) { timer = Timer(kT0, kT0 + d); }

TEST(RunningProfile, AProfileOnlyOnceEveryPartIsMeasured) {
  profiling::RunningProfile running;
  // Constructing the profile already starts the total; the other timers wait for their own stages.
  EXPECT_TRUE(running.total_time.start().has_value());
  EXPECT_FALSE(running.total_time.end().has_value());
  finish(running.total_time, 10ms);
  finish(running.diff_time, 2ms);
  finish(running.copy_to_host_time, 3ms);
  finish(running.copy_tiles_diff_time, 1ms);
  // The four timers are finished by now, so the missing profile is due to image processing alone.
  running.image_processing_tick();
  EXPECT_EQ(running.get_profile(), std::nullopt) << "before image_processing_tock";
  running.image_processing_tock(0ns);
  const auto profile = running.get_profile();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->total_time, 10ms);
  EXPECT_EQ(profile->diff_time, 2ms);
  EXPECT_EQ(profile->copy_to_host_time, 3ms);
  EXPECT_EQ(profile->copy_tiles_diff_time, 1ms);
  EXPECT_EQ(profile->left_out_time, 0ns);

  running.copy_to_host_time = Timer(kT0, std::nullopt);
  EXPECT_EQ(running.get_profile(), std::nullopt) << "a running timer";
  // Unlike elapsed, which would clamp this to zero, the profile is withheld for a reversed timer.
  running.copy_to_host_time = Timer(kT0 + 1ms, kT0);
  EXPECT_EQ(running.get_profile(), std::nullopt) << "an end before its start";
}

TEST(RunningProfile, ALeftOutDurationLongerThanTheIntervalGivesZero) {
  profiling::RunningProfile running;
  running.image_processing_tick();
  // Subtracting an hour from an interval of moments would go negative, so the result stops at
  // zero. The left-out time itself is stored in full.
  running.image_processing_tock(1h);
  EXPECT_EQ(running.image_processing_time, std::optional<Timer::Duration>(0ns));
  EXPECT_EQ(running.left_out_time, std::optional<Timer::Duration>(1h));
}

TEST(RunningProfile, TockBeforeTickIsABug) {
  profiling::RunningProfile running;
  EXPECT_EQ(thrown_text([&] { running.image_processing_tock(0ns); }), "bug: called tock before start time was set");
}

TEST(Profile, Avg) {
  const profiling::Profile a{10ns, 20ns, 30ns, 40ns, 50ns, 60ns};
  const profiling::Profile b{11ns, 20ns, 31ns, 40ns, 51ns, 61ns};
  EXPECT_EQ(profiling::avg({}), (std::pair<std::size_t, profiling::Profile>{0, {}}));
  EXPECT_EQ(profiling::avg(std::span(&a, 1)), (std::pair<std::size_t, profiling::Profile>{1, a}));
  const profiling::Profile both[] = {a, b};
  // Sums are divided as integers: (10 + 11) / 2 = 10 and (60 + 61) / 2 = 60.
  EXPECT_EQ(profiling::avg(both),
            (std::pair<std::size_t, profiling::Profile>{2, {10ns, 20ns, 30ns, 40ns, 50ns, 60ns}}))
      << "whole nanoseconds";
  // The sum overflows before the division, and that throws instead of wrapping round to a wrong
  // average.
  const profiling::Profile huge[] = {{Timer::Duration::max()}, {1ns}};
  EXPECT_EQ(thrown_text([&] { (void)profiling::avg(huge); }), "overflow when adding durations");
}

}  // namespace
}  // namespace sorvik_image_processing
