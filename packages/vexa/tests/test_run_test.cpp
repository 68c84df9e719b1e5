/*
 * Runs whole tests through run_test against simulated USB-C and display-connector units, with a
 * virtual clock and a recorded display list. Each run takes the open unit by move and returns it
 * with the result, so the next step must use the returned unit. A failed test normally still
 * returns the unit and the plan can go on, whereas an error in place of the pair ends the plan, as
 * with a missing firmware file. The benches note how many waits opening took, so that a test sees
 * only the waits of its own steps.
 */
#include <gtest/gtest.h>

#include "platform/coregraphics/recording_display_list.h"
#include "sorvik_utils/log.h"
#include "tessa_monitor/mock.h"
#include "vexa/device/test/run.h"
#include "vexa/testing/fake_mdp_unit.h"
#include "vexa/testing/fake_usbc_unit.h"

namespace vexa::device::test {
namespace {

namespace cg = platform::coregraphics;
using sorvik_utils::log::ScopedCapture;
using K = TestErrorKind::Kind;
using State = TestResultState::Kind;
using namespace std::chrono_literals;

// A display of another maker, with a readable EDID. It changes the number of displays without
// being taken for the product's screen.
cg::FakeDisplay plain_display(cg::DisplayId id) {
  cg::FakeDisplay d;
  d.id = id;
  d.screen = {id, "Other"};
  d.pixels_wide = 1920;
  d.pixels_high = 1080;
  d.edid = tessa_monitor::mock::MockOptions::with_pixel_res(1920, 1080).vendor_info_with({"ABC", 1, 1, 0, 2021}).edid();
  return d;
}

// Returns the waits recorded after the first mark entries. The mark is clamped to the size, so one
// that is too large gives an empty list. Both iterators must come from the same vector, hence the
// local copy.
std::vector<std::chrono::nanoseconds> since(const testing::VirtualClock& clock, std::size_t mark) {
  auto all = clock.sleeps();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
}

// One opened fake USB-C unit on a virtual clock, the machine's displays and an empty firmware folder.
struct UsbcBench {
  testing::SimulatedUsbc sim = testing::SimulatedUsbc::one_unit();
  std::shared_ptr<cg::RecordingDisplayList> displays = std::make_shared<cg::RecordingDisplayList>();
  // Uses displays, so it has to be declared after it: members are initialised in the order of
  // declaration.
  TestContext context{displays, std::filesystem::temp_directory_path() / "vexa-no-such-folder"};
  std::size_t mark = 0;
  // The waits since the last opening.
  std::vector<std::chrono::nanoseconds> sleeps() const { return since(*sim.clock, mark); }

  usbc::VexaDeviceUSBC opened() {
    auto found = usbc::available_devices(sim.environment);
    auto unit = std::move(found.at(0)).open();
    EXPECT_TRUE(unit.has_value());
    // Set after opening, so the waits of open() itself are left out. Opening again moves the mark,
    // and sleeps() then covers only the newest opening.
    mark = sim.clock->sleeps().size();
    return std::move(*unit);
  }
};

TEST(UsbcRunTest, PlanThreeStepsAndVersionLimits) {
  UsbcBench bench;
  auto unit = bench.opened();
  for (const auto& test : usbc_test_list_for(3)) {
    auto ran = run_test(std::move(unit), test, bench.context);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->result.state.kind, State::Passed) << ran->result.info.name << ": " << ran->result.message;
    // The unit was moved into run_test, so without this line the next step would run on a
    // moved-from object.
    unit = std::move(ran->unit);
  }
  bench.sim.units[0]->identity.image1 = {0x00, 0x00, 0x00, 0xB0};  // 11.0.0
  // The changed version is above the limit of 10 for the first number, so Identity has to fail.
  // The run still returns a value, since a bad version is a test result and not a fatal error.
  auto fresh = bench.opened();
  auto ran = run_test(std::move(fresh), Identity{}, bench.context);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->result.state.kind, State::Failed);
  EXPECT_EQ(ran->result.state.error->kind.to_string(), "Invalid firmware on device");
  EXPECT_EQ(ran->result.message, "Failed firmware version validation");
}

