// vexa-dongle's factory bench: one test plan run on an opened unit, each test on the unit the one
// before handed back, a line per test as it ends; the first fatal error ends the run (that test
// counts as failed, the rest stay pending). The run becomes the reporting package's report.
#pragma once

#include <string>

#include "tessa_reporting/vexa.h"
#include "vexa/clock.h"
#include "vexa/device/test/run.h"

namespace vexa_dongle {

struct PlanRun {
  tessa_reporting::vexa::VexaTestReport report;
  std::string lines;  // one per test that ran, in order
};

PlanRun run_plan(vexa::device::VexaDeviceOpenType unit, vexa::device::test::TestPlan plan,
                 const vexa::device::test::TestContext& context, vexa::Clock& clock);

}  // namespace vexa_dongle
