// vexa::device::test plans: the tests each unit kind runs for a plan number, and the steps both
// kinds share (version check, factory data, simple screen, looking for the screen on the machine).
// Every wait runs on the clock given; the machine's displays come from the list given.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "vexa/clock.h"
#include "vexa/device/test.h"

namespace vexa::device::test {

using TestPlan = std::uint8_t;

// Plans 0 to 5; 2 and 4 are one list; any other number gives none.
std::vector<Test> usbc_test_list_for(TestPlan plan);
std::vector<Test> mdp_test_list_for(TestPlan plan);
// The tests as shown, each `index` its position in the list.
std::vector<TestInfo> test_list_of(const std::vector<Test>& tests);

using StepResult = std::expected<TestResultInfo, TestError>;

// Measures one step on the dongle clock.
class Stopwatch {
 public:
  explicit Stopwatch(Clock& clock) : clock_(clock), start_(clock.now()) {}
  Duration elapsed() const { return duration_from(clock_.now() - start_); }
  TestError error(TestErrorKind kind, std::string details) const { return {std::move(details), std::move(kind), elapsed()}; }
  TestResultInfo pass(std::string message) const { return {std::move(message), elapsed()}; }

 private:
  Clock& clock_;
  Clock::time_point start_;
};

// Valid up to 10.50.50, build not consulted.
template <typename Unit>
StepResult check_firmware_version(const Unit& unit, Clock& clock);
// Writes 0..60 to the slot, waits 50 ms, reads it back.
template <typename Unit>
StepResult check_factory_data(const Unit& unit, DataSlot slot, Clock& clock);
// The screen's simple form with its product code and serial number 0.
template <typename Unit>
StepResult set_simple_screen_step(const Unit& unit, const ScreenConfig& screen, Clock& clock);

// Looks 10 s for the product's screen of that serial number and compares its timing (or, with no
// readable EDID, its pixel size) with the screen's.
StepResult test_verify_screen(const ScreenConfig& screen, std::uint32_t serial,
                              std::shared_ptr<platform::coregraphics::DisplayList> displays, Clock& clock);

// Step helpers shared by the templates.
StepResult firmware_version_result(const std::expected<FirmwareVersion, DeviceError>& version, const Stopwatch& watch);
std::vector<std::uint8_t> factory_test_data();
StepResult factory_data_result(const std::expected<void, DeviceError>& written,
                               const std::function<std::expected<std::vector<std::uint8_t>, DeviceError>()>& read,
                               Clock& clock, const Stopwatch& watch);
StepResult simple_screen_result(const std::expected<void, DeviceError>& set, const Stopwatch& watch);

template <typename Unit>
StepResult check_firmware_version(const Unit& unit, Clock& clock) {
  const Stopwatch watch(clock);
  return firmware_version_result(unit.firmware_version(), watch);
}

template <typename Unit>
StepResult check_factory_data(const Unit& unit, DataSlot slot, Clock& clock) {
  const Stopwatch watch(clock);
  return factory_data_result(unit.set_factory_slot(slot, factory_test_data()), [&] { return unit.factory_slot(slot); },
                             clock, watch);
}

template <typename Unit>
StepResult set_simple_screen_step(const Unit& unit, const ScreenConfig& screen, Clock& clock) {
  const Stopwatch watch(clock);
  return simple_screen_result(unit.set_simple_screen(screen.screen, 0, screen.product_code, false), watch);
}

}  // namespace vexa::device::test
