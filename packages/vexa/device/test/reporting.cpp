/*
 * Turns the lines of a run into a report record with a status text for each test and one verdict
 * for the whole. new_report reads the verdict from the intact list first, then moves each line
 * into test_details_from, which takes over its strings.
 */
#include "vexa/device/test/reporting.h"

#include <algorithm>

namespace vexa::device::test::reporting {

namespace {

using tessa_reporting::vexa::TestDetails;
using ResultKind = TestResultState::Kind;

// A finished test that carries no result does not count as failed; the check on `result` also
// guards the access after it.
bool failed(const ReportTest& test) {
  return test.status.kind == TestStatusState::Kind::Finished && test.status.result &&
         test.status.result->state.kind == ResultKind::Failed;
}

std::string_view status_text(ResultKind kind) {
  switch (kind) {
    case ResultKind::Pending: return "Pending";
    case ResultKind::Running: return "Running";
    case ResultKind::Skipped: return "Skipped";
    case ResultKind::Passed: return "OK";
    case ResultKind::Failed: return "FAIL";
  }
  return "Pending";
}

}  // namespace

TestDetails test_details_from(ReportTest test) {
  TestDetails details;
  details.name = std::move(test.info.name);
  details.index = test.info.index;
  // Finished without a result is reported as "Pending", with no message or duration set.
  if (test.status.kind != TestStatusState::Kind::Finished || !test.status.result) {
    details.status = test.status.kind == TestStatusState::Kind::Running ? "Running" : "Pending";
    return details;
  }
  auto& result = *test.status.result;
  details.status = status_text(result.state.kind);
  // A skipped test keeps its duration but its message is left out of the report.
  if (result.state.kind == ResultKind::Passed || result.state.kind == ResultKind::Failed) {
    details.message = std::move(result.message);
  }
  details.duration = result.duration;
  return details;
}

tessa_reporting::vexa::VexaTestReport new_report(const info::DeviceInfo& device, std::vector<ReportTest> tests,
                                                 Duration duration) {
  tessa_reporting::vexa::VexaTestReport report;
  report.unit_type = std::string(info::to_string(device.unit_type));
  report.firmware_version = device.fw_version[0].to_string();
  // Must come before the loop below, which moves the tests away.
  report.result = std::ranges::any_of(tests, failed) ? "FAIL" : "OK";
  report.tests.reserve(tests.size());
  for (auto& test : tests) report.tests.push_back(test_details_from(std::move(test)));
  report.duration = duration;
  return report;
}

}  // namespace vexa::device::test::reporting
