// vexa::device::test runs: one test of a plan on an opened unit of either kind. A unit passes
// through by value and comes back (a new handle after resets and display changes) with its
// result, or is lost in a fatal error that ends the plan.
#pragma once

#include <concepts>
#include <expected>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "vexa/device/dispatch.h"
#include "vexa/device/mdp.h"
#include "vexa/device/test/plans.h"
#include "vexa/device/usbc.h"

namespace vexa::device::test {

// What the tests look at beside the unit: the machine's displays and the firmware folder.
struct TestContext {
  std::shared_ptr<platform::coregraphics::DisplayList> displays;
  std::filesystem::path firmware_folder;
};

template <typename Unit>
struct UnitResult {
  Unit unit;
  TestResult result;
};
template <typename Unit>
using RunOutcome = std::expected<UnitResult<Unit>, TestError>;

// A display change: the unit with the step's pass or (not fatal) failure, or a fatal error.
template <typename Unit>
using DisplayOutcome = std::expected<std::pair<Unit, StepResult>, TestError>;

// The USB-C unit. test_set_display waits 3 s, then for Enable or Disable for the display count to
// change, 1 s apart up to 30 s.
std::vector<TestInfo> test_list(const usbc::VexaDeviceUSBC& unit, TestPlan plan);
RunOutcome<usbc::VexaDeviceUSBC> run_test(usbc::VexaDeviceUSBC unit, const Test& test, const TestContext& context);
DisplayOutcome<usbc::VexaDeviceUSBC> test_set_display(usbc::VexaDeviceUSBC unit, DisplayCtrl ctrl,
                                                      const TestContext& context);

// The display-connector unit. test_set_display waits 3 s.
std::vector<TestInfo> test_list(const mdp::VexaDeviceMdp& unit, TestPlan plan);
RunOutcome<mdp::VexaDeviceMdp> run_test(mdp::VexaDeviceMdp unit, const Test& test, const TestContext& context);
DisplayOutcome<mdp::VexaDeviceMdp> test_set_display(mdp::VexaDeviceMdp unit, DisplayCtrl ctrl, const TestContext& context);

// Either kind, through the dispatch type.
std::vector<TestInfo> test_list(const VexaDeviceOpenType& unit, TestPlan plan);
RunOutcome<VexaDeviceOpenType> run_test(VexaDeviceOpenType unit, const Test& test, const TestContext& context);
DisplayOutcome<VexaDeviceOpenType> test_set_display(VexaDeviceOpenType unit, DisplayCtrl ctrl, const TestContext& context);

// What a unit kind offers the factory test harness.
template <typename Unit>
concept TestableVexa = requires(Unit unit, const Unit& borrowed, const Test& test, const TestContext& context) {
  { test_list(borrowed, TestPlan{}) } -> std::same_as<std::vector<TestInfo>>;
  { run_test(std::move(unit), test, context) } -> std::same_as<RunOutcome<Unit>>;
};

static_assert(TestableVexa<usbc::VexaDeviceUSBC>);
static_assert(TestableVexa<mdp::VexaDeviceMdp>);
static_assert(TestableVexa<VexaDeviceOpenType>);

}  // namespace vexa::device::test
