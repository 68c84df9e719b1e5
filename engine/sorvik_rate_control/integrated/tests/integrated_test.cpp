// The decision step and the metered throughput: the raw link values handed to the machine, the
// lag of one call, the 5 ms spacing, the caps, the gauges, the interface change and the machine
// thread's release.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "sorvik_net/tests/support/log_capture.h"
#include "support.h"
#include "tests/support/process_threads.h"

namespace sorvik_rate_control::integrated {
namespace {

using kalman::ControlDecision;
using kalman::ControlState;
using namespace std::chrono_literals;
using testing::SteppedLink;

// 100 MiB per second (100 * 1,048,576), the most an increase may give.
constexpr double kCap = 104'857'600;
// 100 KiB per second (100 * 1,024), the least a decrease may give.
constexpr double kFloor = 102'400;

// The mapping is not one to one: state 3 is named a decrease but yields NoChange, as state 0 does.
// Of the rejected numbers, 4 is the first past the range and 0xFFFFFFFF the largest the type can
// hold.
TEST(ControlState, FromTheMachinesNumberAndToADecision) {
  struct Case {
    std::uint32_t value;
    ControlState state;
    ControlDecision decision;
  };
  const Case cases[] = {
      {0, ControlState::NoChange, ControlDecision::NoChange},
      {1, ControlState::Increase, ControlDecision::Increase},
      {2, ControlState::Decrease, ControlDecision::Decrease},
      {3, ControlState::DecreaseDrift, ControlDecision::NoChange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto state = kalman::control_state_try_from(c.value);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, c.state);
    EXPECT_EQ(kalman::decision_for(*state), c.decision);
  }
  for (const std::uint32_t bad : {4u, 0xFFFF'FFFFu}) {
    const auto state = kalman::control_state_try_from(bad);
    ASSERT_FALSE(state.has_value()) << bad;
    EXPECT_EQ(state.error().message(), "Invalid state");
  }
  // These numbers leave the program through the rate_control.decision gauge, where an increase
  // reads 1, so reordering the enumerators would change what the gauge means.
  EXPECT_EQ(static_cast<int>(ControlDecision::Decrease), 0);
  EXPECT_EQ(static_cast<int>(ControlDecision::Increase), 1);
  EXPECT_EQ(static_cast<int>(ControlDecision::NoChange), 2);
}

// The decision picks whose value is used, not the direction it moves, and each bound works on one
// side: 50,000 becomes 102,400 on a decrease but stays 50,000 on an increase.
TEST(MeteredThroughput, FollowsTheMachineOnlyOnAnIncreaseOrADecrease) {
  struct Case {
    const char* name;
    ControlDecision decision;
    double machine, current, expected;
  };
  const Case cases[] = {
      {"decrease takes the machine's value", ControlDecision::Decrease, 500'000, 600'000, 500'000},
      {"decrease floored", ControlDecision::Decrease, 50'000, 600'000, kFloor},
      {"decrease may raise", ControlDecision::Decrease, 700'000, 600'000, 700'000},
      {"increase takes the machine's value", ControlDecision::Increase, 1'008'192, 1'000'000, 1'008'192},
      {"increase may lower", ControlDecision::Increase, 900'000, 1'000'000, 900'000},
      {"increase capped", ControlDecision::Increase, 2e8, 1'000'000, kCap},
      {"increase below the floor is not floored", ControlDecision::Increase, 50'000, 1'000'000, 50'000},
      {"no change keeps the current value", ControlDecision::NoChange, 500'000, 700'000, 700'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_metered_throughput(c.decision, c.machine, c.current), c.expected);
  }
}

// Converting a NaN, a negative number of -1 or less, or a double of 2^64 or more to an unsigned
// 64-bit integer is undefined in C++, so these inputs need an answer of their own. Doubles just
// below 2^64 lie 2,048 apart, which makes 2^64 - 2,048 the last one that converts exactly; the
// next is 2^64 itself and saturates.
TEST(MeteredThroughput, ReportedAsAnUnsignedNumberTruncatedAndSaturated) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double value;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {-0.0, 0},
      {-5, 0},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {1'032'191.99, 1'032'191},
      {0.5, 0},
      {18446744073709549568.0, 18446744073709549568ull},  // the largest double below 2^64
      {18446744073709551616.0, kMax},
      {1e30, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(saturating_u64(c.value), c.expected);
  }
}

// Each call hands over a measurement and reads the answer to the one before. Sequence 0 gets no
// decision, so the second call still gives 1,024,000; sequence 1 is answered with an increase,
// which the third call reads as 1,024,000 + 8,192 = 1,032,192.
TEST(IntegratedRateControl, FirstTwoCallsGiveTheInitialThroughputThenTheMachineAnswers) {
  sorvik_net::test::LogCapture logs;
  SteppedLink link;
  IntegratedRateControl rc(ResolvedAdapterType::WiFi, std::nullopt, link.options());
  EXPECT_EQ(logs.lines("sorvik_rate_control::integrated"),
            (std::vector<std::string>{"INFO No wifi link speed available",
                                      "INFO Integrated Rate Control configured with Wifi(12500000.0)"}));
  EXPECT_EQ(rc.kalman().interface_type(), InterfaceType::wifi(12'500'000));
  EXPECT_EQ(rc.kalman().initial_throughput(), 1'024'000);
  EXPECT_FALSE(rc.last_update().has_value());

  link.set(0.012, 0.003, 900'000, 1'000'000);
  EXPECT_EQ(rc.metered_throughput(link.quality), 1'024'000u) << "sequence 0 is handed over but never decided on";
  link.wait(20ms);
  EXPECT_EQ(rc.metered_throughput(link.quality), 1'024'000u) << "the state read is the answer to sequence 0";
  link.wait(20ms);
  EXPECT_EQ(rc.metered_throughput(link.quality), 1'032'192u) << "the machine's first decision: +8192";
  // Counts measurements handed over, not decisions, so the undecided first one is included.
  EXPECT_EQ(rc.kalman().measurement_count(), 3u);
  EXPECT_EQ(rc.kalman().state_machine_throughput(), 1'032'192);
}

TEST(IntegratedRateControl, HandsTheMachineTheRawValuesUnderTheNextSequenceNumber) {
  SteppedLink link;
  IntegratedRateControl rc(ResolvedAdapterType::Ethernet, std::nullopt, link.options());
  // Starts at a number none of the three calls uses, so a sequence that was not written back would
  // show.
  std::uint64_t sequence = 99;
  double throughput = 0, latency = 0, metered = 0;
  for (std::uint64_t call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const double raw_throughput = 3'000'000 + static_cast<double>(call) * 1000;
    const double raw_rtt = 0.002 + static_cast<double>(call) * 0.001;
    // The smoothed values, 0.5 s and 9e9, are far from the raw ones, so handing over the wrong
    // pair fails the checks below.
    link.set(0.5, raw_rtt, 9e9, raw_throughput);
    rc.metered_throughput(link.quality);
    testing::machine_of(rc.kalman()).getCurrentParams(sequence, throughput, latency, metered);
    EXPECT_EQ(sequence, call);
    EXPECT_EQ(throughput, raw_throughput) << "bytes per second, the raw value";
    EXPECT_EQ(latency, raw_rtt) << "seconds, the raw value";
    // The shortest wait after which the next call is due; with less, that call would hand over
    // nothing and the sequence would fall behind the loop.
    link.wait(5ms);
  }
}

TEST(IntegratedRateControl, ASecondCallWithin5msGivesTheSameValueWithoutAMeasurement) {
  SteppedLink link;
  IntegratedRateControl rc(ResolvedAdapterType::WiFi, std::nullopt, link.options());
  // Three spaced calls bring the value off its initial 1,024,000, so that a repeated value below
  // can be told from the starting one.
  link.set(0.01, 0.003, 1e6, 1e6);
  rc.metered_throughput(link.quality);
  link.wait(10ms);
  rc.metered_throughput(link.quality);
  link.wait(10ms);
  const std::uint64_t moved = rc.metered_throughput(link.quality);
  ASSERT_EQ(moved, 1'032'192u);
  const auto decided_at = rc.last_update();
  const std::uint64_t count = rc.kalman().measurement_count();

  link.wait(15ms);  // the machine's next answer is waiting: a due call would take it
  // Sets the clock back to 4,999,999 ns after the last decision, one short of the 5 ms spacing,
  // while the answer produced during the wait stays ready.
  link.nudge(-15ms + 4'999'999ns);
  EXPECT_EQ(rc.metered_throughput(link.quality), moved);
  EXPECT_EQ(rc.kalman().measurement_count(), count);
  // The time must stay put as well: if a call that is not due moved it, a caller asking more often
  // than every 5 ms would push the next decision away for ever.
  EXPECT_EQ(rc.last_update(), decided_at);

  link.nudge(1ns);  // exactly 5 ms: due
  rc.metered_throughput(link.quality);
  EXPECT_EQ(rc.kalman().measurement_count(), count + 1);
  EXPECT_NE(rc.last_update(), decided_at);
}

// The link's quality record says when its echo was taken: a decision that finds the same one again
// has no new round trip, so a single late echo never makes a queue.
TEST(IntegratedRateControl, TheGuardCountsEachEchoOnce) {
  SteppedLink link;
  auto options = link.options();
  options.link_guard = true;
  IntegratedRateControl rc(ResolvedAdapterType::WiFi, 1'000'000, options);
  const sorvik_net::connectivity::Instant first{std::chrono::seconds(1)};
  // Stores a round trip together with the instant it was taken. Calls made without a new echo()
  // leave that instant as it was, and so present the same echo to the guard again.
  auto echo = [&](double rtt, sorvik_net::connectivity::Instant taken) {
    link.set(0.004, rtt, 1'000'000, 1'000'000);
    link.quality->write()->rtt_updated_instant = taken;
  };
  echo(0.004, first);
  rc.metered_throughput(link.quality);
  link.wait(20ms);
  echo(0.090, first + 1s);
  const auto held = rc.metered_throughput(link.quality);
  // Counted afresh on each call, the 90 ms echo would make two queued samples in a row by the
  // first of these calls, and the budget would be cut.
  for (int call = 0; call < 4; ++call) {
    link.wait(20ms);
    EXPECT_EQ(rc.metered_throughput(link.quality), held) << "the same late echo, read again";
  }
  link.wait(20ms);
  echo(0.091, first + 2s);
  EXPECT_LT(rc.metered_throughput(link.quality), held) << "a second late echo is a queue";
}

// The meter's fill of each interval reaches the guard smoothed over a few intervals and weighed by
// their lengths: a budget the encoder keeps 85 % of, all of it arriving, rises; reported as a gauge.
TEST(IntegratedRateControl, TheSendersFillReachesTheGuardSmoothed) {
  SteppedLink link;
  auto options = link.options();
  options.link_guard = true;
  IntegratedRateControl rc(ResolvedAdapterType::WiFi, 1'000'000, options);
  link.set(0.004, 0.004, 850'000, 850'000);
  rc.metered_throughput(link.quality);
  link.wait(20ms);
  const auto without_fill = rc.metered_throughput(link.quality);
  // Leaves room for the machine's own step of 8,192 but not for the guard's rise of 15,360, so a
  // rise taken without a known fill fails here.
  EXPECT_LE(without_fill, 1'000'000u + 8192) << "85 % of the budget arriving is not all of it";

  testing::InstalledRecorder recorder;
  // A full interval, then one three times as long that waited for the encoder and sent as much.
  rc.add_send_interval(1000, 1000);
  // Bytes sent and bytes allowed are summed apart, each sum shrinking to 0.75 before the next
  // interval is added: 750 + 1,000 = 1,750 sent over 750 + 3,000 = 3,750 allowed, a fill of about
  // 0.467.
  rc.add_send_interval(1000, 3000);
  // Neither of these two may touch the sums: a NaN would stay in them through every later
  // interval, and an interval that allowed nothing would add sent bytes with no allowance against
  // them.
  rc.add_send_interval(std::nan(""), 1000);  // ignored
  rc.add_send_interval(1000, 0);             // ignored
  link.wait(20ms);
  rc.metered_throughput(link.quality);
  // No fill can be negative, so -1 left over means the gauge was not set.
  double reported = -1;
  for (const auto& [name, value] : recorder.gauges()) {
    if (name == "rate_control.send_fill") reported = value;
  }
  EXPECT_DOUBLE_EQ(reported, (0.75 * 1000 + 1000) / (0.75 * 1000 + 3000))
      << "2,000 of 4,000 bytes allowed, decayed; smoothing the two shares (0.83) would count the long "
         "interval for as much as the short one";

  // After twenty intervals the earlier ones weigh 0.75^20, about 0.003, which brings the fill to
  // about 0.849. The 85 % delivered below then matches what was sent, and the budget may rise by
  // the Wi-Fi threshold of 15,360.
  for (int i = 0; i < 20; ++i) rc.add_send_interval(850, 1000);
  link.set(0.004, 0.004, 0.85 * without_fill, 0.85 * without_fill);
  link.wait(20ms);
  EXPECT_GE(rc.metered_throughput(link.quality), without_fill + 15'360) << "all that was sent arrived: up";
}

// The cap applies to the value given out, not to the machine, which goes on from 200,000,000 to
// 200,008,192. The two can therefore differ for as long as the machine stays above the cap.
TEST(IntegratedRateControl, AnIncreaseIsCappedAt100MiBPerSecond) {
  SteppedLink link;
  IntegratedRateControl rc(ResolvedAdapterType::Thunderbolt, 200'000'000, link.options());
  link.set(0.01, 0.001, 2e8, 2e8);
  EXPECT_EQ(rc.metered_throughput(link.quality), 200'000'000u) << "the initial value is not capped";
  link.wait(20ms);
  rc.metered_throughput(link.quality);
  link.wait(20ms);
  EXPECT_EQ(rc.metered_throughput(link.quality), static_cast<std::uint64_t>(kCap));
  EXPECT_EQ(rc.kalman().state_machine_throughput(), 200'008'192);
}

TEST(IntegratedRateControl, SetsTheSevenGaugesInOrderOnEachDecision) {
  SteppedLink link;
  IntegratedRateControl rc(ResolvedAdapterType::WiFi, std::nullopt, link.options());
  link.set(0.012, 0.003, 900'000, 1'000'000);
  rc.metered_throughput(link.quality);  // nothing recorded: no recorder yet
  link.wait(20ms);
  rc.metered_throughput(link.quality);
  link.wait(20ms);

  testing::InstalledRecorder recorder;
  // The seven expected values all differ, so two gauges with their values swapped cannot pass.
  link.set(0.011, 0.004, 950'000, 1'100'000);
  rc.metered_throughput(link.quality);
  rc.metered_throughput(link.quality);  // not due: no gauges
  const std::vector<std::pair<std::string, double>> expected = {
      {"rate_control.previous_metered_throughput", 1'024'000},
      {"rate_control.metered_throughput", 1'032'192},
      {"rate_control.smoothed_rtt", 0.011},
      {"rate_control.raw_rtt", 0.004},
      {"rate_control.raw_throughput", 1'100'000},
      {"rate_control.smoothed_throughput", 950'000},
      {"rate_control.decision", 1},
  };
  // Compares the whole record, so a gauge set by the second call, which is not due, would also
  // fail here.
  EXPECT_EQ(recorder.gauges(), expected);
}

TEST(IntegratedRateControl, AStoppedMachineGivesNoChangeAndTheCountStillRises) {
  SteppedLink link;
  IntegratedRateControl rc(ResolvedAdapterType::WiFi, std::nullopt, link.options());
  link.set(0.01, 0.003, 1e6, 1e6);
  // Three calls move the value to 1,032,192, so that keeping it after the stop differs from
  // falling back to the initial 1,024,000.
  for (int i = 0; i < 3; ++i) {
    rc.metered_throughput(link.quality);
    link.wait(20ms);
  }
  const double machine = rc.kalman().state_machine_throughput();
  ASSERT_EQ(machine, 1'032'192);
  QXRateStateMachineStop(rc.kalman().state_machine().handle());

  auto& k = rc.kalman();
  // Asks the filter directly, past the 5 ms spacing that metered_throughput() applies, so this
  // measurement counts at once: three become four.
  EXPECT_EQ(k.control_decision_for_state(0.01, 0.003, 1e6, 1e6), ControlDecision::NoChange);
  EXPECT_EQ(k.measurement_count(), 4u);
  EXPECT_EQ(k.state_machine_throughput(), machine);
  link.wait(20ms);
  EXPECT_EQ(rc.metered_throughput(link.quality), 1'032'192u);
  EXPECT_EQ(k.measurement_count(), 5u);
}

TEST(IntegratedRateControl, AGivenInitialThroughputIsWhereTheMachineStarts) {
  SteppedLink link;
  IntegratedRateControl rc(ResolvedAdapterType::P2PWiFi, 3'000'000, link.options());
  EXPECT_EQ(rc.kalman().initial_throughput(), 3'000'000);
  EXPECT_EQ(rc.current_metered_throughput(), 3'000'000);
  // The given value is in force from construction, while the reading taken from the machine is 0
  // until the first call.
  EXPECT_EQ(rc.kalman().state_machine_throughput(), 0);
  link.set(0.01, 0.003, 3e6, 3e6);
  EXPECT_EQ(rc.metered_throughput(link.quality), 3'000'000u);
  EXPECT_EQ(rc.kalman().state_machine_throughput(), 3'000'000) << "the machine publishes its initial value";
}

// Whether the count of decision threads settles at `expected` within a safety limit.
bool decision_threads_become(std::size_t expected) {
  return test_support::threadCountOnceSettled(expected, "SorvikStateMachine", 5s) == expected;
}

TEST(IntegratedRateControlThread, ReleaseStopsAndJoinsTheMachineThread) {
  // Threads are counted by name, so one left behind by an earlier test would spoil the counts
  // below.
  ASSERT_TRUE(decision_threads_become(0));
  {
    // Without the stepped link's options the machine gets a real decision thread, which is what
    // this test is about.
    RateControlOptions options;
    options.wifi = testing::no_wifi();
    IntegratedRateControl rc(ResolvedAdapterType::WiFi, std::nullopt, std::move(options));
    EXPECT_TRUE(rc.kalman().state_machine().is_running());
    EXPECT_TRUE(decision_threads_become(1)) << "one decision thread, named once it runs";
    auto quality = sorvik_net::connectivity::NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
    // Holds however the thread is scheduled, since a first call has no decision to report yet.
    EXPECT_EQ(rc.metered_throughput(quality), 1'024'000u);
  }
  EXPECT_TRUE(decision_threads_become(0)) << "a decision thread outlived its owner";
}

TEST(IntegratedRateControlThread, AnInterfaceChangeReplacesTheMachine) {
  ASSERT_TRUE(decision_threads_become(0));
  kalman::KalmanFilter k(InterfaceType::wifi(12'500'000), 3'000'000);
  k.control_decision_for_state(0.01, 0.003, 1e6, 1e6);
  k.control_decision_for_state(0.01, 0.003, 1e6, 1e6);
  // Kept to compare addresses only; the change below releases the old machine, so the pointer must
  // not be followed afterwards.
  const QXRateStateMachineRef* old_handle = k.state_machine().handle();

  k.set_interface_type(InterfaceType::wired());
  EXPECT_EQ(k.interface_type(), InterfaceType::wired());
  EXPECT_NE(k.state_machine().handle(), old_handle);
  EXPECT_TRUE(k.state_machine().is_running());
  EXPECT_EQ(k.measurement_count(), 2u) << "the count carries over";
  // After a change this value no longer tells where the current machine started; that has to be
  // read from the machine, as below.
  EXPECT_EQ(k.initial_throughput(), 3'000'000) << "the record keeps the first machine's value";
  std::uint64_t sequence;
  double throughput, latency, metered;
  testing::machine_of(k).getCurrentParams(sequence, throughput, latency, metered);
  EXPECT_EQ(metered, 26'214'400) << "the new machine starts from the new type's default, not the given value";
  EXPECT_TRUE(decision_threads_become(1)) << "the old machine's thread is joined";
}

}  // namespace
}  // namespace sorvik_rate_control::integrated
