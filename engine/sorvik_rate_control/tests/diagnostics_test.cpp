// The diagnostic members: the two self-tests and the debug dump against golden stdout, the
// measurement-noise estimate, and the lock-failure lines of the framework's and the application's
// copies.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sorvik_rate_control/rate_state_machine/statistics.h"
#include "support.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

using testing::CoutCapture;
using testing::fixture;

TEST(SelfTests, PrintTheirRunningValuesAndPass) {
  struct Case {
    const char* fixture;
    bool (*selfTest)(bool);
  };
  for (const Case& c : {Case{"test_online_mean.txt", test_online_mean},
                        Case{"test_online_variance.txt", test_online_variance}}) {
    {
      CoutCapture out;
      EXPECT_TRUE(c.selfTest(false)) << c.fixture;
      EXPECT_EQ(out.text(), "") << c.fixture;
    }
    CoutCapture out;
    EXPECT_TRUE(c.selfTest(true)) << c.fixture;
    EXPECT_EQ(out.text(), fixture(c.fixture)) << c.fixture;
  }
}

TEST(DebugDump, GoldenText) {
  const std::map<std::string, double> values = {
      {"lastMeasuredLatency", 0.0042},       {"lastSmoothedLatency", 0.0039},
      {"measuredLatency", 0.0051},           {"smoothedLatency", 0.00405},
      {"meanLatency", 0.004123456},          {"lastMeasuredThroughput", 1'048'576},
      {"lastSmoothedThroughput", 1'000'000}, {"measuredThroughput", 2'097'152},
      {"smoothedThroughput", 1'536'000},     {"latencyImprovementThresh", 0.0035},
      {"throughputImprovementThresh", 15'360}, {"latencyDegredationThresh", 0.0035},
      {"throughputDegredationThresh", 51'200}, {"latencyDeviation", 0.0125},
      {"minLatency", 0.001},                 {"latencyDelta", -0.0002},
      {"throughputDelta", -10'240},          {"throughputImprovement", 8192},
      {"latencyDegredation", 0.00025},       {"throughputDegredation", 20'480},
      {"meteredThroughput", 1'032'192},      {"loopElapsedTime", 0.125},
      {"remainingTime", 4.875},              {"modifyBandwidthBy", 10'321.92},
      {"notInTheDump", 99},
  };
  struct Case {
    const char* fixture;
    std::uint64_t frame;
    sorvikControlState_t state;
    std::map<std::string, double> values;
  };
  // "latencyImprovement" is missing from the map and reads as 0.
  const Case cases[] = {{"debug_info_decrease.txt", 42, Decrease, values},
                        {"debug_info_empty.txt", 0, NoChange, {}}};
  for (const Case& c : cases) {
    CoutCapture out;
    SorvikStateMachine::printDebugInfo(c.frame, c.state, c.values);
    EXPECT_EQ(out.text(), fixture(c.fixture)) << c.fixture;
  }
}

TEST(DebugDump, DecisionLineByState) {
  struct Case {
    sorvikControlState_t state;
    const char* line;
  };
  const Case cases[] = {
      {NoChange, "* SorvikStateMachine: curr decision: no bandwidth change."},
      {Increase, "* SorvikStateMachine: curr decision: increase bandwidth by: 8 KB/s."},
      {Decrease, "* SorvikStateMachine: curr decision: decrease bandwidth by: 8 KB/s."},
      {DecreaseDrift, "* SorvikStateMachine: curr decision: decrease-drift bandwidth by: 8 KB/s."},
      {static_cast<sorvikControlState_t>(7), "* SorvikStateMachine: curr decision: no bandwidth change."},
  };
  for (const Case& c : cases) {
    CoutCapture out;
    SorvikStateMachine::printDebugInfo(1, c.state, {{"modifyBandwidthBy", 8192}});
    const std::string text = out.text();
    EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line << "\nin\n" << text;
  }
}

TEST(MeasurementNoise, RunningSumsAndVariancesInTheRecordsOrder) {
  MeasurmentNoiseEstimate e;
  // Inputs a, b, c, d; deviations are taken from the mean that includes the new value.
  SorvikStateMachine::estimateMeasurmentNoise(1, 2, 10, 0.5, e);
  EXPECT_EQ(e.count, 1u);
  EXPECT_EQ(e.second.variance, 0);
  SorvikStateMachine::estimateMeasurmentNoise(1, 4, 20, -0.5, e);
  SorvikStateMachine::estimateMeasurmentNoise(1, 9, 30, 0, e);
  struct Expected {
    const char* input;
    const RunningVariance& actual;
    RunningVariance expected;
  };
  const Expected fields[] = {
      {"second (b)", e.second, {15, 17, 8.5}},
      {"fourth (d)", e.fourth, {0, 0.25, 0.125}},
      {"first (a)", e.first, {3, 0, 0}},
      {"third (c)", e.third, {60, 125, 62.5}},
  };
  EXPECT_EQ(e.count, 3u);
  for (const Expected& f : fields) {
    EXPECT_DOUBLE_EQ(f.actual.sum, f.expected.sum) << f.input;
    EXPECT_DOUBLE_EQ(f.actual.sumOfSquaredDeviations, f.expected.sumOfSquaredDeviations) << f.input;
    EXPECT_DOUBLE_EQ(f.actual.variance, f.expected.variance) << f.input;
  }
}

TEST(LockFailures, TheFrameworksCopyPrintsTheApplicationsStaysSilent) {
  struct Case {
    LockFailures output;
    LockedCall call;
    const char* printed;
  };
  const Case cases[] = {
      {LockFailures::Print, LockedCall::UpdateMeasurement,
       "SorvikStateMachine::updateMeasurement() exception caught trying to obtain lock when updating parameters!\n"},
      {LockFailures::Print, LockedCall::GetState,
       "SorvikStateMachine::getState() exception caught trying to obtain lock when grabbing parameters!\n"},
      {LockFailures::Silent, LockedCall::UpdateMeasurement, ""},
      {LockFailures::Silent, LockedCall::GetState, ""},
  };
  for (const Case& c : cases) {
    CoutCapture out;
    reportLockFailure(c.output, c.call);
    EXPECT_EQ(out.text(), c.printed);
  }
}

}  // namespace
}  // namespace sorvik_rate_control::rate_state_machine
