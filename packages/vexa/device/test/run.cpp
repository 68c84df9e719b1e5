/*
 * Runs one test of a plan on an open unit and gives the unit back with the result. run_test moves
 * the unit into its kind's step function, which tries the shared steps first and then visits the
 * test, and finish turns the outcome into a TestResult. Failures come at two levels: a failed
 * StepResult travels beside the unit, so testing can go on, while an error in the Step itself
 * carries no unit and ends the run. Resets and display changes consume the unit, so the code after
 * them must use the one they return. The VexaDeviceOpenType overloads unpack the variant, run the
 * kind's own version and wrap what comes back.
 */
#include "vexa/device/test/run.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sorvik_utils/log.h"
#include "tessa_monitor/monitors.h"
#include "vexa/device/screen_search.h"
#include "vexa/device/test/firmware_files.h"

namespace vexa::device::test {

namespace log = sorvik_utils::log;

namespace {
constexpr std::string_view kUsbcTarget = "vexa::device::usbc::test";
constexpr std::string_view kMdpTarget = "vexa::device::mdp::test";
using K = TestErrorKind::Kind;

// Joins several lambdas into one visitor. A lambda for an exact test type is preferred over the
// `const auto&` one, which therefore catches only the types without their own.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A step's end: the unit with its pass or failure, or a fatal error.
template <typename Unit>
using Step = std::expected<std::pair<Unit, StepResult>, TestError>;

// Ends a step without ending the run. It serves failures as well as passes: whatever goes through
// here leaves the caller a unit for the next test.
template <typename Unit>
Step<Unit> keep(Unit unit, StepResult result) {
  return std::pair{std::move(unit), std::move(result)};
}

// For steps that run no Stopwatch and give their duration directly.
StepResult failed(TestErrorKind kind, std::string details, Duration duration) {
  return std::unexpected(TestError{std::move(details), std::move(kind), duration});
}

// Fails the step when the machine's displays cannot be listed.
std::expected<std::size_t, TestError> count_displays(const TestContext& context, const Stopwatch& watch) {
  // Counts all monitors listed for the machine, not just the product's, so callers can only judge
  // by the change between two counts.
  auto monitors = tessa_monitor::enum_monitors(context.displays);
  if (!monitors) {
    // Whatever the listing error was, it is reported as CommunicationError.
    return std::unexpected(watch.error(TestErrorKind::device_error(DeviceError::of(DeviceError::Kind::CommunicationError)),
                                       "Failed to count displays"));
  }
  return monitors->size();
}

// The steps both kinds run alike; nothing for the others (the kinds' own visitors never see these).
template <typename Unit>
std::optional<StepResult> shared_step(const Unit& unit, const Test& test, const TestContext& context, Clock& clock) {
  // These steps only borrow the unit, so the caller still owns it and moves it on once the result
  // is in hand.
  if (std::holds_alternative<Identity>(test)) return check_firmware_version(unit, clock);
  if (const auto* t = std::get_if<FactoryData>(&test)) return check_factory_data(unit, t->slot, clock);
  if (const auto* t = std::get_if<SetScreen>(&test)) return set_simple_screen_step(unit, t->screen, clock);
  if (const auto* t = std::get_if<VerifyScreen>(&test)) {
    return test_verify_screen(t->screen, t->serial, context.displays, clock);
  }
  return std::nullopt;
}

// Callers go on using this reference after the unit has been moved and even consumed by a reset,
// so the clock must outlive the unit object it was reached through.
Clock& clock_of(const usbc::VexaDeviceUSBC& unit) { return *unit.environment().clock; }
Clock& clock_of(const mdp::VexaDeviceMdp& unit) { return unit.device().interface.clock(); }

template <typename Unit>
RunOutcome<Unit> finish(const Test& test, Step<Unit> step, bool failures_keep_kind) {
  // A fatal error passes through as it is: there is no unit to return and no TestResult is made.
  if (!step) return std::unexpected(std::move(step.error()));
  // Starts as passed; only the failure branch below changes the state.
  TestResult result{TestInfo::from(test), "", TestResultState::of(TestResultState::Kind::Passed), {}};
  auto& [unit, outcome] = *step;
  if (outcome) {
    result.message = std::move(outcome->message);
    result.duration = outcome->duration;
  } else {
    TestError& error = outcome.error();
    // Read before the error is moved into the state.
    result.duration = error.duration;
    // When set, the details become the message and an error of kind Skipped becomes the Skipped
    // state. Otherwise each failure, Skipped included, ends as Failed with an empty message, and
    // the details stay inside the error. So a skipped FlushDisplay on USB-C is reported as
    // skipped, while a skipped WriteEdid on mDP is reported as failed.
    if (failures_keep_kind) {
      // Copied, not moved, because the whole error may go into the state on the next statement.
      result.message = error.details;
      result.state = error.kind.kind == K::Skipped ? TestResultState::of(TestResultState::Kind::Skipped)
                                                    : TestResultState::failed(std::move(error));
    } else {
      result.state = TestResultState::failed(std::move(error));
    }
  }
  return UnitResult<Unit>{std::move(unit), std::move(result)};
}

// Each failure here is fatal, a missing file included, so the tests after an update run only on a
// unit that was updated and reset. The watch covers the search, the update and the reset.
Step<usbc::VexaDeviceUSBC> usbc_firmware_update(usbc::VexaDeviceUSBC unit, const TestContext& context) {
  log::trace(kUsbcTarget, "test_firmware_update");
  const Stopwatch watch(clock_of(unit));
  // Takes the elapsed time at the moment of failure and logs the error before returning it.
  auto fatal = [&](TestErrorKind kind, std::string details) {
    TestError error = watch.error(std::move(kind), std::move(details));
    log::error(kUsbcTarget, "Test failure, can't continue testing: {}", error.to_string());
    return std::unexpected(std::move(error));
  };
  // Holds for a kind without a file prefix; it is replaced below once a search has been made, so
  // the error tells the two cases apart.
  std::string not_found = "No firmware found, unknown vexa unit";
  std::optional<FirmwareFile> file;
  if (const auto prefix = fw_file_prefix(unit.unit_type())) {
    log::trace(kUsbcTarget, "Searching for {}*.fw", *prefix);
    auto files = find_fw_files(unit.unit_type(), context.firmware_folder);
    std::vector<std::string> shown;
    for (const auto& f : files) shown.push_back(f.debug());
    log::trace(kUsbcTarget, "Found FW files: [{}]", fmt::join(shown, ", "));
    not_found = "No firmware found";
    if (!files.empty()) {
      // The list is sorted highest version first, so the front is the best file. The version now
      // on the unit is not compared here.
      file = std::move(files.front());
      log::info(kUsbcTarget, "Selected {} fw file to use", file->path.string());
    }
  }
  if (!file) return fatal(TestErrorKind::of(K::SupportFileMissing), "FW file not found: " + not_found);
  if (auto updated = unit.firmware_update(file->path); !updated) {
    return fatal(TestErrorKind::device_error(updated.error()), "Update failed");
  }
  // The reset consumes the unit. The one it returns is handed on, and a following Identity test
  // reads its version from that one.
  auto reset = std::move(unit).sw_reset();
  if (!reset) return fatal(TestErrorKind::device_error(reset.error()), "Failed to SW reset");
  return keep(std::move(*reset), watch.pass("Firmware update success"));
}

Step<usbc::VexaDeviceUSBC> usbc_step(usbc::VexaDeviceUSBC unit, const Test& test, const TestContext& context) {
  Clock& clock = clock_of(unit);
  // Identity, FactoryData, SetScreen and VerifyScreen end here and do not reach the visitor below.
  if (auto shared = shared_step(unit, test, context, clock)) return keep(std::move(unit), std::move(*shared));
  // Turns the outcome of a plain device call into a step result. The watch must be started before
  // the call, since the elapsed time is taken in here, after it.
  const auto device_failure = [](const std::expected<void, DeviceError>& r, const Stopwatch& watch, std::string details,
                                 std::string message) -> StepResult {
    if (!r) return std::unexpected(watch.error(TestErrorKind::device_error(r.error()), std::move(details)));
    return watch.pass(std::move(message));
  };
  // std::visit needs the same return type from every lambda. Those that may return a bare
  // std::unexpected name the type, because it could not be deduced.
  return std::visit(
      Overloaded{
          [&](const FirmwareUpdate&) { return usbc_firmware_update(std::move(unit), context); },
          [&](const NoDisplay&) -> Step<usbc::VexaDeviceUSBC> {
            log::trace(kUsbcTarget, "test_no_display");
            const Stopwatch watch(clock);
            // With no serial number given, any of the product's monitors counts. Here the search
            // coming back empty is the pass and a find is the failure.
            const auto found = search_for_attached(std::nullopt, std::chrono::seconds(2), context.displays, clock);
            if (!found) return keep(std::move(unit), watch.pass("No Vexa monitor found, as expected"));
            return keep(std::move(unit), std::unexpected(watch.error(
                                             TestErrorKind::of(K::InvalidResult),
                                             fmt::format("Unexpected Vexa monitor found: {}", found->name()))));
          },
          [&](const SoftwareReset&) -> Step<usbc::VexaDeviceUSBC> {
            log::trace(kUsbcTarget, "test_soft_reset");
            const Stopwatch watch(clock);
            auto reset = std::move(unit).sw_reset();
            // The old unit went into the reset, so without a new one there is nothing to go on
            // with and the error is fatal.
            if (!reset) {
              log::error(kUsbcTarget, "Failed to reset, can't continue testing");
              return std::unexpected(watch.error(TestErrorKind::device_error(reset.error()), "Failed to reset"));
            }
            return keep(std::move(*reset), watch.pass("Successful reset"));
          },
          [&](const SetLedMode& t) {
            log::trace(kUsbcTarget, "test_set_led");
            const Stopwatch watch(clock);
            const auto name = std::string(debug(t.mode));
            auto r = device_failure(unit.set_led_mode(t.mode), watch, "Failed to set LED mode: " + name,
                                    "LED set successfully: " + name);
            // The result is stored before this call because the order in which arguments are
            // evaluated is not fixed: with the device call written inside it, the unit could be
            // moved away first.
            return keep(std::move(unit), std::move(r));
          },
          [&](const WriteEdid& t) {
            log::trace(kUsbcTarget, "test_write_edid");
            const Stopwatch watch(clock);
            auto r = device_failure(unit.set_edid_from_bytes(t.screen.edid.generate_bytes()), watch,
                                    "Failed to write the EDID to the unit", "");
            return keep(std::move(unit), std::move(r));
          },
          [&](const VerifyStableScreen& t) {
            const Stopwatch watch(clock);
            // Waits before looking, so the screen has to be present after 10 s and not just at the
            // start.
            clock.sleep(std::chrono::seconds(10));
            auto r = test_verify_screen(t.screen, t.serial, context.displays, clock);
            if (r) {
              // test_verify_screen times only itself. The duration is replaced on both branches so
              // that it includes the wait: a 2 s search is reported as 12 s.
              r->duration = watch.elapsed();
            } else {
              r.error().duration = watch.elapsed();
            }
            return keep(std::move(unit), std::move(r));
          },
          [&](const SetDisplay& t) -> Step<usbc::VexaDeviceUSBC> {
            auto set = test_set_display(std::move(unit), t.ctrl, context);
            // Only a lost unit is logged here. A display count that never changed comes back
            // inside `set` as an ordinary failure and the run goes on.
            if (!set) log::error(kUsbcTarget, "Failed to set_display, can't continue testing");
            return set;
          },
          [&](const FlushDisplay&) {
            return keep(std::move(unit), failed(TestErrorKind::of(K::Skipped), "Flush display is Windows only", {}));
          },
          [&](const auto&) { return keep(std::move(unit), failed(TestErrorKind::of(K::InvalidResult), "", {})); },
      },
      test);
}

Step<mdp::VexaDeviceMdp> mdp_step(mdp::VexaDeviceMdp unit, const Test& test, const TestContext& context) {
  Clock& clock = clock_of(unit);
  if (auto shared = shared_step(unit, test, context, clock)) return keep(std::move(unit), std::move(*shared));
  // Moves the captured unit out, so it can be called once per step. Despite its name, it also
  // returns passes; only an error without a unit is fatal.
  const auto fatal_display = [&](DisplayCtrl ctrl) {
    auto set = test_set_display(std::move(unit), ctrl, context);
    if (!set) log::error(kMdpTarget, "Test failure, can't continue testing: {}", set.error().to_string());
    return set;
  };
  return std::visit(
      Overloaded{
          [&](const FirmwareUpdate&) {
            const Stopwatch watch(clock);
            // finish is called for this kind with failures_keep_kind off, so this ends as a failed
            // test whose error has the kind Skipped.
            return keep(std::move(unit), std::unexpected(watch.error(TestErrorKind::of(K::Skipped),
                                                                     "Firmware updates not implemented for mDP")));
          },
          [&](const NoDisplay&) { return fatal_display(DisplayCtrl::Disable); },
          [&](const SoftwareReset&) -> Step<mdp::VexaDeviceMdp> {
            auto reset = std::move(unit).sw_reset();
            const Stopwatch watch(clock);
            if (!reset) {
              log::error(kMdpTarget, "Test failure, can't continue testing: {}", reset.error().debug());
              return std::unexpected(watch.error(TestErrorKind::device_error(reset.error()), "Soft reset failed"));
            }
            return keep(std::move(*reset), StepResult(TestResultInfo{"Soft reset successful", {}}));
          },
          [&](const SetLedMode& t) {
            const Stopwatch watch(clock);
            StepResult r = watch.pass("LED mode set");
            if (auto set = unit.set_led_mode(t.mode); !set) {
              r = std::unexpected(watch.error(TestErrorKind::device_error(set.error()), "Failed to set LED mode"));
            }
            return keep(std::move(unit), std::move(r));
          },
          [&](const WriteEdid&) {
            const Stopwatch watch(clock);
            return keep(std::move(unit), std::unexpected(watch.error(TestErrorKind::of(K::Skipped),
                                                                     "WriteEdid test not implemented for mDP")));
          },
          [&](const VerifyStableScreen& t) {
            auto r = test_verify_screen(t.screen, t.serial, context.displays, clock);
            return keep(std::move(unit), std::move(r));
          },
          [&](const SetDisplay& t) { return fatal_display(t.ctrl); },
          [&](const FlushDisplay&) {
            // The flush is just this wait, and the duration given is the fixed 3 s, not a measured
            // one.
            clock.sleep(std::chrono::seconds(3));
            return keep(std::move(unit), StepResult(TestResultInfo{"Display flushed", {3, 0}}));
          },
          [&](const auto&) { return keep(std::move(unit), failed(TestErrorKind::of(K::InvalidResult), "", {})); },
      },
      test);
}
}  // namespace

// The unit only selects the overload by its kind; the list depends on the plan number alone.
std::vector<TestInfo> test_list(const usbc::VexaDeviceUSBC&, TestPlan plan) { return test_list_of(usbc_test_list_for(plan)); }
std::vector<TestInfo> test_list(const mdp::VexaDeviceMdp&, TestPlan plan) { return test_list_of(mdp_test_list_for(plan)); }
std::vector<TestInfo> test_list(const VexaDeviceOpenType& unit, TestPlan plan) {
  // The cast hands std::visit the variant that VexaDeviceOpenType derives from, and the call
  // inside picks the overload for the kind held.
  return std::visit([&](const auto& u) { return test_list(u, plan); }, static_cast<const VexaDeviceOpenType::variant&>(unit));
}

RunOutcome<usbc::VexaDeviceUSBC> run_test(usbc::VexaDeviceUSBC unit, const Test& test, const TestContext& context) {
  return finish(test, usbc_step(std::move(unit), test, context), true);
}

RunOutcome<mdp::VexaDeviceMdp> run_test(mdp::VexaDeviceMdp unit, const Test& test, const TestContext& context) {
  return finish(test, mdp_step(std::move(unit), test, context), false);
}

// Sends the display command and, for Enable and Disable, waits until the machine's monitor count
// has changed to match. Only a failed command is fatal; counting errors and a timeout return the
// unit with a failure.
DisplayOutcome<usbc::VexaDeviceUSBC> test_set_display(usbc::VexaDeviceUSBC unit, DisplayCtrl ctrl,
                                                      const TestContext& context) {
  log::trace(kUsbcTarget, "test_set_display");
  Clock& clock = clock_of(unit);
  // The change expected in the number of monitors: with 2 before, Enable waits for 3 and Disable
  // for 1.
  const int delta = ctrl == DisplayCtrl::Disable ? -1 : ctrl == DisplayCtrl::Enable ? 1 : 0;
  const Stopwatch before_watch(clock);
  // Must be taken before the command, as the baseline for the change. If it fails, the unit has
  // not been touched and is returned.
  const auto before = count_displays(context, before_watch);
  if (!before) return keep(std::move(unit), StepResult(std::unexpected(before.error())));
  // A second watch, so the reported time leaves out the first count.
  const Stopwatch watch(clock);
  auto set = std::move(unit).set_display(ctrl);
  if (!set) return std::unexpected(watch.error(TestErrorKind::device_error(set.error()), "Failed to set display"));
  clock.sleep(std::chrono::seconds(3));
  // A reattach should end with as many monitors as before, so the count cannot show it and the
  // fixed 3 s wait is all it gets.
  if (ctrl != DisplayCtrl::Reattach) {
    const Stopwatch wait(clock);
    while (true) {
      // Over 30 s, not at it: exactly 30 s still allows one more count. This wait starts after the
      // 3 s sleep, so a timeout is reported at a little over 33 s.
      if (wait.elapsed().secs > 30 || (wait.elapsed().secs == 30 && wait.elapsed().nanos > 0)) {
        log::warn(kUsbcTarget, "Timed out waiting for display delta: {}", delta);
        // The display never changed: a failure, though the unit stays usable.
        return keep(std::move(*set), std::unexpected(watch.error(TestErrorKind::of(K::InvalidResult),
                                                                 fmt::format("Timed out waiting for display delta: {}", delta))));
      }
      const auto now = count_displays(context, watch);
      if (!now) return keep(std::move(*set), StepResult(std::unexpected(now.error())));
      // Cast to signed first, since going from 2 monitors to 1 in unsigned numbers would wrap
      // instead of giving -1. The change must match exactly, so a second monitor appearing at the
      // same time is not accepted.
      if (static_cast<long>(*now) - static_cast<long>(*before) == delta) {
        log::warn(kUsbcTarget, "Delta monitor change: {} -> {}", *before, *now);
        break;
      }
      log::warn(kUsbcTarget, "Monitors: {}", *now);
      clock.sleep(std::chrono::seconds(1));
    }
  }
  return keep(std::move(*set), watch.pass("Display set"));
}

// Does not count monitors, so a pass means only that the command was accepted and 3 s went by.
DisplayOutcome<mdp::VexaDeviceMdp> test_set_display(mdp::VexaDeviceMdp unit, DisplayCtrl ctrl, const TestContext&) {
  log::trace(kMdpTarget, "test_set_display");
  Clock& clock = clock_of(unit);
  const Stopwatch watch(clock);
  auto set = std::move(unit).set_display(ctrl);
  if (!set) return std::unexpected(watch.error(TestErrorKind::device_error(set.error()), "Failed to set display"));
  clock.sleep(std::chrono::seconds(3));
  return keep(std::move(*set), watch.pass("Display set"));
}

namespace {
// Puts the kind's unit back into the open type that the caller passed in. A fatal error has no
// unit and is moved across as it is.
template <typename Unit>
RunOutcome<VexaDeviceOpenType> wrapped(RunOutcome<Unit> ran) {
  if (!ran) return std::unexpected(std::move(ran.error()));
  return UnitResult<VexaDeviceOpenType>{VexaDeviceOpenType(std::move(ran->unit)), std::move(ran->result)};
}
template <typename Unit>
DisplayOutcome<VexaDeviceOpenType> wrapped(DisplayOutcome<Unit> set) {
  if (!set) return std::unexpected(std::move(set.error()));
  return std::pair{VexaDeviceOpenType(std::move(set->first)), std::move(set->second)};
}
}  // namespace

RunOutcome<VexaDeviceOpenType> run_test(VexaDeviceOpenType unit, const Test& test, const TestContext& context) {
  // The variant is visited as an rvalue so that the unit can be moved out of it. `u` is a name and
  // so an lvalue, which is why it needs its own std::move.
  return std::visit([&](auto&& u) { return wrapped(run_test(std::move(u), test, context)); },
                    static_cast<VexaDeviceOpenType::variant&&>(std::move(unit)));
}

DisplayOutcome<VexaDeviceOpenType> test_set_display(VexaDeviceOpenType unit, DisplayCtrl ctrl, const TestContext& context) {
  return std::visit([&](auto&& u) { return wrapped(test_set_display(std::move(u), ctrl, context)); },
                    static_cast<VexaDeviceOpenType::variant&&>(std::move(unit)));
}

}  // namespace vexa::device::test
