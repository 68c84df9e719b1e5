// vexa::device::test::reporting: a finished run as the report record of tessa_reporting. A run
// fails exactly when a finished test failed; pending, running and skipped tests do not fail it.
#pragma once

#include <vector>

#include "tessa_reporting/vexa.h"
#include "vexa/device/info.h"
#include "vexa/device/test.h"

namespace vexa::device::test::reporting {

// One line of a run as handed to the reporter.
struct ReportTest {
  TestInfo info;
  TestStatusState status;
};

// The report line: the name and index of the line's own info, the status and message of its
// result ("OK" for passed, "FAIL" for failed).
tessa_reporting::vexa::TestDetails test_details_from(ReportTest test);

// The unit's kind and image 1's version ("1.4.2 (345) 3af0"), the lines in order, `duration`.
tessa_reporting::vexa::VexaTestReport new_report(const info::DeviceInfo& device, std::vector<ReportTest> tests,
                                                 Duration duration);

}  // namespace vexa::device::test::reporting