TEST(UsbcRunTest, FlushIsSkippedAndAMissingFirmwareFileEndsThePlan) {
  UsbcBench bench;
  auto flushed = run_test(bench.opened(), FlushDisplay{ScreenConfig::screen_a()}, bench.context);
  ASSERT_TRUE(flushed.has_value());
  // Skipped is a state of its own here, and the step finishes without waiting.
  EXPECT_EQ(flushed->result.state, TestResultState::of(State::Skipped));
  EXPECT_EQ(flushed->result.message, "Flush display is Windows only");
  EXPECT_EQ(as_millis(flushed->result.duration), 0u);

  ScopedCapture capture;
  auto update = run_test(bench.opened(), FirmwareUpdate{}, bench.context);
  // No unit comes back in this case, so the caller cannot continue the plan. The same error text
  // is also logged once.
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error().kind, TestErrorKind::of(K::SupportFileMissing));
  EXPECT_EQ(update.error().details, "FW file not found: No firmware found");
  EXPECT_EQ(capture.count("Test failure, can't continue testing: " + update.error().to_string()), 1u);
  EXPECT_NE(update.error().to_string().find("Support file missing Details: FW file not found"), std::string::npos);
}

TEST(UsbcRunTest, SetDisplayWaitsForTheDisplayOrFailsWithoutLosingTheUnit) {
  UsbcBench bench;
  // The unit's screen appears once it is enabled.
  bench.sim.units[0]->on_display = [&](std::uint8_t) { bench.displays->set_displays({plain_display(1), plain_display(2)}, 1); };
  bench.displays->set_displays({plain_display(1)}, 1);
  ScopedCapture capture;
  // The outer expected tells whether the unit survived, and the inner one tells whether the step
  // succeeded. Both have to be checked, because a failed step normally sits inside a successful
  // outer value.
  auto appeared = test_set_display(bench.opened(), DisplayCtrl::Enable, bench.context);
  ASSERT_TRUE(appeared.has_value());
  ASSERT_TRUE(appeared->second.has_value());
  EXPECT_EQ(appeared->second->message, "Display set");
  // The unit's own second after the command, then the step's 3 s; the first count sees the screen.
  EXPECT_EQ(bench.sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 3s}));
  EXPECT_EQ(capture.count("Delta monitor change: 1 -> 2"), 1u);

  // Never appears: 3 s, then counts 1 s apart until more than 30 s have passed.
  bench.sim.units[0]->on_display = nullptr;
  bench.displays->set_displays({plain_display(1)}, 1);
  // Opening again restarts the count of waits, so the successful run above does not add to the 33
  // checked below.
  auto unit = bench.opened();
  auto ran = run_test(std::move(unit), SetDisplay{DisplayCtrl::Enable}, bench.context);
  ASSERT_TRUE(ran.has_value()) << "the unit is handed back";
  EXPECT_EQ(ran->result.state.kind, State::Failed);
  EXPECT_EQ(ran->result.state.error->kind, TestErrorKind::of(K::InvalidResult));
  EXPECT_EQ(capture.count("Timed out waiting for display delta: 1"), 1u);
  const auto waits = bench.sleeps();
  // The limit is strict and starts after the 3 s wait: at exactly 30 s the step still waits once
  // more, which makes 31 waits.
  ASSERT_EQ(waits.size(), 33u);  // the unit's 1 s, 3 s, then 31 of 1 s
  EXPECT_EQ(waits[1], 3s);
  EXPECT_EQ(std::count(waits.begin() + 2, waits.end(), 1s), 31);
  // Includes the unit's own second: 1 + 3 + 31 = 35 s.
  EXPECT_EQ(as_millis(ran->result.duration), 35000u);

  // The list cannot be read: not fatal either.
  bench.displays->set_connection_error(1002);
  // Uses the unit handed back by the timed-out run, which shows that it still works after a
  // failure.
  auto unread = test_set_display(std::move(ran->unit), DisplayCtrl::Disable, bench.context);
  ASSERT_TRUE(unread.has_value());
  EXPECT_EQ(unread->second.error().details, "Failed to count displays");
  EXPECT_EQ(unread->second.error().kind.kind, K::DeviceError);
}

