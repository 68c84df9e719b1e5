/*
 * Checks how device tests are described, how their outcomes are classified and how a report is
 * built from them. A test variant yields a TestInfo, a TestResult becomes a TestStatusState, and a
 * TestInfo paired with a status forms a ReportTest, which new_report turns into a line of the
 * report and a share of the overall verdict. The three screen configurations are checked too, down
 * to the bytes of their EDIDs. The helpers finished, standing and usbc_unit build inputs that hold
 * deliberately conflicting values, so a report that takes a field from the wrong place does not
 * match.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <limits>
#include <string>
#include <vector>

#include "tessa_edid/blocks/display_id.h"
#include "tessa_edid/tests/edid_decode.h"
#include "tessa_reporting/vexa.h"
#include "vexa/device/test.h"
#include "vexa/device/test/reporting.h"
#include "vexa/tests/edid_conformity.h"

namespace vexa::device::test {
namespace {

using reporting::ReportTest;
using ResultKind = TestResultState::Kind;
// Inside a test body `Test` names the test fixture.
using AnyTest = vexa::device::test::Test;

TEST(TestInfo, EveryTestHasItsNameDetailsAndTag) {
  // The tag is listed explicitly because it is not the position in the table: 1 and 3 do not occur
  // here, so the second row already has tag 2.
  struct Case {
    AnyTest test;
    std::uint8_t tag;
    const char* name;
    std::string details;
  };
  // Not every parameter reaches the details. Write EDID and Set Screen show the screen's name,
  // while the two verify steps and Flush Display carry a screen but leave the details empty.
  const Case cases[] = {
      {Identity{FirmwareRequired::Latest}, 0, "Identity", "Latest"},
      {FactoryData{DataSlot::FactoryTestStatus}, 2, "Factory Data", ""},
      {FirmwareUpdate{FirmwareUpdateMode::Current}, 4, "Firmware Update", "Current"},
      {NoDisplay{}, 5, "No Display", ""},
      {SoftwareReset{}, 6, "Software Reset", ""},
      {SetLedMode{LedMode::Off}, 7, "Set LED Mode", "Mode: Off"},
      {SetLedMode{LedMode::Flash}, 7, "Set LED Mode", "Mode: Flash"},
      {WriteEdid{ScreenConfig::screen_b()}, 8, "Write EDID", "Screen B"},
      {SetScreen{ScreenConfig::screen_a()}, 9, "Set Screen", "Screen A"},
      {VerifyScreen{20000, ScreenConfig::screen_b()}, 10, "Verify Screen", ""},
      {VerifyStableScreen{20000, ScreenConfig::screen_b()}, 11, "Verify Stable Screen", ""},
      {SetDisplay{DisplayCtrl::Reattach}, 12, "Set Display", "Reattach"},
      {FlushDisplay{ScreenConfig::screen_b()}, 13, "Flush Display", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tag(c.test), c.tag) << c.name;
    // TestInfo::from has no list to take a position from and gives index 1. Positions counted from
    // 0 come from test_list_of.
    EXPECT_EQ(TestInfo::from(c.test), (TestInfo{c.name, c.details, 1}));
  }
}

// The duration is cut to whole milliseconds, not rounded: 999,999 ns prints as 0ms, and 1 s plus
// 500,000,000 ns prints as 1500ms. Empty details still keep both surrounding spaces.
TEST(TestError, DisplaysKindDetailsAndWholeMilliseconds) {
  struct Case {
    TestError error;
    const char* text;
  };
  // The last row is the overflow case. The largest 64-bit second count times 1000, plus 999, needs
  // more than 64 bits, so the conversion must not be done in a std::uint64_t.
  const Case cases[] = {
      {{"Failed to reset", TestErrorKind::device_error(DeviceError::of(DeviceError::Kind::CommunicationError)),
        {1, 500'000'000}},
       "Device error: Communication error Details: Failed to reset Duration: 1500ms"},
      {{"Flush display is Windows only", TestErrorKind::of(TestErrorKind::Kind::Skipped), {}},
       "Test was skipped Details: Flush display is Windows only Duration: 0ms"},
      {{"", TestErrorKind::of(TestErrorKind::Kind::InvalidFirmware), {0, 999'999}},
       "Invalid firmware on device Details:  Duration: 0ms"},
      {{"x", TestErrorKind::of(TestErrorKind::Kind::SupportFileMissing),
        {std::numeric_limits<std::uint64_t>::max(), 999'999'999}},
       "Support file missing Details: x Duration: 18446744073709551615999ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  EXPECT_EQ(duration_from(std::chrono::milliseconds(1500)), (Duration{1, 500'000'000}));
}

TEST(TestStatusState, APendingResultStaysPendingAndOthersFinish) {
  const TestInfo info{"Identity", "Any", 3};
  // The message and the 2 s are dropped here: a pending result maps to the bare Pending status
  // with no result attached.
  const auto pending = TestStatusState::from({info, "ignored", TestResultState::of(ResultKind::Pending), {2, 0}});
  EXPECT_EQ(pending, TestStatusState::of(TestStatusState::Kind::Pending));
  const TestResult skipped{info, "", TestResultState::of(ResultKind::Skipped), {}};
  // Skipped counts as finished, and the whole result is kept inside the status.
  EXPECT_EQ(TestStatusState::from(skipped), (TestStatusState{TestStatusState::Kind::Finished, skipped}));
}

TEST(ScreenConfig, TheThreeScreensAndTheirDescriptors) {
  struct Case {
    ScreenConfig config;
    const char* name;
    std::uint32_t serial, product;
    SimpleScreen screen;
    std::size_t edid_bytes;
  };
  // Screens B and C share product code 1300, so only the serial tells them apart. Screen C is 5120
  // pixels wide, more than a base block timing can hold, hence its 256 bytes.
  const Case cases[] = {
      {ScreenConfig::screen_a(), "Screen A", 10000, 500, {60.0, 400, 300, 1024, 768}, 128},
      {ScreenConfig::screen_b(), "Screen B", 20000, 1300, {60.0, 400, 300, 1280, 960}, 128},
      {ScreenConfig::screen_c(), "Screen C", 30000, 1300, {30.0, 400, 300, 5120, 2880}, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.config.name, c.name);
    EXPECT_EQ(c.config.serial, c.serial);
    EXPECT_EQ(c.config.product_code, c.product);
    EXPECT_EQ(c.config.screen, c.screen);
    const auto bytes = c.config.edid.generate_bytes();
    ASSERT_EQ(bytes.size(), c.edid_bytes);
    EXPECT_EQ(c.config.edid.base.serial_number, c.serial);
    EXPECT_EQ(c.config.edid.base.manufacturer_product_code, c.product);
    EXPECT_EQ(c.config.edid.get_name(), c.name);
    if (c.edid_bytes == 256) {
      // The extension starts right after the 128-byte base block, and this is where the timing of
      // the wide screen has to be found.
      const auto display_id = tessa_edid::blocks::display_id::DisplayId::parse_from_bytes(std::span(bytes).subspan(128));
      ASSERT_TRUE(display_id.has_value());
      ASSERT_TRUE(display_id->get_timing().has_value());
    }
    // The decoder is optional on the machine running the tests. Without it the checks above still
    // run and only this cross-check is left out.
    if (tessa_edid::testing::edid_decode_available()) {
      const auto decoded = tessa_edid::testing::edid_decode(bytes);
      ASSERT_TRUE(decoded.has_value());
      // The base block's size in centimetres is rounded up past 400 x 300 mm by the product's rule.
      vexa::tests::expect_only_known_failures(decoded->output,
                                              {"Mismatch of image size 400x300 mm vs display size 410x310 mm."});
      EXPECT_NE(decoded->output.find(fmt::format("{}x{}", c.screen.horz_res, c.screen.vert_res)), std::string::npos)
          << decoded->output;
    }
  }
}

// Builds a report entry with a finished status. The test's own info and the copy inside the result
// differ on purpose, so index 99 or the copy's name in a report line would show that the wrong one
// was read.
ReportTest finished(std::string name, std::uint8_t index, TestResultState state, std::string message = "done") {
  TestInfo info{std::move(name), "details are not reported", index};
  TestResult result{TestInfo{"the result's copy", "", 99}, std::move(message), std::move(state), {0, 250'000'000}};
  return {info, TestStatusState{TestStatusState::Kind::Finished, std::move(result)}};
}

// An entry that has not finished: it has a status but no result, so there is no message or
// duration to report.
ReportTest standing(std::string name, std::uint8_t index, TestStatusState::Kind kind) {
  return {TestInfo{std::move(name), "", index}, TestStatusState::of(kind)};
}

info::DeviceInfo usbc_unit() {
  info::DeviceInfo device;
  device.unit_type = info::VexaUnitType::Usbc;
  device.fw_version[0] = {1, 4, 2, 345, 0x3af0};
  // The second version holds only nines so that it stands out. The golden JSON expects the text of
  // the first one alone.
  device.fw_version[1] = {9, 9, 9, 9, 0};
  return device;
}

// Skipped, running and pending entries do not fail a report, and an empty list is OK. One failure
// decides the verdict even when a later test passes, as in the second case.
TEST(Report, FailsExactlyWhenAFinishedTestFailed) {
  const auto failure = TestResultState::failed({"no ack", TestErrorKind::of(TestErrorKind::Kind::InvalidResult), {}});
  struct Case {
    const char* name;
    std::vector<ReportTest> tests;
    const char* result;
  };
  const Case cases[] = {
      {"only a skip", {finished("Identity", 0, TestResultState::of(ResultKind::Passed)),
                       finished("Flush Display", 1, TestResultState::of(ResultKind::Skipped))}, "OK"},
      {"one failure", {finished("Identity", 0, TestResultState::of(ResultKind::Passed)),
                       finished("Write EDID", 1, failure),
                       finished("Set Screen", 2, TestResultState::of(ResultKind::Passed))}, "FAIL"},
      {"still running", {standing("Identity", 0, TestStatusState::Kind::Running),
                         standing("Write EDID", 1, TestStatusState::Kind::Pending)}, "OK"},
      {"nothing run", {}, "OK"},
  };
  for (const auto& c : cases) {
    // The total duration is passed in by the caller and is not the sum of the tests' durations.
    const auto report = reporting::new_report(usbc_unit(), c.tests, {3, 0});
    EXPECT_EQ(report.result, c.result) << c.name;
    EXPECT_EQ(report.tests.size(), c.tests.size()) << c.name;
  }
}

TEST(Report, LinesTakeTheirOwnInfoAndTheResultsTexts) {
  using tessa_reporting::vexa::TestDetails;
  // The error's own text, no ack, must not reach the report line. The expected message for a
  // failure is the result's, wrote 0 bytes.
  const auto failure = TestResultState::failed({"no ack", TestErrorKind::of(TestErrorKind::Kind::InvalidResult), {}});
  struct Case {
    ReportTest test;
    TestDetails details;
  };
  // The message survives only for passed and failed results. A skipped or running result was built
  // with the message done but is expected with an empty one, while its duration of 250,000,000 ns
  // is kept in both cases.
  const Case cases[] = {
      {standing("Identity", 4, TestStatusState::Kind::Running), {"Running", "Identity", "", {}, 4}},
      {standing("Identity", 4, TestStatusState::Kind::Pending), {"Pending", "Identity", "", {}, 4}},
      {finished("Write EDID", 2, TestResultState::of(ResultKind::Passed)), {"OK", "Write EDID", "done", {0, 250'000'000}, 2}},
      {finished("Write EDID", 2, failure, "wrote 0 bytes"), {"FAIL", "Write EDID", "wrote 0 bytes", {0, 250'000'000}, 2}},
      {finished("Flush Display", 5, TestResultState::of(ResultKind::Skipped)), {"Skipped", "Flush Display", "", {0, 250'000'000}, 5}},
      {finished("Flush Display", 5, TestResultState::of(ResultKind::Running)), {"Running", "Flush Display", "", {0, 250'000'000}, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(reporting::test_details_from(c.test), c.details) << c.details.status;
}

// Compares the complete text, so key order, spacing and number formatting are all fixed. Renaming
// or reordering a field breaks this test even if the JSON stays equivalent for a parser.
TEST(Report, GoldenJson) {
  const auto failure = TestResultState::failed({"", TestErrorKind::of(TestErrorKind::Kind::InvalidResult), {}});
  // The total of 7 s and 125 ns is far from the 0.5 s the two tests add up to, which shows that it
  // is copied through unchanged. An empty message is still written as a key.
  const auto report = reporting::new_report(
      usbc_unit(),
      {finished("Identity", 0, TestResultState::of(ResultKind::Passed), "1.4.2"), finished("Write EDID", 1, failure, "")},
      {7, 125});
  EXPECT_EQ(tessa_reporting::vexa::to_json(report),
            R"({"unit_type":"USB-C","firmware_version":"1.4.2 (345) 3af0","result":"FAIL","tests":[)"
            R"({"status":"OK","name":"Identity","message":"1.4.2","duration":{"secs":0,"nanos":250000000},"index":0},)"
            R"({"status":"FAIL","name":"Write EDID","message":"","duration":{"secs":0,"nanos":250000000},"index":1}],)"
            R"("duration":{"secs":7,"nanos":125}})");
}

}  // namespace
}  // namespace vexa::device::test
