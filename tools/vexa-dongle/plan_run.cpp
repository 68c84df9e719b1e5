/*
 * Runs a test plan by passing one open unit from test to test, and builds both the printed lines
 * and the report from the same list of results.
 */
#include "plan_run.h"

#include <fmt/core.h>

#include "vexa/device/test/plans.h"
#include "vexa/device/test/reporting.h"

namespace vexa_dongle {

namespace {

namespace device_test = vexa::device::test;
using device_test::reporting::ReportTest;
using device_test::TestResult;
using device_test::TestResultState;
using device_test::TestStatusState;

// Index 2 of 7 tests gives "3/7 name (details): status - message"; empty details or an empty
// message leave out their part.
std::string line_of(const ReportTest& line, std::size_t count) {
  const auto details = device_test::reporting::test_details_from(line);
  std::string text = fmt::format("{}/{} {}", line.info.index + 1, count, line.info.name);
  if (!line.info.details.empty()) text += fmt::format(" ({})", line.info.details);
  text += ": " + details.status;
  if (!details.message.empty()) text += " - " + details.message;
  return text + "\n";
}

}  // namespace

PlanRun run_plan(vexa::device::VexaDeviceOpenType unit, device_test::TestPlan plan, const device_test::TestContext& context,
                 vexa::Clock& clock) {
  // Read first, as the unit is moved into the tests and may not come back, yet the report needs
  // this.
  const auto device = unit.device_info();
  const auto tests = unit.is_usbc() ? device_test::usbc_test_list_for(plan) : device_test::mdp_test_list_for(plan);
  const auto infos = device_test::test_list_of(tests);
  std::vector<ReportTest> lines;
  for (const auto& info : infos) lines.push_back({info, TestStatusState::of(TestStatusState::Kind::Pending)});

  PlanRun run;
  const device_test::Stopwatch watch(clock);
  // Empty means that the unit is gone. run_test takes the unit over and only a returned one fills
  // this again, so after an error the loop condition ends the run.
  std::optional<vexa::device::VexaDeviceOpenType> current(std::move(unit));
  for (std::size_t i = 0; i < tests.size() && current; ++i) {
    auto ran = device_test::run_test(std::move(*current), tests[i], context);
    current.reset();
    if (ran) {
      lines[i].status = TestStatusState::from(std::move(ran->result));
      current.emplace(std::move(ran->unit));
    } else {
      // The unit is gone with a fatal error: the run ends on a failed line.
      lines[i].status = TestStatusState::from(
          TestResult{infos[i], ran.error().details, TestResultState::failed(ran.error()), ran.error().duration});
    }
    run.lines += line_of(lines[i], tests.size());
  }
  run.report = device_test::reporting::new_report(device, std::move(lines), watch.elapsed());
  return run;
}

}  // namespace vexa_dongle