TEST(UsbcRunTest, NoDisplayAndVerifyScreenWithoutTheProductsScreen) {
  UsbcBench bench;
  // The bench starts with no displays, which is what this test wants to see, while the verify step
  // that follows fails for the same reason.
  auto none = run_test(bench.opened(), NoDisplay{}, bench.context);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->result.message, "No Vexa monitor found, as expected");
  auto verify = run_test(std::move(none->unit), VerifyScreen{10000, ScreenConfig::screen_a()}, bench.context);
  ASSERT_TRUE(verify.has_value());
  // A failed step puts the error's details into the result's message, so the report can show the
  // cause.
  EXPECT_EQ(verify->result.message, "Unable to find monitor: 0x00002710");
  EXPECT_EQ(verify->result.state.kind, State::Failed);
}

// One opened fake display-connector unit.
struct MdpBench {
  testing::SimulatedMdpBuses sim;
  std::shared_ptr<testing::FakeMdpUnit> fake = std::make_shared<testing::FakeMdpUnit>();
  // Needs sim and fake to exist already, so the order of these members matters. The fake unit
  // answers on this bus.
  platform::iokit::i2c::Bus bus = sim.add_bus("card0-DP-1", 5, fake);
  TestContext context{std::make_shared<cg::RecordingDisplayList>(), {}};
  std::size_t mark = 0;
  std::vector<std::chrono::nanoseconds> sleeps() const { return since(*sim.clock, mark); }

  mdp::VexaDeviceMdp opened() {
    // The device is layered: an I2C interface on the bus, the QuilletDevice on top of it, and the
    // closed unit that open() turns into a usable one.
    auto unit = mdp::VexaDeviceMdpClosed(mdp::QuilletDevice(mdp::i2c::I2CInterface(sim.system(), bus))).open();
    EXPECT_TRUE(unit.has_value());
    mark = sim.clock->sleeps().size();
    return std::move(*unit);
  }
};

TEST(MdpRunTest, EveryFailureIsFailedAndFlushWaitsThreeSeconds) {
  MdpBench bench;
  auto edid = run_test(bench.opened(), WriteEdid{ScreenConfig::screen_a()}, bench.context);
  ASSERT_TRUE(edid.has_value());
  EXPECT_EQ(edid->result.state.kind, State::Failed);
  // Unlike on USB-C, a step this unit does not carry out ends as Failed, and only the error's kind
  // says Skipped. A report would therefore count it as a failure.
  EXPECT_EQ(edid->result.state.error->kind, TestErrorKind::of(K::Skipped));
  EXPECT_EQ(edid->result.message, "");

  auto flushed = run_test(std::move(edid->unit), FlushDisplay{ScreenConfig::screen_a()}, bench.context);
  ASSERT_TRUE(flushed.has_value());
  EXPECT_EQ(flushed->result.message, "Display flushed");
  EXPECT_EQ(as_millis(flushed->result.duration), 3000u);
  // The list covers everything since opening, so it also shows that the EDID step before it did
  // not wait at all.
  EXPECT_EQ(bench.sleeps(), (std::vector<std::chrono::nanoseconds>{3s}));

  auto identity = run_test(std::move(flushed->unit), Identity{}, bench.context);
  ASSERT_TRUE(identity.has_value());
  // The error text is only evaluated when the check fails, so the empty error of a passed result
  // is never read.
  EXPECT_EQ(identity->result.state.kind, State::Passed) << identity->result.state.error->to_string();
}

TEST(DispatchRunTest, ForwardsAndWrapsTheUnitBack) {
  UsbcBench bench;
  // The wrapper holds either kind of unit, and the calls below go through it to the USB-C
  // versions.
  VexaDeviceOpenType unit(bench.opened());
  EXPECT_EQ(test_list(unit, 3).size(), 3u);
  auto ran = run_test(std::move(unit), SetLedMode{LedMode::Flash}, bench.context);
  ASSERT_TRUE(ran.has_value());
  // The unit must come back wrapped and of the same kind, so that callers can run a plan without
  // knowing which connector they have.
  EXPECT_TRUE(ran->unit.is_usbc());
  EXPECT_EQ(ran->result.message, "LED set successfully: Flash");
}

}  // namespace
}  // namespace vexa::device::test
