/*
 * Tests the numbered test plans and the single steps they are made of, without a real device. The
 * plan tables are compared by length, order and chosen parameters. The steps then run against
 * StubUnit, whose answers each test sets, or against a recorded display list, and time comes from
 * a virtual clock so that waits and timeouts take no real time. Each step returns either a result
 * with a message and duration or a TestError, and the tests check the error's kind and details as
 * well as the log lines.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/coregraphics/recording_display_list.h"
#include "sorvik_utils/log.h"
#include "tessa_monitor/mock.h"
#include "vexa/device/test/plans.h"
#include "vexa/testing/virtual_clock.h"

namespace vexa::device::test {
namespace {

namespace cg = platform::coregraphics;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using K = TestErrorKind::Kind;
using namespace std::chrono_literals;

std::vector<std::string> names(const std::vector<TestInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i.name);
  return out;
}

TEST(TestPlans, TablesOfBothKinds) {
  // test_list_of numbers the entries by their position from 0, and this index is what the report
  // later shows.
  const auto plan3 = test_list_of(usbc_test_list_for(3));
  ASSERT_EQ(plan3.size(), 3u);
  EXPECT_EQ(plan3[0], (TestInfo{"Identity", "Any", 0}));
  EXPECT_EQ(plan3[1].name, "Factory Data");
  EXPECT_EQ(plan3[1].index, 1);
  EXPECT_EQ(plan3[2], (TestInfo{"Set LED Mode", "Mode: On", 2}));
  // Both plan functions have the same signature, so one loop over their addresses covers the
  // shared rules: numbers 0 and 6 give an empty list rather than an error, and plans 2 and 4 are
  // the same list.
  for (auto* list_for : {&usbc_test_list_for, &mdp_test_list_for}) {
    EXPECT_TRUE(list_for(0).empty());
    EXPECT_TRUE(list_for(6).empty());
    EXPECT_EQ(test_list_of(list_for(2)), test_list_of(list_for(4)));
  }
  EXPECT_EQ(usbc_test_list_for(1).size(), 11u);
  EXPECT_EQ(usbc_test_list_for(2).size(), 14u);
  EXPECT_EQ(names(test_list_of(usbc_test_list_for(5))),
            (std::vector<std::string>{"Identity", "Firmware Update", "Identity"}));
  EXPECT_EQ(mdp_test_list_for(1).size(), 6u);
  EXPECT_EQ(mdp_test_list_for(2).size(), 13u);
  EXPECT_EQ(mdp_test_list_for(5).size(), 1u);

  // The USB-C plans look for the screens' own serial numbers, the mDP plans for 0.
  auto serials = [](const std::vector<vexa::device::test::Test>& tests) {
    std::vector<std::uint32_t> out;
    for (const auto& t : tests) {
      // Only VerifyScreen entries are collected. VerifyStableScreen is a separate alternative of
      // the variant and is not counted.
      if (const auto* v = std::get_if<VerifyScreen>(&t)) out.push_back(v->serial);
    }
    return out;
  };
  EXPECT_EQ(serials(usbc_test_list_for(2)), (std::vector<std::uint32_t>{10000, 20000, 30000}));
  EXPECT_EQ(serials(mdp_test_list_for(2)), (std::vector<std::uint32_t>{0, 0}));
  // std::get throws if another kind of test sits at this position, so this line fixes the order of
  // the plan as well as the screen.
  EXPECT_EQ(std::get<SetScreen>(mdp_test_list_for(2)[7]).screen.name, "Screen B");
  EXPECT_EQ(std::get<SetDisplay>(usbc_test_list_for(1)[5]).ctrl, DisplayCtrl::Enable);
}

// A unit whose answers the test sets.
struct StubUnit {
  std::expected<FirmwareVersion, DeviceError> version = FirmwareVersion{};
  std::expected<void, DeviceError> write_result{};
  std::optional<std::vector<std::uint8_t>> read_override;
  // The recording fields are mutable because the unit's methods are const, yet the tests need to
  // see what was sent.
  mutable std::vector<std::uint8_t> slot;
  mutable std::optional<std::uint32_t> screen_serial;

  std::expected<FirmwareVersion, DeviceError> firmware_version() const { return version; }
  std::expected<void, DeviceError> set_factory_slot(DataSlot, std::vector<std::uint8_t> content) const {
    // A refused write leaves the slot untouched. The DataSlot argument is ignored, so the stub has
    // a single slot for whatever is asked.
    if (write_result) slot = std::move(content);
    return write_result;
  }
  std::expected<std::vector<std::uint8_t>, DeviceError> factory_slot(DataSlot) const {
    // An override replaces the answer to a read without changing what was written, which is how a
    // bad read-back is simulated.
    return read_override.value_or(slot);
  }
  std::expected<void, DeviceError> set_simple_screen(SimpleScreen, std::uint32_t serial, std::uint32_t, bool) const {
    screen_serial = serial;
    return write_result;
  }
};

TEST(TestSteps, FirmwareVersionLimits) {
  struct Case {
    FirmwareVersion version;
    bool passes;
  };
  // Each of the first three numbers has its own limit: 10, 50 and 50. They are not compared as one
  // ordered version, since 0.0.51 fails although it sorts below 10.50.50. The fourth number may be
  // 9999.
  for (const Case& c : {Case{{10, 50, 50, 9999, 1}, true}, Case{{11, 0, 0, 0, 0}, false}, Case{{10, 51, 0, 0, 0}, false},
                        Case{{0, 0, 51, 0, 0}, false}, Case{{1, 2, 3, 4, 0}, true}}) {
    vexa::testing::VirtualClock clock;
    StubUnit unit;
    unit.version = c.version;
    const auto result = check_firmware_version(unit, clock);
    EXPECT_EQ(result.has_value(), c.passes) << c.version.to_string();
    if (result) {
      EXPECT_EQ(result->message, "Firmware " + c.version.to_string());
    } else {
      EXPECT_EQ(result.error().kind, TestErrorKind::of(K::InvalidFirmware));
      EXPECT_EQ(result.error().kind.to_string(), "Invalid firmware on device");
    }
  }
  vexa::testing::VirtualClock clock;
  StubUnit broken;
  broken.version = std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError));
  const auto failed = check_firmware_version(broken, clock);
  // A failure to read the version keeps the device's own error as the kind, distinct from
  // InvalidFirmware, which means a version was read but is out of range.
  EXPECT_EQ(failed.error().kind, TestErrorKind::device_error(DeviceError::of(DeviceError::Kind::CommunicationError)));
  EXPECT_EQ(failed.error().details, "");
}

TEST(TestSteps, FactoryDataWritesSixtyOneBytesWaitsAndComparesTheReadBack) {
  ScopedCapture capture;
  vexa::testing::VirtualClock clock;
  StubUnit unit;
  const auto passed = check_factory_data(unit, DataSlot::Unused2, clock);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->message, "Data matches");
  // The pattern counts up from 0, so 61 bytes end in 60, printed as 3c in the log line below.
  EXPECT_EQ(unit.slot.size(), 61u);
  EXPECT_EQ(unit.slot.back(), 60);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{50ms}));
  // Only the step's own wait moves the virtual clock, so the duration is exactly those 50 ms.
  EXPECT_EQ(as_millis(passed->duration), 50u);
  EXPECT_EQ(capture.count("test_data"), 1u);
  EXPECT_EQ(capture.count("Read data: [00, 01, 02, 03, 04, 05, 06, 07, 08, 09, 0a, 0b, 0c, 0d, 0e, 0f, 10, 11, 12, 13, "
                          "14, 15, 16, 17, 18, 19, 1a, 1b, 1c, 1d, 1e, 1f, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 2a, "
                          "2b, 2c, 2d, 2e, 2f, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 3a, 3b, 3c]"),
            1u);

  // Agreeing common bytes but another length: a mismatch.
  StubUnit shorter;
  // Dropping the last byte leaves 60 bytes that agree with the first 60 written. Comparing only
  // the common length would wrongly accept this.
  shorter.read_override = factory_test_data();
  shorter.read_override->pop_back();
  const auto mismatch = check_factory_data(shorter, DataSlot::Unused2, clock);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, TestErrorKind::of(K::InvalidResult));
  EXPECT_TRUE(mismatch.error().details.starts_with("Data mismatch. Written: [00, 01"));
  EXPECT_TRUE(mismatch.error().details.ends_with("3b, 3c] Read: [00, 01") == false);
  EXPECT_TRUE(mismatch.error().details.ends_with("3a, 3b]"));

  StubUnit refusing;
  refusing.write_result = std::unexpected(DeviceError::of(DeviceError::Kind::DataTooLarge));
  const auto refused = check_factory_data(refusing, DataSlot::Unused2, clock);
  EXPECT_EQ(refused.error().details, "Error setting factory slot");
  EXPECT_EQ(refused.error().kind.kind, K::DeviceError);
}

TEST(TestSteps, SimpleScreenCarriesSerialZero) {
  vexa::testing::VirtualClock clock;
  StubUnit unit;
  ASSERT_TRUE(set_simple_screen_step(unit, ScreenConfig::screen_b(), clock).has_value());
  // Screen B has serial 20000, but the simple screen command is sent with 0. That is why the mDP
  // plans look for serial 0 when they verify. The optional also has to be set: an empty one does
  // not equal 0.
  EXPECT_EQ(unit.screen_serial, 0u);
  unit.write_result = std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError));
  EXPECT_EQ(set_simple_screen_step(unit, ScreenConfig::screen_b(), clock).error().details, "Failed to set simple screen");
}

// An EDID manufacturer id packs three letters into five bits each, with A as 1. T, R and N are 20,
// 18 and 14, giving 20480 + 576 + 14 = 21070.
constexpr std::uint32_t kTrn = (20u << 10) | (18u << 5) | 14u;

// The product's screen with that serial and an EDID whose timing is width x height, or none.
cg::FakeDisplay product_display(std::uint32_t serial, std::size_t width, std::size_t height, bool readable_edid) {
  cg::FakeDisplay d;
  d.id = 7;
  d.screen = {7, "Vexa Display"};
  d.pixels_wide = width;
  d.pixels_high = height;
  d.vendor_number = kTrn;
  d.model_number = 100;
  d.serial_number = serial;
  // Without an EDID the display still reports its vendor, model, serial and pixel size, so it can
  // be found and its resolution compared by pixels alone.
  if (readable_edid) {
    d.edid = tessa_monitor::mock::MockOptions::with_pixel_res(width, height)
                 .vendor_info_with({"TRN", 100, serial, 0, 2021})
                 .edid();
  }
  return d;
}

TEST(TestSteps, VerifyScreenFindsComparesAndTimesOut) {
  auto displays = std::make_shared<cg::RecordingDisplayList>();
  vexa::testing::VirtualClock clock;

  const auto none = test_verify_screen(ScreenConfig::screen_a(), 10000, displays, clock);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().details, "Unable to find monitor: 0x00002710");
  EXPECT_EQ(none.error().kind, TestErrorKind::of(K::InvalidResult));
  // The step keeps looking for at least 10 s of virtual time before giving up. The serial appears
  // in the message as eight hex digits: 10000 is 0x2710.
  EXPECT_GE(as_millis(none.error().duration), 10000u);

  struct Case {
    const char* name;
    std::size_t width, height;
    bool readable;
    bool passes;
    std::size_t warnings;
  };
  // The readable flag chooses the source of the resolution, and both sources can pass or fail.
  // Only a mismatch found through the EDID timing logs a warning.
  for (const Case& c : {Case{"matching timing", 1024, 768, true, true, 0}, Case{"other timing", 1280, 1024, true, false, 1},
                        Case{"no EDID, matching pixels", 1024, 768, false, true, 0},
                        Case{"no EDID, other pixels", 1280, 1024, false, false, 0}}) {
    displays->set_displays({product_display(10000, c.width, c.height, c.readable)}, 7);
    // A fresh capture for each case keeps one case's warning out of the next one's count.
    ScopedCapture capture;
    const auto result = test_verify_screen(ScreenConfig::screen_a(), 10000, displays, clock);
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    if (result) {
      EXPECT_EQ(result->message, "Found monitor: 0x00002710") << c.name;
    } else {
      EXPECT_EQ(result.error().details, "Found monitor, resolution mismatch") << c.name;
    }
    std::size_t warnings = 0;
    for (const auto& r : capture.records()) warnings += r.level == Level::Warn && r.target == "vexa::device::test";
    EXPECT_EQ(warnings, c.warnings) << c.name;
    if (c.warnings) {
      EXPECT_EQ(capture.count("Resolution mismatch. Configured: (1024,768); Found: (1280,1024)"), 1u);
    }
  }
}

TEST(TestSteps, VerifyScreenTakesScreenCsTimingFromItsDisplayIdExtension) {
  auto displays = std::make_shared<cg::RecordingDisplayList>();
  vexa::testing::VirtualClock clock;
  cg::FakeDisplay d = product_display(30000, 5120, 2880, false);
  // Swaps in the real EDID of screen C. Its base block has no timing for 5120 pixels, so the
  // resolution has to come from the second block.
  d.edid = tessa_edid::Edid::into_bytes(ScreenConfig::screen_c().edid);
  displays->set_displays({d}, 7);
  const auto result = test_verify_screen(ScreenConfig::screen_c(), 30000, displays, clock);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->message, "Found monitor: 0x00007530");
}

}  // namespace
}  // namespace vexa::device::test
